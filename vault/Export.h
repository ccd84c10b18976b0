// A vault's accounts as CSV, our own header first.
#pragma once

#include "vault/Feedback.h"

#include <string>

namespace qv::vault {

struct ExportOptions {
    // Start with a UTF-8 byte order mark, for spreadsheet programs.
    bool byteOrderMark = false;
};

// Every account of the vault at path as CSV (RFC 4180, UTF-8, CRLF line ends): a header row
// naming the ten columns, then any columns the vault has after those, under their own names; an
// empty field is an empty (NULL) value. The passwords are in it in plain text. The whole text
// is made before it is returned, so a value CSV cannot carry (binary data, text that is not
// UTF-8) fails the export and nothing partial is left. False with a one-line error.
bool exportAccounts(const std::string& path, const ExportOptions& options, std::string& csv,
                    std::string& error, const Feedback& feedback = {});

// The same CSV written to file, which must not exist yet and is created readable by its owner
// only and synced to the disk; on failure nothing is left behind.
bool exportAccountsToFile(const std::string& path, const std::string& file,
                          const ExportOptions& options, std::string& error,
                          const Feedback& feedback = {});

} // namespace qv::vault
