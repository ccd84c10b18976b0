/*
 * Holds the table of qvault subcommands and runs one of them. runCommand takes a command through
 * fixed steps: it parses the arguments against the command's Usage, runs its optional check, deals
 * with the master password when the command needs it, opens the account table for commands that
 * use it, and only then calls its run function with the parsed arguments and the vault. Any step
 * can stop with an exit code, which is returned unchanged. Small helpers give commands shared
 * warning output, a counts summary and account-number validation.
 */
#include "tools/Commands.h"

#include "tools/Prompt.h"
#include "vault/AccountByNumber.h"
#include "vault/VaultAccess.h"

namespace qv::tool {

namespace {

// New subcommands are added here; the overall help and dispatch follow from this table.
const Command kCommands[] = {
    {kInitUsage, VaultUse::None, runInit, nullptr, MasterPassword::Never},
    {kCheckUsage, VaultUse::None, runCheck},
    {kBackupUsage, VaultUse::None, runBackup},
    {kRestoreUsage, VaultUse::None, runRestore},
    {kExportUsage, VaultUse::None, runExport, checkExport, MasterPassword::ShowsPasswords},
    {kImportUsage, VaultUse::None, runImport, checkImport},
    {kFindUsage, VaultUse::None, runFind, checkFind, MasterPassword::WhenShown},
    // Everyday work: one account shown or copied, the passwords' health, a new password.
    {kShowUsage, VaultUse::Accounts, runShow, checkShow, MasterPassword::WhenShown},
    {kClipUsage, VaultUse::Accounts, runClip, checkClip, MasterPassword::ShowsPasswords},
    {kAnalyzeUsage, VaultUse::None, runAnalyze, checkAnalyze},
    {kGenerateUsage, VaultUse::None, runGenerate, nullptr, MasterPassword::Never},
    // The master password: whether it keys the file, and changing it.
    {kProtectUsage, VaultUse::None, runProtect, nullptr, MasterPassword::Never},
    {kUnprotectUsage, VaultUse::None, runUnprotect},
    {kPasswdUsage, VaultUse::None, runPasswd, nullptr, MasterPassword::Never},
};

} // namespace

std::span<const Command> commands() {
    // The array converts to a span over all its entries, in table order.
    return kCommands;
}

// A linear search by the usage's command name; the first entry with that exact name wins, and an
// unknown name gives nullptr.
const Command* findCommand(std::string_view name) {
    for (const Command& command : kCommands) {
        if (command.usage.command == name) {
            return &command;
        }
    }
    return nullptr;
}

int runCommand(const Command& command, const Arguments& arguments) {
    const Parsed parsed = parseArguments(command.usage, arguments);
    if (parsed.exitCode) {
        return *parsed.exitCode;
    }
    // The check runs before the master password is dealt with or any vault is opened; clip, for
    // instance, refuses a missing display here.
    if (command.check) {
        if (const std::optional<int> stop = command.check(parsed)) {
            return *stop;
        }
    }
    if (command.master != MasterPassword::Never) {
        // WhenShown counts as showing passwords only when --show-password or --show-answers was
        // given.
        const bool showsPasswords =
            command.master == MasterPassword::ShowsPasswords ||
            (command.master == MasterPassword::WhenShown &&
             (parsed.has("--show-password") || parsed.has("--show-answers")));
        if (const std::optional<int> stop =
                checkMasterPassword(parsed.positionals[0], showsPasswords)) {
            return *stop;
        }
    }
    CommandVault vault;
    // Only VaultUse::Accounts commands get an opened account table; the others receive the vault
    // default-constructed.
    if (command.vault == VaultUse::Accounts) {
        vault.path = parsed.positionals[0];
        std::string error;
        if (!vault::openAccountTable(vault.path, vault.connection, vault.columns, error,
                                     &vault.extra, printedWarnings())) {
            return fail(error);
        }
    }
    return command.run(parsed, vault);
}

vault::Feedback printedWarnings() {
    // Warnings go to stderr through warn; no progress callback is set.
    return {.warning = warn, .progress = {}};
}

std::string countsText(const vault::VaultCounts& counts) {
    // Example: 3 passwords and 5 accounts give "passwords: 3\naccounts: 5\n".
    return "passwords: " + std::to_string(counts.passwords) +
           "\naccounts: " + std::to_string(counts.accounts) + "\n";
}

std::optional<int> checkAccountNumber(const Usage& usage, const std::string& text) {
    // Returns nothing when parseAccountNumber accepts the text; otherwise it reports a usage error
    // and returns exit code 2.
    if (!vault::parseAccountNumber(text)) {
        return badUsage(usage.command, "NUMBER must be an account number (1 or more)");
    }
    return std::nullopt;
}

} // namespace qv::tool
