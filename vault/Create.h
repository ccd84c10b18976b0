// A new, empty vault.
#pragma once

#include "store/Secret.h"

#include <string>

namespace qv::vault {

// Creates an empty vault (both tables, no rows) at path, keyed with the vault key. An existing
// file is never overwritten. False with a one-line error.
bool createEmptyVault(const std::string& path, std::string& error);
// The same for a protected vault, keyed by its master password, which 密码 holds already.
bool createProtectedVault(const std::string& path, const store::SecretBytes& password,
                          std::string& error);

} // namespace qv::vault
