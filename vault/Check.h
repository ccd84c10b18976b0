// Checking a vault: its file, every page and both tables.
#pragma once

#include "vault/Feedback.h"

#include <sqlite3.h>

#include <string>

namespace qv::vault {

struct VaultCounts {
    long long passwords = 0; // rows of the password table
    long long accounts = 0;
};

// Opens the file at path as a vault and checks it whole: the cipher's own check where the engine
// has it, every page read and authenticated, the engine's integrity check, the two tables, and
// every row of both read. False at the first problem, with error naming the file.
bool checkVault(const std::string& path, VaultCounts& counts, std::string& error,
                const Feedback& feedback = {});

// The same checks on a vault already open at db, inside a read transaction that waits for a
// writer to finish; error names path.
bool checkOpenVault(sqlite3* db, const std::string& path, VaultCounts& counts, std::string& error);

} // namespace qv::vault
