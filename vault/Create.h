// A new, empty vault.
#pragma once

#include <string>

namespace qv::vault {

// Creates an empty vault (both tables, no rows) at path, keyed with the vault key. An existing
// file is never overwritten. False with a one-line error.
bool createEmptyVault(const std::string& path, std::string& error);

} // namespace qv::vault
