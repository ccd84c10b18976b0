#include "vault/Find.h"

#include "store/Statements.h"
#include "vault/VaultAccess.h"

#include <sqlite3.h>

#include <string_view>
#include <utility>

namespace qv::vault {

bool findAccounts(const std::string& path, const std::string& text, const FindOptions& options,
                  std::vector<FoundAccount>& found, std::string& error, const Feedback& feedback) {
    found.clear();
    store::VaultConnection vault;
    if (!openVault(path, vault, error, feedback)) {
        return false;
    }
    const auto reading = beginCheckedReading(vault.handle(), path, error);
    if (!reading) {
        return false;
    }
    // The window's statement, sent as is, so the engine matches exactly as for the window. It
    // runs on the connection itself: walking a record set costs time per row in proportion to
    // its size.
    store::StatementPtr search = prepare(vault.handle(), store::searchStatement(text), error);
    if (!search) {
        error = path + ": the search failed: " + error;
        return false;
    }
    if (sqlite3_column_count(search.get()) < store::kAccountColumnCount) {
        error = path + ": not a vault: its account table has too few columns";
        return false;
    }
    // NULL reads as the empty text, as in the window.
    const auto field = [&](int column) {
        const auto* value = sqlite3_column_text(search.get(), column);
        const auto size = static_cast<size_t>(sqlite3_column_bytes(search.get(), column));
        return value ? std::string(reinterpret_cast<const char*>(value), size) : std::string();
    };
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(search.get())) == SQLITE_ROW) {
        // By position, as the account manager reads them.
        FoundAccount account;
        account.number = field(store::kNumberColumn);
        account.site = field(store::kSiteColumn);
        account.account = field(store::kAccountNameColumn);
        account.address = field(store::kUrlColumn);
        if (options.withPasswords) {
            account.password = field(store::kPasswordColumn);
        }
        found.push_back(std::move(account));
    }
    if (rc != SQLITE_DONE) {
        error = path + ": the search failed: " + engineMessage(vault.handle());
        found.clear();
        return false;
    }
    return true;
}

} // namespace qv::vault
