// A checked copy of a vault, made while the program may be using it.
#pragma once

#include "vault/Check.h"
#include "vault/Feedback.h"

#include <string>

namespace qv::vault {

struct BackupOptions {
    // Write the copy in the program's own cipher settings (store::kVaultProfile, with page
    // authentication), whatever settings the vault was written with, by rewriting every table
    // instead of copying pages: how a vault made without page authentication gets it.
    bool upgrade = false;
};

struct BackupResult {
    VaultCounts counts; // of the copy, as its check found them
};

// Copies the vault at path page by page (upgrading: table by table) into the new file destination
// as one consistent state, even while the program has it open and is saving. The vault passes
// checkBeforeReading first. The copy is written under a temporary name beside destination and
// checked whole (checkVault); only then does it get the name destination, which is never
// overwritten. A failed copy is removed. A vault without page authentication copied as it is
// gets the warning noPageAuthentication. False with a one-line error.
bool backupVault(const std::string& path, const std::string& destination,
                 const BackupOptions& options, BackupResult& result, std::string& error,
                 const Feedback& feedback = {});

} // namespace qv::vault
