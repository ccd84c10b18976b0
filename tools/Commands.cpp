#include "tools/Commands.h"

#include "tools/VaultAccess.h"

namespace qv::tool {

namespace {

// New subcommands are added here; the overall help and dispatch follow from this table.
const Command kCommands[] = {
    {kInitUsage, VaultUse::None, runInit},
    {kCheckUsage, VaultUse::Open, runCheck},
    {kBackupUsage, VaultUse::Open, runBackup, checkBackup},
    // The vault restore names is replaced, never opened.
    {kRestoreUsage, VaultUse::None, runRestore},
    {kExportUsage, VaultUse::Accounts, runExport, checkExport},
    // Import reads the columns itself: a vault that lacks them is refused with "nothing imported".
    {kImportUsage, VaultUse::Open, runImport, checkImport},
    {kFindUsage, VaultUse::Open, runFind, checkFind},
    // Everyday work: one account shown or copied, the passwords' health, a new password.
    {kShowUsage, VaultUse::Accounts, runShow, checkShow},
    {kClipUsage, VaultUse::Accounts, runClip, checkClip},
    {kAnalyzeUsage, VaultUse::Accounts, runAnalyze},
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
    if (command.vault != VaultUse::None) {
        vault.path = parsed.positionals[0];
        std::string error;
        const bool opened =
            command.vault == VaultUse::Accounts
                ? openAccountTable(vault.path, vault.connection, vault.columns, error, &vault.extra)
                : openVault(vault.path, vault.connection, error);
        if (!opened) {
            return fail(error);
        }
    }
    return command.run(parsed, vault);
}

} // namespace qv::tool
