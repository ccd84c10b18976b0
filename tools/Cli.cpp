#include "tools/Cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <utility>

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

namespace {

// The length of the well-formed UTF-8 sequence at text[i], or 0 when the bytes there are not one
// (no overlong forms, surrogates or values past U+10FFFF).
size_t sequenceLength(std::string_view text, size_t i) {
    const auto byteAt = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byteAt(i);
    if (lead < 0x80) {
        return 1;
    }
    size_t length = 0;
    unsigned int low = 0x80;
    unsigned int high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    if (length == 0 || i + length > text.size()) {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = byteAt(i + k);
        const bool ok = k == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
        if (!ok) {
            return 0;
        }
    }
    return length;
}

} // namespace

bool isValidUtf8(std::string_view text, size_t* badOffset) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = sequenceLength(text, i);
        if (length == 0) {
            if (badOffset != nullptr) {
                *badOffset = i;
            }
            return false;
        }
        i += length;
    }
    return true;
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
        const size_t length = sequenceLength(text, i);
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

std::string systemMessage(int code) {
    return std::generic_category().message(code);
}

namespace {

struct FileDescriptor {
    explicit FileDescriptor(int descriptor) : fd(descriptor) {}
    ~FileDescriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int fd;
};

int openNew(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int code = errno;
        error = code == EEXIST ? path + " already exists; refusing to overwrite it"
                               : "cannot create " + path + ": " + systemMessage(code);
    }
    return fd;
}

} // namespace

bool createNewFile(const std::string& path, std::string& error) {
    const FileDescriptor file(openNew(path, error));
    return file.fd >= 0;
}

bool writeNewFile(const std::string& path, std::string_view content, std::string& error) {
    FileDescriptor file(openNew(path, error));
    if (file.fd < 0) {
        return false;
    }
    CreatedFile created(path);
    while (!content.empty()) {
        const ssize_t written = ::write(file.fd, content.data(), content.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            error = "cannot write " + path + ": " + systemMessage(errno);
            return false;
        }
        content.remove_prefix(static_cast<size_t>(written));
    }
    // The data is on the disk before success is reported.
    if (::fsync(file.fd) != 0 || ::close(std::exchange(file.fd, -1)) != 0) {
        error = "cannot write " + path + ": " + systemMessage(errno);
        return false;
    }
    created.keep();
    return true;
}

std::string createFileBeside(const std::string& path, std::string& error) {
    std::string name = path + ".qvault-XXXXXX";
    // mkstemp creates the file with mode 0600, exclusively.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create a file beside " + path + ": " + systemMessage(errno);
        return {};
    }
    ::close(fd);
    return name;
}

bool moveInto(const std::string& from, const std::string& to, bool replace, std::string& error) {
    int rc = replace ? ::rename(from.c_str(), to.c_str())
                     : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the no-replace rename: a hard link refuses an existing name too.
        rc = ::link(from.c_str(), to.c_str());
        if (rc == 0) {
            ::unlink(from.c_str());
        }
    }
    if (rc != 0) {
        error = errno == EEXIST
                    ? to + " already exists; refusing to overwrite it"
                    : "cannot name the finished file " + to + ": " + systemMessage(errno);
        return false;
    }
    // The new name survives a power loss only once its folder is on the disk.
    const std::filesystem::path folder = std::filesystem::path(to).parent_path();
    const int dir =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

CreatedFile::~CreatedFile() {
    if (!kept_) {
        std::error_code ignored;
        if (kind_ == Database) {
            std::filesystem::remove(path_ + "-journal", ignored);
        }
        std::filesystem::remove(path_, ignored);
    }
}

std::string count(size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

} // namespace qv::tool
