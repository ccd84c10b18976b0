// qvault: command-line work on a vault file through the same store the program uses.
// Exit codes: 0 success, 1 the operation failed, 2 bad usage. Errors are one line on stderr.

#include "store/VaultFile.h"

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kSuccess = 0;
constexpr int kFailed = 1;
constexpr int kBadUsage = 2;

using Arguments = std::vector<std::string>;

int fail(const std::string& message) {
    std::fprintf(stderr, "qvault: %s\n", message.c_str());
    return kFailed;
}

int badUsage(const std::string& message) {
    std::fprintf(stderr, "qvault: %s (see qvault --help)\n", message.c_str());
    return kBadUsage;
}

int runInit(const Arguments& arguments) {
    if (arguments.size() != 1) {
        return badUsage("init takes exactly one PATH");
    }
    const std::string& path = arguments.front();
    if (path.starts_with("-")) {
        return badUsage("unknown option " + path);
    }
    std::string error;
    if (!qv::store::createVault(path, qv::store::kDatabasePassword, error)) {
        return fail(error);
    }
    return kSuccess;
}

struct Command {
    std::string_view name;
    std::string_view arguments;
    std::string_view summary;
    int (*run)(const Arguments& arguments);
};

// New subcommands are added here; help and dispatch follow from this table.
constexpr Command kCommands[] = {
    {"init", "PATH", "create an empty vault at PATH; never overwrites an existing file", runInit},
};

void printHelp() {
    std::printf("usage: qvault COMMAND [ARGUMENTS]\n\ncommands:\n");
    for (const Command& command : kCommands) {
        const std::string call = std::string(command.name) + " " + std::string(command.arguments);
        std::printf("  %-14s %.*s\n", call.c_str(), static_cast<int>(command.summary.size()),
                    command.summary.data());
    }
    std::printf("  %-14s %s\n", "--help", "show this help");
    std::printf("\nexit codes: 0 success, 1 operation failed, 2 bad usage\n");
}

} // namespace

int main(int argc, char** argv) {
    // Without the cipher every vault would be written in clear: refuse to touch any.
    if (qv::store::cipherVersion().empty()) {
        return fail("the linked SQLite library does not encrypt (SQLCipher missing); refusing to "
                    "run");
    }
    const std::span<char*> all(argv, static_cast<size_t>(argc));
    if (all.size() < 2) {
        return badUsage("missing command");
    }
    for (std::string_view argument : all.subspan(1)) {
        if (argument == "--help" || argument == "-h") {
            printHelp();
            return kSuccess;
        }
    }
    const std::string_view name = all[1];
    const Arguments arguments(all.begin() + 2, all.end());
    for (const Command& command : kCommands) {
        if (command.name == name) {
            return command.run(arguments);
        }
    }
    return badUsage("unknown command " + std::string(name));
}
