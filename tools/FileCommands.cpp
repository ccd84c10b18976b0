// The subcommands that work on the vault file as a whole: init, check and backup.

#include "tools/Commands.h"
#include "tools/VaultAccess.h"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

namespace qv::tool {

const Usage kInitUsage{
    "init",
    "PATH",
    "create an empty vault at PATH; never overwrites an existing file",
    "Creates an empty vault (both tables, no rows) at PATH. An existing file is never\n"
    "overwritten.\n",
    {"PATH"},
    {},
};

const Usage kCheckUsage{
    "check",
    "VAULT",
    "verify every page of VAULT and count its passwords and accounts",
    "Opens VAULT with the vault key, reads and authenticates every page, runs the\n"
    "engine's integrity check and reads every row. Prints the number of rows in the\n"
    "password table and of accounts; on any problem prints the first one and exits 1.\n",
    {"VAULT"},
    {},
};

const Usage kBackupUsage{
    "backup",
    "VAULT DEST",
    "copy VAULT to the new file DEST, safely while the program is saving",
    "Copies VAULT page by page into the new file DEST as one consistent state, even while\n"
    "the program has VAULT open and is saving (it waits at most a moment for the copy).\n"
    "DEST is never overwritten. The copy is checked like `qvault check` before the\n"
    "command succeeds; a failed copy is removed.\n",
    {"VAULT", "DEST"},
    {},
};

namespace {

// Three passwords and two accounts give "passwords: 3\naccounts: 2\n".
std::string countsText(const VaultCounts& counts) {
    return "passwords: " + std::to_string(counts.passwords) +
           "\naccounts: " + std::to_string(counts.accounts) + "\n";
}

// Copies the open vault into dest, which must be a new file.
bool copyVault(store::VaultConnection& source, const std::string& dest, std::string& error) {
    sqlite3* raw = nullptr;
    // The file is opened without SQLITE_OPEN_CREATE, so dest must already exist; runBackup creates
    // it first with createNewFile.
    const int rc = sqlite3_open_v2(dest.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // The handle is owned at once, so it is closed on every return. A failed open can still leave
    // a handle, and that handle gives the fuller message.
    store::SqlitePtr copy(raw);
    if (rc != SQLITE_OK) {
        error = "cannot open " + dest + ": " +
                (copy ? engineMessage(copy.get()) : std::string(sqlite3_errstr(rc)));
        return false;
    }
    // The copy's pages are written through its own cipher: same key, same settings as the vault.
    if (!source.keyAlike(copy.get())) {
        error = "cannot encrypt " + dest + ": " + engineMessage(copy.get());
        return false;
    }
    // The read lock is held for the whole copy: a writer waits for it, and the copy is one state.
    Transaction reading(source.handle(), Transaction::Read);
    if (!reading.isOpen()) {
        error = "cannot read the vault: " + reading.error();
        return false;
    }
    std::string problem;
    // Pages are copied only once the copy's key is set and the read transaction is open; a failure
    // here is reported as a damaged vault.
    if (!copyEveryPage(source.handle(), copy.get(), problem)) {
        error = "the vault is damaged, nothing copied: " + problem;
        return false;
    }
    return true;
}

} // namespace

int runInit(const Arguments& arguments) {
    const Parsed parsed = parseArguments(kInitUsage, arguments);
    if (parsed.exitCode) {
        return *parsed.exitCode;
    }
    std::string error;
    // The new vault is created with the fixed vault key, the same key backup reopens its copy
    // with.
    if (!store::createVault(parsed.positionals[0], store::kDatabasePassword, error)) {
        return fail(error);
    }
    return kSuccess;
}

int runCheck(const Arguments& arguments) {
    const Parsed parsed = parseArguments(kCheckUsage, arguments);
    if (parsed.exitCode) {
        return *parsed.exitCode;
    }
    const std::string& path = parsed.positionals[0];
    store::VaultConnection vault;
    std::string error;
    if (!openVault(path, vault, error)) {
        return fail(error);
    }
    VaultCounts counts;
    {
        // The read transaction lives in its own scope, so it ends before the counts are printed.
        Transaction reading(vault.handle(), Transaction::Read);
        if (!reading.isOpen()) {
            return fail(path + ": cannot read: " + reading.error());
        }
        // verifyVault fills counts and, on failure, puts the first problem in error, which is
        // shown after the path.
        if (!verifyVault(vault.handle(), counts, error)) {
            return fail(path + ": " + error);
        }
    }
    return writeStdout(countsText(counts)) ? kSuccess : fail("cannot write the output");
}

int runBackup(const Arguments& arguments) {
    const Parsed parsed = parseArguments(kBackupUsage, arguments);
    if (parsed.exitCode) {
        return *parsed.exitCode;
    }
    const std::string& path = parsed.positionals[0];
    const std::string& dest = parsed.positionals[1];
    std::error_code ignored;
    // symlink_status does not follow links, so even a dangling link at DEST counts as existing and
    // is refused. A failed lookup leaves a type other than not_found and is refused too.
    if (std::filesystem::symlink_status(dest, ignored).type() !=
        std::filesystem::file_type::not_found) {
        return fail(dest + " already exists; refusing to overwrite it");
    }
    // A journal left there would be taken for the copy's own and played back into it.
    if (std::filesystem::symlink_status(dest + "-journal", ignored).type() !=
        std::filesystem::file_type::not_found) {
        return fail(dest + "-journal exists; remove it first");
    }
    store::VaultConnection vault;
    std::string error;
    // The vault is opened before DEST is created, so a vault that cannot be opened leaves no new
    // file behind.
    if (!openVault(path, vault, error)) {
        return fail(error);
    }
    if (!createNewFile(dest, error)) {
        return fail(error);
    }
    // From here on the failure messages report DEST as removed; created.keep() is reached only
    // after the copy has passed its check.
    CreatedFile created(dest, CreatedFile::Database);
    if (!copyVault(vault, dest, error)) {
        return fail(error);
    }
    // The source connection is closed before the copy is reopened and checked on its own.
    vault.disconnect();

    // The copy counts only once it opens with the vault key and passes the full check.
    store::VaultConnection copy;
    // Reopening with the fixed key shows that the pages were written under the vault key, and not
    // only that bytes arrived.
    if (!copy.connect(dest, store::kDatabasePassword)) {
        return fail("the copy does not open with the vault key (" + copy.lastError() +
                    "); removed it");
    }
    VaultCounts counts;
    {
        Transaction reading(copy.handle(), Transaction::Read);
        if (!reading.isOpen() || !verifyVault(copy.handle(), counts, error)) {
            // When the transaction did not open, verifyVault never ran, so the transaction's error
            // is the one shown.
            return fail("the copy fails its check (" +
                        (reading.isOpen() ? error : reading.error()) + "); removed it");
        }
    }
    // The copy is closed before it is kept and its counts are printed.
    copy.disconnect();
    created.keep();
    return writeStdout(countsText(counts)) ? kSuccess : fail("cannot write the output");
}

} // namespace qv::tool
