/*
 * Opens vault files directly with SQLite, keyed as the store keys them, so tests can create,
 * change and query them. Every helper opens its own connection through openOrThrow and closes it
 * on return, so calls share no state. makeProtectedVault records its key in this process, which
 * lets later openOrThrow calls on that file key it. Failures throw std::runtime_error carrying the
 * engine's message or the path.
 */
#include "tests/support/VaultFixture.h"

#include "store/Keys.h"
#include "store/Protection.h"
#include "store/VaultConnection.h"
#include "store/VaultFile.h"

#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qv::test {

namespace {

// A keyed handle on the file, behind the store's back: it opens files the store would refuse
// as no vault, so that tests can make them. A protected vault is keyed as the store keys it,
// with the key this process derived for it already.
store::SqlitePtr openOrThrow(const std::string& path) {
    // A file with a protection salt is keyed with the key already unlocked in this process; a file
    // without one is keyed from the password constant and its path.
    const std::optional<store::CipherSalt> salt = store::protectedSaltOf(path);
    // When no key is unlocked for that salt, keyed ends up false and the open throws.
    const std::optional<store::VaultKey> key = salt ? store::unlockedKey(*salt) : std::nullopt;
    sqlite3* raw = nullptr;
    // Opening read-write without create means a missing file fails instead of becoming an empty
    // database.
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // The handle is wrapped at once, so it is released on the throw path too; SQLite can hand back
    // a handle even when opening fails.
    store::SqlitePtr db(raw);
    const bool keyed = salt ? key && store::applyVaultKey(db.get(), *key)
                            : store::applyKeyForFile(db.get(), path, store::kDatabasePassword);
    if (rc != SQLITE_OK || !keyed) {
        // The handle's own message is used when one exists; otherwise the text for the result code
        // is used.
        throw std::runtime_error("cannot open vault " + path + ": " +
                                 (db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc)));
    }
    // A locked file is waited on for up to 2 s instead of failing at once as busy.
    sqlite3_busy_timeout(db.get(), 2000);
    return db;
}

} // namespace

std::string makeVault(const std::string& dir) {
    const std::string path = dir + "/" + store::kVaultFileName;
    std::string error;
    if (!store::createVault(path, store::kDatabasePassword, error)) {
        throw std::runtime_error("cannot create vault: " + error);
    }
    return path;
}

std::string makeProtectedVault(const std::string& dir, std::string_view password) {
    const std::string path = dir + "/" + store::kVaultFileName;
    std::string error;
    store::VaultKey key;
    if (!store::createProtectedVault(path, store::SecretBytes::copyOf(password), error, &key)) {
        throw std::runtime_error("cannot create protected vault: " + error);
    }
    // Recording the key is what lets openOrThrow's unlockedKey lookup find it for this file later.
    store::rememberUnlockedKey(key);
    return path;
}

void execSql(const std::string& path, const std::string& sql) {
    const store::SqlitePtr db = openOrThrow(path);
    char* message = nullptr;
    // sqlite3_exec runs every statement in the string in turn and stops at the first failure; its
    // message is allocated by the engine and freed here.
    if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : "unknown engine error";
        sqlite3_free(message);
        throw std::runtime_error("statement failed: " + text + " in: " + sql);
    }
}

std::vector<std::vector<std::optional<std::string>>> querySql(const std::string& path,
                                                              const std::string& sql) {
    const store::SqlitePtr db = openOrThrow(path);
    sqlite3_stmt* raw = nullptr;
    const int rc =
        sqlite3_prepare_v2(db.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    store::StatementPtr statement(raw);
    // Input with no statement in it, such as an empty string, prepares with SQLITE_OK but a null
    // statement, and that case is refused as well.
    if (rc != SQLITE_OK || !statement) {
        throw std::runtime_error("query failed: " + std::string(sqlite3_errmsg(db.get())) +
                                 " in: " + sql);
    }
    std::vector<std::vector<std::optional<std::string>>> rows;
    int step = SQLITE_OK;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        auto& row = rows.emplace_back();
        for (int i = 0; i < sqlite3_column_count(statement.get()); ++i) {
            // Only NULL becomes nullopt; every other type is read as text, so the integer 3 comes
            // back as "3".
            if (sqlite3_column_type(statement.get(), i) == SQLITE_NULL) {
                row.emplace_back(std::nullopt);
                continue;
            }
            const auto* text = sqlite3_column_text(statement.get(), i);
            // The byte count is taken after sqlite3_column_text, so it gives that text's length,
            // and embedded NUL bytes are kept.
            const int size = sqlite3_column_bytes(statement.get(), i);
            row.emplace_back(
                std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size)));
        }
    }
    // Any step result other than DONE means the query failed partway; the rows read so far are
    // discarded with the throw.
    if (step != SQLITE_DONE) {
        throw std::runtime_error("query failed: " + std::string(sqlite3_errmsg(db.get())) +
                                 " in: " + sql);
    }
    return rows;
}

std::string fileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    // The whole stream is read as binary, NUL bytes included.
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::string& path, std::string_view bytes) {
    // Truncating means shorter new content leaves no tail of the old file behind.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    // The stream is closed before it is checked, so a failure while flushing is caught too.
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string dumpRows(const std::vector<std::vector<std::optional<std::string>>>& rows) {
    std::string text;
    for (const auto& row : rows) {
        for (const auto& value : row) {
            // Example: rows {{"1", nullopt}} give "1|<NULL>|\n".
            text += value ? *value : std::string("<NULL>");
            text += '|';
        }
        text += '\n';
    }
    return text;
}

} // namespace qv::test
