// The subcommands of qvault. The dispatcher parses a command's arguments (after its name) by the
// command's usage, which drives both its --help and the overall help, runs the command's own
// argument checks, opens the vault the command works on, and then runs the command, which
// returns the process's exit code.
#pragma once

#include "store/VaultConnection.h"
#include "tools/Cli.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::tool {

// What the dispatcher opens before a command runs.
enum class VaultUse {
    None,     // the command makes, replaces or needs no vault
    Open,     // the vault named by the first argument, opened with the fixed key
    Accounts, // that, and its account table's columns read
};

// The vault a command works on, as the dispatcher opened it.
struct CommandVault {
    std::string path;
    store::VaultConnection connection;
    // With VaultUse::Accounts: the names of the account table's first ten columns in table
    // order, and of any columns after those.
    std::vector<std::string> columns;
    std::vector<std::string> extra;

    sqlite3* handle() const { return connection.handle(); }
};

struct Command {
    const Usage& usage;
    VaultUse vault;
    int (*run)(const Parsed& parsed, CommandVault& vault);
    // The checks of the arguments alone, which come before the vault is opened (a bad number
    // is a usage error whatever the vault): the exit code to stop with, or nothing to go on.
    std::optional<int> (*check)(const Parsed& parsed) = nullptr;
};

// Every command, in the order the overall help lists them.
std::span<const Command> commands();
// The command called name, or nullptr.
const Command* findCommand(std::string_view name);
// Parses arguments by the command's usage, checks them, opens its vault and runs it; --help,
// usage errors and a vault that cannot be opened end here.
int runCommand(const Command& command, const Arguments& arguments);

extern const Usage kInitUsage;
extern const Usage kCheckUsage;
extern const Usage kBackupUsage;
extern const Usage kRestoreUsage;
extern const Usage kExportUsage;
extern const Usage kImportUsage;
extern const Usage kFindUsage;
extern const Usage kAnalyzeUsage;
extern const Usage kGenerateUsage;
extern const Usage kShowUsage;
extern const Usage kClipUsage;

int runInit(const Parsed& parsed, CommandVault& vault);
int runCheck(const Parsed& parsed, CommandVault& vault);
int runBackup(const Parsed& parsed, CommandVault& vault);
int runRestore(const Parsed& parsed, CommandVault& vault);
int runExport(const Parsed& parsed, CommandVault& vault);
int runImport(const Parsed& parsed, CommandVault& vault);
int runFind(const Parsed& parsed, CommandVault& vault);
int runAnalyze(const Parsed& parsed, CommandVault& vault);
int runGenerate(const Parsed& parsed, CommandVault& vault);
int runShow(const Parsed& parsed, CommandVault& vault);
int runClip(const Parsed& parsed, CommandVault& vault);

std::optional<int> checkBackup(const Parsed& parsed);
std::optional<int> checkExport(const Parsed& parsed);
std::optional<int> checkImport(const Parsed& parsed);
std::optional<int> checkFind(const Parsed& parsed);
std::optional<int> checkShow(const Parsed& parsed);
std::optional<int> checkClip(const Parsed& parsed);

} // namespace qv::tool
