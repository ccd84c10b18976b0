// A checked copy of a vault, made while the program may be using it.
#pragma once

#include "vault/Check.h"
#include "vault/Feedback.h"

#include <string>

namespace qv::vault {

struct BackupResult {
    VaultCounts counts; // of the copy, as its check found them
};

// Copies the vault at path page by page into the new file destination as one consistent state,
// even while the program has it open and is saving. The copy is written under a temporary name
// beside destination and checked whole (checkVault); only then does it get the name
// destination, which is never overwritten. A failed copy is removed. False with a one-line
// error.
bool backupVault(const std::string& path, const std::string& destination, BackupResult& result,
                 std::string& error, const Feedback& feedback = {});

} // namespace qv::vault
