#include "tools/Commands.h"

namespace qv::tool {

namespace {

// New subcommands are added here; the overall help and dispatch follow from this table.
const Command kCommands[] = {
    {kInitUsage, runInit},
    {kCheckUsage, runCheck},
    {kBackupUsage, runBackup},
    {kRestoreUsage, runRestore},
    {kExportUsage, runExport},
    {kImportUsage, runImport},
    {kFindUsage, runFind},
    // Everyday work: one account shown or copied, the passwords' health, a new password.
    {kShowUsage, runShow},
    {kClipUsage, runClip},
    {kAnalyzeUsage, runAnalyze},
    {kGenerateUsage, runGenerate},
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
    return command.run(parsed);
}

} // namespace qv::tool
