/*
 * Forwards vault creation to the store: an empty vault keyed with store::kDatabasePassword, or a
 * protected one keyed by the given password.
 */
#include "vault/Create.h"

#include "store/Keys.h"
#include "store/Protection.h"
#include "store/VaultFile.h"

namespace qv::vault {

bool createEmptyVault(const std::string& path, std::string& error) {
    return store::createVault(path, store::kDatabasePassword, error);
}

bool createProtectedVault(const std::string& path, const store::SecretBytes& password,
                          std::string& error) {
    return store::createProtectedVault(path, password, error);
}

} // namespace qv::vault
