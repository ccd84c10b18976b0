/*
 * Runs the full vault check. checkVault opens the file and passes the open handle to
 * checkOpenVault, which holds a VaultReading while verifyVault runs and prefixes any error with
 * the path. After a pass, checkVault warns if the cipher profile has HMAC off.
 */
#include "vault/Check.h"

#include "vault/VaultAccess.h"

namespace qv::vault {

bool checkOpenVault(sqlite3* db, const std::string& path, VaultCounts& counts, std::string& error) {
    // The reading stays held for the whole verification; if it cannot begin, its failure text
    // becomes the error.
    const VaultReading reading(db, path);
    if (reading.failed()) {
        error = reading.failure();
        return false;
    }
    if (!verifyVault(db, counts, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

std::string noPageAuthentication(const std::string& path) {
    return path +
           " has no page authentication (it was written with the cipher's HMAC off), so a "
           "changed byte in it goes unnoticed; qvault backup --upgrade " +
           path + " NEW writes a copy that has it";
}

bool checkVault(const std::string& path, VaultCounts& counts, std::string& error,
                const Feedback& feedback) {
    store::VaultConnection vault;
    if (!openVault(path, vault, error, feedback) ||
        !checkOpenVault(vault.handle(), path, counts, error)) {
        return false;
    }
    if (!vault.cipherProfile()->hmac) {
        feedback.warn(noPageAuthentication(path));
    }
    return true;
}

} // namespace qv::vault
