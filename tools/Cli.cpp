/*
 * Gives every qvault subcommand its shared command-line pieces: messages on stderr that return an
 * exit code, help printing, an argument parser driven by a Usage table, and escaping of texts for
 * terminal output. The parser checks arguments against a Usage's options and positionals and
 * reports each mistake through badUsage, which, like fail and warn, passes its message through
 * escapeForMessage before printing. escapeForLine and escapeForMessage share one scanner that
 * walks UTF-8 sequences and turns control bytes, stray bytes and invisible format characters into
 * visible escapes.
 */
#include "tools/Cli.h"

#include "vault/Text.h"

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

namespace qv::tool {

int fail(const std::string& message) {
    std::fprintf(stderr, "qvault: %s\n", escapeForMessage(message).c_str());
    return kFailed;
}

int badUsage(std::string_view command, const std::string& message) {
    // An empty command points at the overall help; with the command "export" the hint reads
    // "qvault export --help".
    const std::string help = command.empty() ? std::string("qvault --help")
                                             : "qvault " + std::string(command) + " --help";
    std::fprintf(stderr, "qvault: %s (see %s)\n", escapeForMessage(message).c_str(), help.c_str());
    return kBadUsage;
}

void warn(const std::string& message) {
    std::fprintf(stderr, "qvault: warning: %s\n", escapeForMessage(message).c_str());
}

void printUsage(const Usage& usage) {
    // The string_views need not end in a NUL, so each is printed with %.*s and an explicit int
    // length. The summary is not printed here, and nothing is added after the description, so it
    // must end in its own newline before the exit-code line.
    std::printf("usage: qvault %.*s %.*s\n\n%.*s", static_cast<int>(usage.command.size()),
                usage.command.data(), static_cast<int>(usage.synopsis.size()),
                usage.synopsis.data(), static_cast<int>(usage.description.size()),
                usage.description.data());
    std::printf("\nexit codes: 0 success, 1 operation failed, 2 bad usage\n");
}

namespace {

// Matches the long or the short spelling and returns the first option that fits; nullptr makes the
// parser report an unknown option.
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
        // Only exact spellings count: "--help=x" is not help and is later refused as an unknown
        // option.
        if (argument == "--help" || argument == "-h") {
            printUsage(usage);
            parsed.exitCode = kSuccess;
            return parsed;
        }
    }
    // Reports the usage error at once and returns a copy of parsed with exitCode 2, so parsing
    // stops at its first mistake.
    const auto refuse = [&](const std::string& message) {
        parsed.exitCode = badUsage(usage.command, message);
        return parsed;
    };
    bool optionsEnded = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-", anything not starting with '-', and every argument after "--" are
        // positionals.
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
        // Only long options take an inline value: "--seconds=5" splits into "--seconds" and "5",
        // while "-o=x" stays whole and is looked up, and refused, as it is.
        if (const size_t equals = argument.find('=');
            argument.starts_with("--") && equals != std::string::npos) {
            name = argument.substr(0, equals);
            inlineValue = argument.substr(equals + 1);
        }
        const Option* option = findOption(usage, name);
        if (option == nullptr) {
            return refuse("unknown option " + name);
        }
        // Options are keyed by long name, so "-o a --output b" counts as the same option given
        // twice.
        const std::string key(option->name);
        if (parsed.options.contains(key)) {
            return refuse(key + " given twice");
        }
        if (!option->takesValue) {
            if (inlineValue) {
                return refuse(key + " takes no value");
            }
            // A flag is recorded with an empty value; has() is what tells that it was given.
            parsed.options.emplace(key, std::string());
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= arguments.size()) {
                return refuse(key + " needs a value");
            }
            // The next argument becomes the value whatever it looks like, so "--seconds -1" gives
            // the value "-1".
            inlineValue = arguments[++i];
        }
        parsed.options.emplace(key, *inlineValue);
    }
    // The count must match exactly: with positionals VAULT and NUMBER and one argument given, the
    // message is "clip takes VAULT NUMBER, got 1 argument(s)".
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

namespace {

// Unicode's format characters (general category Cf, as of Unicode 15.1): invisible, and some
// reorder what follows them (U+202E turns the rest of a line around, U+2066..U+2069 isolate
// it), so a stored text could make a terminal show something other than what it holds.
struct Range {
    char32_t first;
    char32_t last;
};
// Must stay in ascending order without overlaps: escapedCharacter stops at the first range that
// starts above the character, so an entry out of order would never be reached.
constexpr Range kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

// Shown as an escape rather than passed to the terminal: C1 controls (some terminals obey
// U+009B as the start of a command), format characters, and the line and paragraph
// separators, which some terminals take for line breaks.
bool escapedCharacter(char32_t c) {
    // C1 controls and the two separators are not in the table, so they are checked first.
    if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
        return true;
    }
    for (const Range& range : kFormatCharacters) {
        // Example: U+2000 passes every range up to the one at 0x180E, then is below 0x200B, so the
        // search ends with false.
        if (c < range.first) {
            return false;
        }
        if (c <= range.last) {
            return true;
        }
    }
    return false;
}

// Expects a sequence that utf8SequenceLength has already measured at 2 to 4 bytes; the default
// case handles 4. Example: bytes C3 A9 give (0x03 << 6) | 0x29 = U+00E9.
char32_t decodeUtf8(std::string_view sequence) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(sequence[i]); };
    switch (sequence.size()) {
    case 2:
        return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
        return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) |
               (byte(2) & 0x3F);
    default:
        return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
               (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

constexpr char kHex[] = "0123456789abcdef";

// Writes the prefix, then exactly `digits` lowercase hex digits, most significant first: 0x202E
// with 4 digits shifts by 12, 8, 4 and 0, giving "202e".
void appendHex(std::string& out, std::string_view prefix, uint32_t value, int digits) {
    out += prefix;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        out += kHex[(value >> shift) & 0xF];
    }
}

std::string escapeText(std::string_view text, bool backslashes) {
    std::string out;
    // Every input byte yields at least one output byte, so this reserve is a lower bound.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t length = vault::utf8SequenceLength(text, i);
        if (length == 0) {
            // A stray byte is shown, not passed to a terminal that might act on it.
            appendHex(out, "\\x", c, 2);
            ++i;
            continue;
        }
        if (length > 1) {
            const std::string_view sequence = text.substr(i, length);
            i += length;
            if (const char32_t character = decodeUtf8(sequence); escapedCharacter(character)) {
                if (character > 0xFFFF) {
                    appendHex(out, "\\U", character, 8);
                } else {
                    appendHex(out, "\\u", character, 4);
                }
            } else {
                out.append(sequence);
            }
            continue;
        }
        ++i;
        if (c == '\\') {
            out += backslashes ? "\\\\" : "\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            appendHex(out, "\\x", c, 2);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

std::string escapeForLine(std::string_view text) {
    return escapeText(text, true);
}

std::string escapeForMessage(std::string_view text) {
    return escapeText(text, false);
}

bool writeStdout(std::string_view text) {
    // An empty text skips fwrite but is still flushed; a short write or a failing flush, such as
    // on a closed pipe, gives false.
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        return false;
    }
    return std::fflush(stdout) == 0;
}

bool stderrIsTerminal() {
    // isatty returns 1 only for a terminal descriptor; anything else, an error included, counts as
    // not a terminal.
    return ::isatty(STDERR_FILENO) == 1;
}

} // namespace qv::tool
