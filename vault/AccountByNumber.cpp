/*
 * Turns typed text into an account number and reads that one account from a vault:
 * parseAccountNumber accepts only plain decimal digits naming 1 or more, and readAccount, inside a
 * vault read, selects the row whose first column equals that number and copies each column's text
 * into the caller's array.
 */
#include "vault/AccountByNumber.h"

#include "store/Schema.h"

#include "vault/VaultAccess.h"

#include <sqlite3.h>

#include <charconv>
#include <vector>

namespace qv::vault {

std::optional<long long> parseAccountNumber(std::string_view text) {
    long long number = 0;
    const char* end = text.data() + text.size();
    // Requiring a digit first refuses a leading sign or space, since from_chars itself would read
    // a leading minus; "12a" fails below on stop, "0" on the lower bound, and a value too large
    // for long long on the error code.
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return std::nullopt;
    }
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    if (error != std::errc() || stop != end || number < 1) {
        return std::nullopt;
    }
    return number;
}

bool readAccount(sqlite3* db, const std::string& path, const std::vector<std::string>& columns,
                 long long number, AccountTexts& texts, std::string& error) {
    const VaultReading reading(db, path);
    if (reading.failed()) {
        error = reading.failure();
        return false;
    }
    // The number column is named by the table itself; quoted, so any name is taken literally.
    store::StatementPtr select =
        selectAccounts(db, path, "WHERE " + quoteName(columns[0]) + " = ?1", error);
    if (!select) {
        return false;
    }
    sqlite3_bind_int64(select.get(), 1, number);
    const int rc = sqlite3_step(select.get());
    if (rc == SQLITE_DONE) {
        error = path + ": no account numbered " + std::to_string(number);
        return false;
    }
    if (rc != SQLITE_ROW) {
        error = path + ": cannot read the accounts: " + engineMessage(db);
        return false;
    }
    // The caller's texts are written only once a row has been found; on any error they stay as
    // they were.
    for (int i = 0; i < store::kAccountColumnCount; ++i) {
        texts[static_cast<size_t>(i)] = columnText(select.get(), i);
    }
    return true;
}

} // namespace qv::vault
