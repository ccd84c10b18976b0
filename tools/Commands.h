// The subcommands of qvault. Each reads its own arguments (after the command name) and returns
// the process's exit code; its usage drives both its --help and the overall help.
#pragma once

#include "tools/Cli.h"

namespace qv::tool {

struct Command {
    const Usage& usage;
    int (*run)(const Arguments& arguments);
};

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

int runInit(const Arguments& arguments);
int runCheck(const Arguments& arguments);
int runBackup(const Arguments& arguments);
int runRestore(const Arguments& arguments);
int runExport(const Arguments& arguments);
int runImport(const Arguments& arguments);
int runFind(const Arguments& arguments);
int runAnalyze(const Arguments& arguments);
int runGenerate(const Arguments& arguments);
int runShow(const Arguments& arguments);
int runClip(const Arguments& arguments);

} // namespace qv::tool
