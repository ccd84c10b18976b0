// qvault restore: a checked backup put in the vault's place, the old vault kept aside.
#include "tools/Commands.h"
#include "vault/Restore.h"

namespace qv::tool {

// The positionals are in copy order: BACKUP first, then the VAULT it replaces.
const Usage kRestoreUsage{
    "restore",
    "BACKUP VAULT",
    "put a checked copy of BACKUP in the place of VAULT, keeping the old VAULT aside",
    "Checks BACKUP like `qvault check`, copies it beside VAULT and checks the copy, then\n"
    "moves the copy into VAULT's place in one step. A journal a crash left beside VAULT is\n"
    "first played back into it, so that no leftover journal can ever be played into the\n"
    "restored file; the old VAULT is then kept, whole, under a new name\n"
    "(VAULT.before-restore-DATE-TIME). Killed at any moment, it leaves a whole vault at\n"
    "VAULT, the old or the restored one (on a file system without hard links, VAULT may\n"
    "also be missing, the old vault kept). Refuses while Quorvel or another qvault\n"
    "command has VAULT open.\n",
    {"BACKUP", "VAULT"},
    {},
};

// restoreVault checks BACKUP, swaps it into VAULT's place and fills restored with the restored
// vault's counts and the name the old vault was kept under.
int runRestore(const Parsed& parsed, CommandVault&) {
    vault::RestoreResult restored;
    std::string error;
    if (!vault::restoreVault(parsed.positionals[0], parsed.positionals[1], restored, error,
                             printedWarnings())) {
        return fail(error);
    }
    // The report starts with the restored vault's counts, as countsText formats them.
    std::string report = countsText(restored.counts);
    // An empty oldVault leaves the "old vault:" line out. Otherwise the name is escaped like any
    // file name in a message.
    if (!restored.oldVault.empty()) {
        report += "old vault: " + escapeForMessage(restored.oldVault) + "\n";
    }
    return writeStdout(report) ? kSuccess : fail("cannot write the output");
}

} // namespace qv::tool
