// A checked backup put in a vault's place, the old vault kept aside.
#pragma once

#include "vault/Check.h"
#include "vault/Feedback.h"

#include <string>

namespace qv::vault {

struct RestoreResult {
    VaultCounts counts; // of the restored vault, as its check found them
    // The name the old vault is kept under (VAULT.before-restore-DATE-TIME), or "" when there
    // was none.
    std::string oldVault;
};

// Checks the backup at backup whole (checkVault), copies it beside the vault at path and checks
// the copy, then puts the copy in the vault's place through VaultSwap: a journal a crash left
// beside the old vault is played back into it first, the old vault keeps a second name, and the
// copy takes the vault's name in one step, so that a kill at any moment leaves a whole vault
// under each name. Refuses while the program or another operation has the vault open. False
// with a one-line error; the vault is then as it was (its journal, if any, played back).
bool restoreVault(const std::string& backup, const std::string& path, RestoreResult& result,
                  std::string& error, const Feedback& feedback = {});

} // namespace qv::vault
