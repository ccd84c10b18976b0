#include "tools/Cli.h"

#include "vault/Text.h"

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

namespace qv::tool {

int fail(const std::string& message) {
    std::fprintf(stderr, "qvault: %s\n", message.c_str());
    return kFailed;
}

int badUsage(std::string_view command, const std::string& message) {
    const std::string help = command.empty() ? std::string("qvault --help")
                                             : "qvault " + std::string(command) + " --help";
    std::fprintf(stderr, "qvault: %s (see %s)\n", message.c_str(), help.c_str());
    return kBadUsage;
}

void warn(const std::string& message) {
    std::fprintf(stderr, "qvault: warning: %s\n", message.c_str());
}

void printUsage(const Usage& usage) {
    std::printf("usage: qvault %.*s %.*s\n\n%.*s", static_cast<int>(usage.command.size()),
                usage.command.data(), static_cast<int>(usage.synopsis.size()),
                usage.synopsis.data(), static_cast<int>(usage.description.size()),
                usage.description.data());
    std::printf("\nexit codes: 0 success, 1 operation failed, 2 bad usage\n");
}

namespace {

const Option* findOption(const Usage& usage, std::string_view name) {
    for (const Option& option : usage.options) {
        if (option.name == name || (!option.shortName.empty() && option.shortName == name)) {
            return &option;
        }
    }
    return nullptr;
}

} // namespace

Parsed parseArguments(const Usage& usage, const Arguments& arguments) {
    Parsed parsed;
    // Help wins over every other mistake on the line, but not after "--".
    for (const std::string& argument : arguments) {
        if (argument == "--") {
            break;
        }
        if (argument == "--help" || argument == "-h") {
            printUsage(usage);
            parsed.exitCode = kSuccess;
            return parsed;
        }
    }
    const auto refuse = [&](const std::string& message) {
        parsed.exitCode = badUsage(usage.command, message);
        return parsed;
    };
    bool optionsEnded = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument == "-" || !argument.starts_with("-")) {
            parsed.positionals.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = argument;
        std::optional<std::string> inlineValue;
        if (const size_t equals = argument.find('=');
            argument.starts_with("--") && equals != std::string::npos) {
            name = argument.substr(0, equals);
            inlineValue = argument.substr(equals + 1);
        }
        const Option* option = findOption(usage, name);
        if (option == nullptr) {
            return refuse("unknown option " + name);
        }
        const std::string key(option->name);
        if (parsed.options.contains(key)) {
            return refuse(key + " given twice");
        }
        if (!option->takesValue) {
            if (inlineValue) {
                return refuse(key + " takes no value");
            }
            parsed.options.emplace(key, std::string());
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= arguments.size()) {
                return refuse(key + " needs a value");
            }
            inlineValue = arguments[++i];
        }
        parsed.options.emplace(key, *inlineValue);
    }
    if (parsed.positionals.size() != usage.positionals.size()) {
        std::string expected;
        for (std::string_view name : usage.positionals) {
            expected += (expected.empty() ? "" : " ") + std::string(name);
        }
        return refuse(std::string(usage.command) + " takes " + expected + ", got " +
                      std::to_string(parsed.positionals.size()) + " argument(s)");
    }
    return parsed;
}

std::string escapeForLine(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto hexByte = [](std::string& out, std::string_view prefix, unsigned char c) {
        out += prefix;
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t length = vault::utf8SequenceLength(text, i);
        if (length == 0) {
            // A stray byte is shown, not passed to a terminal that might act on it.
            hexByte(out, "\\x", c);
            ++i;
            continue;
        }
        if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080..U+009F: some terminals obey U+009B as the start of a command.
            hexByte(out, "\\u00", static_cast<unsigned char>(text[i + 1]));
            i += 2;
            continue;
        }
        if (length > 1) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        ++i;
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            hexByte(out, "\\x", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool writeStdout(std::string_view text) {
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        return false;
    }
    return std::fflush(stdout) == 0;
}

bool stderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

} // namespace qv::tool
