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

// A vault text made safe for one line of terminal output: backslash, control characters (C0,
// DEL and C1, which terminals obey as commands), bytes that are not UTF-8, and the characters
// that change what a terminal shows without showing themselves (Unicode's format characters,
// such as U+202E, which turns the rest of the line around, the soft hyphen and the byte order
// mark; and the line and paragraph separators) are written as escapes (\\, \t, \n, \r, \xNN,
// \uNNNN, \UNNNNNNNN past U+FFFF); everything else is left as it is. Every text from a vault
// or a file goes to the terminal through this.
std::string escapeForLine(std::string_view text);

// The same for a message's text (fail, warn and badUsage use it), except that a backslash
// stays as it is: a message is read, not parsed back.
std::string escapeForMessage(std::string_view text);

// Writes all of text to stdout; false when the output could not be written.
bool writeStdout(std::string_view text);

// True when stderr is a terminal (progress lines go only there).
bool stderrIsTerminal();

} // namespace qv::tool
