// qvault restore: a checked backup put in the vault's place, the old vault kept aside.
#include "tools/Commands.h"
#include "vault/Restore.h"

namespace qv::tool {

const Usage kRestoreUsage{
    "restore",
    "BACKUP VAULT",
    "put a checked copy of BACKUP in the place of VAULT, keeping the old VAULT aside",
    "Checks BACKUP like `qvault check`, copies it beside VAULT and checks the copy, then\n"
    "moves the copy into VAULT's place in one step. The old VAULT is kept under a new name\n"
    "(VAULT.before-restore-DATE-TIME), together with any journal a crash left beside it, so\n"
    "that no leftover journal can ever be played into the restored file. Refuses while\n"
    "Quorvel or another qvault command has VAULT open.\n",
    {"BACKUP", "VAULT"},
    {},
};

int runRestore(const Parsed& parsed, CommandVault&) {
    vault::RestoreResult restored;
    std::string error;
    if (!vault::restoreVault(parsed.positionals[0], parsed.positionals[1], restored, error,
                             printedWarnings())) {
        return fail(error);
    }
    std::string report = countsText(restored.counts);
    if (!restored.oldVault.empty()) {
        report += "old vault: " + restored.oldVault + "\n";
    }
    return writeStdout(report) ? kSuccess : fail("cannot write the output");
}

} // namespace qv::tool
