// qvault backup: a checked copy of a vault, made while the program may be using it.
#include "tools/Commands.h"
#include "tools/VaultAccess.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace qv::tool {

const Usage kBackupUsage{
    "backup",
    "VAULT DEST",
    "copy VAULT to the new file DEST, safely while the program is saving",
    "Copies VAULT page by page into the new file DEST as one consistent state, even while\n"
    "the program has VAULT open and is saving (it waits at most a moment for the copy).\n"
    "DEST is never overwritten. The copy is written under a temporary name beside DEST\n"
    "and checked like `qvault check`; only then does it get the name DEST. A failed copy\n"
    "is removed.\n",
    {"VAULT", "DEST"},
    {},
};

namespace {

// Copies the open vault into dest, which must be a new file.
bool copyVault(store::VaultConnection& source, const std::string& dest, std::string& error) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(dest.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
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
    Transaction reading(source.handle(), Transaction::Kind::Read, kLockPatience);
    if (reading.failed()) {
        error = "cannot read the vault: " + reading.error();
        return false;
    }
    std::string problem;
    bool destinationFault = false;
    if (!copyEveryPage(source.handle(), copy.get(), problem, &destinationFault)) {
        error = destinationFault ? problem + "; nothing copied"
                                 : "the vault is damaged, nothing copied: " + problem;
        return false;
    }
    return true;
}

} // namespace

std::optional<int> checkBackup(const Parsed& parsed) {
    const std::string& path = parsed.positionals[0];
    const std::string& dest = parsed.positionals[1];
    std::error_code ignored;
    if (std::filesystem::equivalent(path, dest, ignored)) {
        return fail(dest + " is the vault itself; refusing to overwrite it");
    }
    // The engine takes a file named like a database's journal for that database's own and
    // plays it back into it the next time the database opens: the copy would destroy it.
    for (std::string_view suffix : kCompanionSuffixes) {
        if (dest.ends_with(suffix)) {
            return fail(dest + ": a name ending in " + std::string(suffix) +
                        " is where the engine looks for a database's journal; choose another");
        }
    }
    if (pathExists(dest)) {
        return fail(dest + " already exists; refusing to overwrite it");
    }
    // A journal left there would be taken for the copy's own and played back into it.
    if (pathExists(dest + "-journal")) {
        return fail(dest + "-journal exists; remove it first");
    }
    return std::nullopt;
}

int runBackup(const Parsed& parsed, CommandVault& vault) {
    const std::string& dest = parsed.positionals[1];
    std::string error;
    // Written under a temporary name: a copy cut short (a full disk, a killed command) never
    // stands under DEST, nor keeps a later run from making it.
    const std::string temporary = createFileBeside(dest, error);
    if (temporary.empty()) {
        return fail(error);
    }
    CreatedFile created(temporary, CreatedFile::Database);
    if (!copyVault(vault.connection, temporary, error)) {
        return fail(dest + ": " + error);
    }
    vault.connection.disconnect();

    // The copy counts only once it opens with the vault key and passes the full check.
    VaultCounts counts;
    if (!checkedCounts(temporary, counts, error)) {
        return fail("the copy fails its check (" + error + "); removed it");
    }
    if (!moveInto(temporary, dest, false, error)) {
        return fail(error);
    }
    created.keep();
    return writeStdout(countsText(counts)) ? kSuccess : fail("cannot write the output");
}

} // namespace qv::tool
