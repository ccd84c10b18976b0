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
// every row of both read. False at the first problem, with error naming the file. A vault that
// passes but was written without page authentication gets the warning noPageAuthentication.
bool checkVault(const std::string& path, VaultCounts& counts, std::string& error,
                const Feedback& feedback = {});

// The warning for the vault at path, written with the cipher's page authentication (HMAC) off, as
// the cipher's earliest versions wrote: a changed byte in it goes unnoticed. It names the command
// that writes a copy with it.
std::string noPageAuthentication(const std::string& path);

// The same checks on a vault already open at db, inside a read transaction that waits for a
// writer to finish; error names path.
bool checkOpenVault(sqlite3* db, const std::string& path, VaultCounts& counts, std::string& error);

} // namespace qv::vault
