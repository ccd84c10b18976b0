// The subcommands of qvault. The dispatcher parses a command's arguments (after its name) by the
// command's usage, which drives both its --help and the overall help; the command gets them
// parsed and returns the process's exit code.
#pragma once

#include "tools/Cli.h"

#include <span>
#include <string_view>

namespace qv::tool {

struct Command {
    const Usage& usage;
    int (*run)(const Parsed& parsed);
};

// Every command, in the order the overall help lists them.
std::span<const Command> commands();
// The command called name, or nullptr.
const Command* findCommand(std::string_view name);
// Parses arguments by the command's usage and runs it; --help and usage errors end here.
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

int runInit(const Parsed& parsed);
int runCheck(const Parsed& parsed);
int runBackup(const Parsed& parsed);
int runRestore(const Parsed& parsed);
int runExport(const Parsed& parsed);
int runImport(const Parsed& parsed);
int runFind(const Parsed& parsed);
int runAnalyze(const Parsed& parsed);
int runGenerate(const Parsed& parsed);
int runShow(const Parsed& parsed);
int runClip(const Parsed& parsed);

} // namespace qv::tool
