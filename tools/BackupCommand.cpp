// qvault backup: a checked copy of a vault, made while the program may be using it.
#include "tools/Commands.h"
#include "vault/Backup.h"

namespace qv::tool {

// DEST is a second positional argument, and --upgrade takes no value.
const Usage kBackupUsage{
    "backup",
    "VAULT DEST [--upgrade]",
    "copy VAULT to the new file DEST, safely while the program is saving",
    "Copies VAULT page by page into the new file DEST as one consistent state, even while\n"
    "the program has VAULT open and is saving (it waits at most a moment for the copy).\n"
    "DEST is never overwritten. The copy is written under a temporary name beside DEST\n"
    "and checked like `qvault check`; only then does it get the name DEST. A failed copy\n"
    "is removed. A damaged vault is not copied.\n"
    "\n"
    "  --upgrade  write the copy in Quorvel's own cipher settings, with page\n"
    "             authentication, whatever settings VAULT has: for a vault written\n"
    "             without it (qvault check warns of one), restore the copy in its place\n",
    {"VAULT", "DEST"},
    {{"--upgrade", "", false}},
};

int runBackup(const Parsed& parsed, CommandVault&) {
    vault::BackupResult backup;
    std::string error;
    // Upgrade is set only by the presence of --upgrade; without it, backupVault gets false.
    const vault::BackupOptions options{.upgrade = parsed.has("--upgrade")};
    // Copying, checking and naming DEST as the usage text describes are all left to backupVault.
    // Here its error only becomes the exit code through fail, and its warnings go to
    // printedWarnings.
    if (!vault::backupVault(parsed.positionals[0], parsed.positionals[1], options, backup, error,
                            printedWarnings())) {
        return fail(error);
    }
    // The counts of the copy are printed in the same form that check prints.
    return writeStdout(countsText(backup.counts)) ? kSuccess : fail("cannot write the output");
}

} // namespace qv::tool
