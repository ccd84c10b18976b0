/*
 * Parses and validates an account number typed on the command line, then reads that account's
 * column texts from a vault. checkAccountNumber uses parseAccountNumber to refuse a bad NUMBER
 * with a usage error before any vault is opened. readAccount is called later, with a vault already
 * opened with its columns. It selects the row whose first column equals the number and copies
 * every column by position into the caller's array.
 */
#include "tools/AccountByNumber.h"

#include "store/Schema.h"

#include "tools/VaultAccess.h"

#include <sqlite3.h>

#include <charconv>
#include <vector>

namespace qv::tool {

std::optional<long long> parseAccountNumber(std::string_view text) {
    long long number = 0;
    const char* end = text.data() + text.size();
    // from_chars would accept a leading '-', so the first character must be a digit. An empty text
    // is refused here too, before from_chars sees an empty range.
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return std::nullopt;
    }
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    // stop != end refuses trailing text such as "12a", the error code refuses values too large for
    // long long, and number < 1 refuses "0"; "007" still parses as 7.
    if (error != std::errc() || stop != end || number < 1) {
        return std::nullopt;
    }
    return number;
}

std::optional<int> checkAccountNumber(const Usage& usage, const std::string& text) {
    // nullopt means the argument passed and the command goes on; a value is the exit code from
    // badUsage.
    if (!parseAccountNumber(text)) {
        return badUsage(usage.command, "NUMBER must be an account number (1 or more)");
    }
    return std::nullopt;
}

bool readAccount(const CommandVault& vault, long long number, AccountTexts& texts,
                 std::string& error) {
    const std::string& path = vault.path;
    const std::vector<std::string>& names = vault.columns;
    // The reading is created before the select and lives until return; if it reports a failure,
    // its message becomes the error and nothing is queried.
    const VaultReading reading(vault.handle(), path);
    if (reading.failed()) {
        error = reading.failure();
        return false;
    }
    // The number column is named by the table itself; quoted, so any name is taken literally.
    store::StatementPtr select =
        selectAccounts(vault.handle(), path, "WHERE " + quoteName(names[0]) + " = ?1", error);
    if (!select) {
        return false;
    }
    // The number is bound as a 64-bit parameter to ?1, so it never becomes part of the SQL text.
    sqlite3_bind_int64(select.get(), 1, number);
    const int rc = sqlite3_step(select.get());
    // A first step of DONE means no row matched: a missing account, told apart from any other
    // non-ROW code, which is an engine failure.
    if (rc == SQLITE_DONE) {
        error = path + ": no account numbered " + std::to_string(number);
        return false;
    }
    if (rc != SQLITE_ROW) {
        error = path + ": cannot read the accounts: " + engineMessage(vault.handle());
        return false;
    }
    // Only the first matching row is read, and its columns are copied by position, as the select
    // returns them.
    for (int i = 0; i < store::kAccountColumnCount; ++i) {
        texts[static_cast<size_t>(i)] = columnText(select.get(), i);
    }
    return true;
}

} // namespace qv::tool
