#include "vault/Check.h"

#include "vault/VaultAccess.h"

namespace qv::vault {

bool checkOpenVault(sqlite3* db, const std::string& path, VaultCounts& counts, std::string& error) {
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

bool checkVault(const std::string& path, VaultCounts& counts, std::string& error,
                const Feedback& feedback) {
    store::VaultConnection vault;
    return openVault(path, vault, error, feedback) &&
           checkOpenVault(vault.handle(), path, counts, error);
}

} // namespace qv::vault
