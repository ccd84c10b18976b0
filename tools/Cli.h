// What every qvault subcommand shares: exit codes, one-line messages on stderr, the argument
// parser and safe output of vault texts to a terminal.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::tool {

inline constexpr int kSuccess = 0;
inline constexpr int kFailed = 1;
inline constexpr int kBadUsage = 2;

using Arguments = std::vector<std::string>;

// Prints "qvault: MESSAGE" on stderr and returns kFailed.
int fail(const std::string& message);
// Prints "qvault: MESSAGE (see qvault COMMAND --help)" on stderr and returns kBadUsage.
int badUsage(std::string_view command, const std::string& message);
// Prints "qvault: warning: MESSAGE" on stderr.
void warn(const std::string& message);

struct Option {
    std::string_view name;      // "--output"
    std::string_view shortName; // "-o", or empty
    bool takesValue;
};

struct Usage {
    std::string_view command;                  // "export"
    std::string_view synopsis;                 // "VAULT [-o FILE] [--bom]"
    std::string_view summary;                  // one line for the overall help
    std::string_view description;              // the rest of the help text, lines ending in '\n'
    std::vector<std::string_view> positionals; // names of the required positional arguments
    std::vector<Option> options;
};

// The outcome of parsing: the positional values in order and the options given, by long name
// (a flag maps to ""). exitCode is set when the command must not run: 0 after --help was
// printed, 2 after a usage error was reported.
struct Parsed {
    std::vector<std::string> positionals;
    std::map<std::string, std::string, std::less<>> options;
    std::optional<int> exitCode;

    bool has(std::string_view option) const { return options.contains(option); }
};

// "--" ends the options, so a TEXT beginning with '-' can still be given; a lone "-" is a
// positional (standard input or output where a command allows it).
Parsed parseArguments(const Usage& usage, const Arguments& arguments);
void printUsage(const Usage& usage);

// True when text is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
// Otherwise, when given, badOffset receives the offset of the first byte that is not.
bool isValidUtf8(std::string_view text, size_t* badOffset = nullptr);

// A vault text made safe for one line of terminal output: backslash, control characters (C0,
// DEL and C1, which terminals obey as commands) and bytes that are not UTF-8 are written as
// escapes (\\, \t, \n, \r, \xNN, \u0080..\u009f); everything else is left as it is.
std::string escapeForLine(std::string_view text);

// Writes all of text to stdout; false when the output could not be written.
bool writeStdout(std::string_view text);

// True when stderr is a terminal (progress lines go only there).
bool stderrIsTerminal();

// Creates path as a new empty file, readable and writable by its owner only. Never opens a file
// that is already there, so nothing that appeared in the meantime is written into.
bool createNewFile(const std::string& path, std::string& error);

// Writes content into a new file created as by createNewFile and flushed to the disk; on
// failure nothing is left behind.
bool writeNewFile(const std::string& path, std::string_view content, std::string& error);

// Creates a new empty file with a unique name beside path (path + ".qvault-XXXXXX"), readable and
// writable by its owner only, for a result that gets its real name only once it is complete.
// Returns the name, or "" with error.
std::string createFileBeside(const std::string& path, std::string& error);

// Gives the complete file at from the name to in one step, then makes the change durable. With
// replace false an existing to is never replaced (error says it exists).
bool moveInto(const std::string& from, const std::string& to, bool replace, std::string& error);

// "1 account", "2 accounts": a number with the word that goes with it.
std::string count(size_t n, std::string_view one, std::string_view many);

// Text for a failed system call's error code.
std::string systemMessage(int code);

// Removes a file the command created, unless the command keeps it; for a database also the
// journal the engine may have left beside it.
class CreatedFile {
public:
    enum Kind { Plain, Database };
    explicit CreatedFile(std::string path, Kind kind = Plain)
        : path_(std::move(path)), kind_(kind) {}
    ~CreatedFile();
    CreatedFile(const CreatedFile&) = delete;
    CreatedFile& operator=(const CreatedFile&) = delete;
    void keep() { kept_ = true; }

private:
    std::string path_;
    Kind kind_;
    bool kept_ = false;
};

} // namespace qv::tool
