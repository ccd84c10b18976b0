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
// the copy, then moves the copy into the vault's place in one step. The old vault is kept under
// a new name, together with any journal a crash left beside it, so that no leftover journal can
// ever be played into the restored file. Refuses while the program or another operation has the
// vault open. False with a one-line error; the vault is then as it was.
bool restoreVault(const std::string& backup, const std::string& path, RestoreResult& result,
                  std::string& error, const Feedback& feedback = {});

} // namespace qv::vault
