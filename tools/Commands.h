// The subcommands of qvault. The dispatcher parses a command's arguments (after its name) by the
// command's usage, which drives both its --help and the overall help, runs the command's own
// argument checks, opens the vault the command works on when the command reads one account, and
// then runs the command, which returns the process's exit code. A command on a whole vault calls
// its operation in vault/, which opens the vault itself, and prints what it returns.
#pragma once

#include "store/VaultConnection.h"
#include "tools/Cli.h"
#include "vault/Check.h"
#include "vault/Feedback.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::tool {

// What the dispatcher opens before a command runs.
enum class VaultUse {
    None,     // the command opens no vault, or its operation opens it
    Accounts, // the vault named by the first argument, opened with the fixed key and its
              // account table's columns read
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

// When the master password of the vault named by the first argument is asked for, before the
// command runs (checkMasterPassword).
enum class MasterPassword {
    WhenProtected,  // the vault is read: asked when it is protected, since nothing opens it else
    ShowsPasswords, // the command prints or copies passwords: asked for every vault that has one
    WhenShown,      // the same, only with --show-password or --show-answers
    Never,          // no vault is read, or the command asks for what it needs itself
};

struct Command {
    const Usage& usage;
    VaultUse vault;
    int (*run)(const Parsed& parsed, CommandVault& vault);
    // The checks of the arguments alone, which come before the vault is opened (a bad number
    // is a usage error whatever the vault): the exit code to stop with, or nothing to go on.
    std::optional<int> (*check)(const Parsed& parsed) = nullptr;
    MasterPassword master = MasterPassword::WhenProtected;
};

// Where the program keeps the vault the commands are given, for the overall help and the manual.
inline constexpr std::string_view kWhereTheProgramKeepsItsVault =
    "Every command is given the vault file it works on. Quorvel installed from its package\n"
    "keeps its vault at $XDG_DATA_HOME/quorvel/qv.mdb, by default\n"
    "~/.local/share/quorvel/qv.mdb; a copy of Quorvel in a folder of its own keeps qv.mdb\n"
    "beside its executable.\n";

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
extern const Usage kSyncUsage;
extern const Usage kExportUsage;
extern const Usage kImportUsage;
extern const Usage kFindUsage;
extern const Usage kAnalyzeUsage;
extern const Usage kGenerateUsage;
extern const Usage kShowUsage;
extern const Usage kClipUsage;
extern const Usage kProtectUsage;
extern const Usage kUnprotectUsage;
extern const Usage kPasswdUsage;

int runInit(const Parsed& parsed, CommandVault& vault);
int runCheck(const Parsed& parsed, CommandVault& vault);
int runBackup(const Parsed& parsed, CommandVault& vault);
int runRestore(const Parsed& parsed, CommandVault& vault);
int runSync(const Parsed& parsed, CommandVault& vault);
int runExport(const Parsed& parsed, CommandVault& vault);
int runImport(const Parsed& parsed, CommandVault& vault);
int runFind(const Parsed& parsed, CommandVault& vault);
int runAnalyze(const Parsed& parsed, CommandVault& vault);
int runGenerate(const Parsed& parsed, CommandVault& vault);
int runShow(const Parsed& parsed, CommandVault& vault);
int runClip(const Parsed& parsed, CommandVault& vault);
int runProtect(const Parsed& parsed, CommandVault& vault);
int runUnprotect(const Parsed& parsed, CommandVault& vault);
int runPasswd(const Parsed& parsed, CommandVault& vault);

std::optional<int> checkExport(const Parsed& parsed);
std::optional<int> checkImport(const Parsed& parsed);
std::optional<int> checkFind(const Parsed& parsed);
std::optional<int> checkShow(const Parsed& parsed);
std::optional<int> checkClip(const Parsed& parsed);
std::optional<int> checkAnalyze(const Parsed& parsed);

// What the commands share in front of the operations.

// Feedback that prints an operation's warnings as warn does.
vault::Feedback printedWarnings();

// "passwords: N\naccounts: M\n", as check, backup and restore report a vault.
std::string countsText(const vault::VaultCounts& counts);

// The checks of a NUMBER argument that come before the vault is opened.
std::optional<int> checkAccountNumber(const Usage& usage, const std::string& text);

} // namespace qv::tool
