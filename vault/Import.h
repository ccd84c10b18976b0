// Accounts into a vault from the CSV of qvault, KeePassXC, Bitwarden or a Chromium-family
// browser, or from the old program's Access file.
#pragma once

#include "vault/Feedback.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv::vault {

struct ImportOptions {
    // Read the whole file and say what would be added, changing nothing.
    bool dryRun = false;
    // With the old program's Access file: called with its master password (nothing when it
    // holds none) once the file has been read, before any account is added. That password is
    // never taken over.
    std::function<void(const std::optional<std::string>& masterPassword)> masterPassword;
};

// An account of the import, for its report.
struct ImportedAccount {
    long long oldNumber = 0; // Access file: its 编号 there
    long long number = 0;    // Access file, not a dry run: the 编号 the vault gave it
    std::string site;
    std::string account;
    std::string address;
};

struct ImportResult {
    enum class Source { Csv, AccessFile };
    Source source = Source::Csv;
    // CSV: whose export it is ("qvault", "KeePassXC", "Bitwarden", "Chromium").
    std::string format;
    // The accounts added, or that a dry run would add.
    size_t added = 0;
    // KeePassXC entries in its recycle bin, which stay deleted.
    size_t skippedDeleted = 0;
    // A CSV dry run: every account it would add. An Access file: every account, added or that
    // would be. Empty for a CSV import, which holds one record at a time.
    std::vector<ImportedAccount> accounts;
};

// True when file is the old program's Access file, known by its first bytes whatever its name;
// "-" (standard input) never is.
bool isAccessFile(const std::string& file);

// Adds the accounts of file ("-" for standard input) to the vault at path, all in one
// transaction: either every one is added or, on any error, none. A CSV file's source is
// recognised from its header row; malformed CSV is reported with its line number. An Access file
// gets every account added with a new 编号. Values a vault has no place for are named in a
// warning; the progress of a long import is reported (a CSV file has no total). False with a
// one-line error.
bool importAccounts(const std::string& path, const std::string& file, const ImportOptions& options,
                    ImportResult& result, std::string& error, const Feedback& feedback = {});

} // namespace qv::vault
