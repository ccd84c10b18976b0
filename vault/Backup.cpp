#include "vault/Backup.h"

#include "store/Keys.h"
#include "vault/Files.h"
#include "vault/VaultAccess.h"

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <system_error>

namespace qv::vault {

namespace {

// Why dest cannot take a backup, or "" when it can.
std::string destinationRefused(const std::string& path, const std::string& dest) {
    std::error_code ignored;
    if (std::filesystem::equivalent(path, dest, ignored)) {
        return dest + " is the vault itself; refusing to overwrite it";
    }
    // The engine takes a file named like a database's journal for that database's own and
    // plays it back into it the next time the database opens: the copy would destroy it.
    for (std::string_view suffix : kCompanionSuffixes) {
        if (dest.ends_with(suffix)) {
            return dest + ": a name ending in " + std::string(suffix) +
                   " is where the engine looks for a database's journal; choose another";
        }
    }
    if (pathExists(dest)) {
        return dest + " already exists; refusing to overwrite it";
    }
    // A journal left there would be taken for the copy's own and played back into it.
    if (pathExists(dest + "-journal")) {
        return dest + "-journal exists; remove it first";
    }
    return {};
}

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

// Rewrites the open vault into the new file dest in the program's own cipher settings: the
// engine's export creates every table and copies every row into a file keyed with
// store::kVaultProfile. (A page copy cannot change the settings: every page is encrypted, and
// authenticated or not, as its file's settings say.)
bool upgradeVault(store::VaultConnection& source, const std::string& dest, std::string& error) {
    sqlite3* db = source.handle();
    if (!store::attachKeyed(db, dest, "upgraded", store::kDatabasePassword, store::kVaultProfile)) {
        error = "cannot encrypt " + dest + ": " + engineMessage(db);
        return false;
    }
    struct Detach {
        sqlite3* db;
        ~Detach() { store::execute(db, "DETACH DATABASE upgraded"); }
    } detach{db};
    // One state of the vault, read under its read lock, becomes the copy.
    Transaction copying(db, Transaction::Kind::Read, kLockPatience);
    if (copying.failed()) {
        error = "cannot read the vault: " + copying.error();
        return false;
    }
    // The export leaves out the two numbers a program may keep in a file's header.
    long long userVersion = 0;
    long long applicationId = 0;
    const bool copied =
        store::execute(db, "SELECT sqlcipher_export('upgraded')") &&
        store::readNumber(db, "PRAGMA main.user_version", userVersion) &&
        store::readNumber(db, "PRAGMA main.application_id", applicationId) &&
        store::execute(db,
                       ("PRAGMA upgraded.user_version = " + std::to_string(userVersion)).c_str()) &&
        store::execute(
            db, ("PRAGMA upgraded.application_id = " + std::to_string(applicationId)).c_str()) &&
        copying.commit();
    if (!copied) {
        error = "cannot write the copy: " + engineMessage(db) + "; nothing copied";
        return false;
    }
    return true;
}

} // namespace

bool backupVault(const std::string& path, const std::string& destination,
                 const BackupOptions& options, BackupResult& result, std::string& error,
                 const Feedback& feedback) {
    const std::string& dest = destination;
    error = destinationRefused(path, dest);
    if (!error.empty()) {
        return false;
    }
    store::VaultConnection vault;
    if (!openVault(path, vault, error, feedback)) {
        return false;
    }
    if (!options.upgrade && !vault.cipherProfile()->hmac) {
        feedback.warn(noPageAuthentication(path));
    }
    if (!beginCheckedReading(vault.handle(), path, error)) {
        return false;
    }
    // Written under a temporary name: a copy cut short (a full disk, a killed process) never
    // stands under the destination's name, nor keeps a later run from making it.
    const std::string temporary = createFileBeside(dest, error);
    if (temporary.empty()) {
        return false;
    }
    CreatedFile created(temporary, CreatedFile::Database);
    if (!(options.upgrade ? upgradeVault(vault, temporary, error)
                          : copyVault(vault, temporary, error))) {
        error = dest + ": " + error;
        return false;
    }
    vault.disconnect();

    // The copy counts only once it opens with the vault key and passes the full check (and, to
    // upgrade, opens in the program's own settings).
    if (!checkVault(temporary, result.counts, error)) {
        error = "the copy fails its check (" + error + "); removed it";
        return false;
    }
    if (options.upgrade) {
        store::VaultConnection copy;
        if (!openVault(temporary, copy, error) ||
            copy.cipherProfile() != std::optional(store::kVaultProfile)) {
            error = "the copy did not come out in the program's own cipher settings; removed it";
            return false;
        }
    }
    if (!moveInto(temporary, dest, false, error)) {
        return false;
    }
    created.keep();
    return true;
}

} // namespace qv::vault
