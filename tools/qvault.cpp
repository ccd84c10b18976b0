// qvault: command-line work on a vault file through the same store the program uses.
// Exit codes: 0 success, 1 the operation failed, 2 bad usage. Errors are one line on stderr.

#include "store/Keys.h"
#include "store/ProcessSafety.h"
#include "tools/Commands.h"

#include <cstdio>
#include <exception>
#include <new>
#include <span>
#include <string>
#include <string_view>

namespace {

using namespace qv::tool;

void printHelp() {
    std::printf("usage: qvault COMMAND [ARGUMENTS]\n\ncommands:\n");
    for (const Command& command : commands()) {
        const std::string call =
            std::string(command.usage.command) + " " + std::string(command.usage.synopsis);
        std::printf("  %s\n      %.*s\n", call.c_str(),
                    static_cast<int>(command.usage.summary.size()), command.usage.summary.data());
    }
    std::printf("  --help\n      show this help (qvault COMMAND --help shows that command's)\n");
    std::printf("  --version\n      show the version\n");
    std::printf("\n%.*s", static_cast<int>(kWhereTheProgramKeepsItsVault.size()),
                kWhereTheProgramKeepsItsVault.data());
    std::printf("\nexit codes: 0 success, 1 operation failed, 2 bad usage\n");
}

int run(std::span<char*> all) {
    if (all.size() < 2) {
        return badUsage("", "missing command");
    }
    const std::string_view name = all[1];
    if (name == "--help" || name == "-h") {
        printHelp();
        return kSuccess;
    }
    if (name == "--version") {
        std::printf("qvault %s\n", QV_VERSION);
        return kSuccess;
    }
    const Command* command = findCommand(name);
    if (command == nullptr) {
        return badUsage("", "unknown command " + std::string(name));
    }
    return runCommand(*command, Arguments(all.begin() + 2, all.end()));
}

} // namespace

int main(int argc, char** argv) {
    qv::store::secureProcessStart();
    // Without the cipher every vault would be written in clear: refuse to touch any.
    if (qv::store::cipherVersion().empty()) {
        return fail("the linked SQLite library does not encrypt (SQLCipher missing); refusing to "
                    "run");
    }
    int code = kFailed;
    try {
        code = run(std::span<char*>(argv, static_cast<size_t>(argc)));
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    // Output that never arrived is a failure, whichever command wrote it (help text included).
    if ((std::fflush(stdout) != 0 || std::ferror(stdout) != 0) && code == kSuccess) {
        return fail("cannot write the output");
    }
    return code;
}
