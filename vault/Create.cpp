#include "vault/Create.h"

#include "store/VaultFile.h"

namespace qv::vault {

bool createEmptyVault(const std::string& path, std::string& error) {
    return store::createVault(path, store::kDatabasePassword, error);
}

} // namespace qv::vault
