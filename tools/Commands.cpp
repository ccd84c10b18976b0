#include "tools/Commands.h"

#include "vault/AccountByNumber.h"
#include "vault/VaultAccess.h"

namespace qv::tool {

namespace {

// New subcommands are added here; the overall help and dispatch follow from this table.
const Command kCommands[] = {
    {kInitUsage, VaultUse::None, runInit},
    {kCheckUsage, VaultUse::None, runCheck},
    {kBackupUsage, VaultUse::None, runBackup},
    {kRestoreUsage, VaultUse::None, runRestore},
    {kSyncUsage, VaultUse::None, runSync},
    {kExportUsage, VaultUse::None, runExport, checkExport},
    {kImportUsage, VaultUse::None, runImport, checkImport},
    {kFindUsage, VaultUse::None, runFind, checkFind},
    // Everyday work: one account shown or copied, the passwords' health, a new password.
    {kShowUsage, VaultUse::Accounts, runShow, checkShow},
    {kClipUsage, VaultUse::Accounts, runClip, checkClip},
    {kAnalyzeUsage, VaultUse::None, runAnalyze, checkAnalyze},
    {kGenerateUsage, VaultUse::None, runGenerate},
};

} // namespace

std::span<const Command> commands() {
    return kCommands;
}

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
    if (command.check) {
        if (const std::optional<int> stop = command.check(parsed)) {
            return *stop;
        }
    }
    CommandVault vault;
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
    return {.warning = warn, .progress = {}};
}

std::string countsText(const vault::VaultCounts& counts) {
    return "passwords: " + std::to_string(counts.passwords) +
           "\naccounts: " + std::to_string(counts.accounts) + "\n";
}

std::optional<int> checkAccountNumber(const Usage& usage, const std::string& text) {
    if (!vault::parseAccountNumber(text)) {
        return badUsage(usage.command, "NUMBER must be an account number (1 or more)");
    }
    return std::nullopt;
}

} // namespace qv::tool
