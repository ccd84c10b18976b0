#include "store/VaultFile.h"

#include "store/Keys.h"
#include "store/Schema.h"
#include "store/Sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>

namespace qv::store {

namespace {

// Removes what a failed creation left behind; the path was created by us moments before.
void removeCreated(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path + "-journal", ignored);
    std::filesystem::remove(path, ignored);
}

// Adds the one row of 密码; the text is bound, never copied into the statement.
bool insertMaster(sqlite3* db, std::string_view master) {
    StatementPtr insert = prepare(db, std::string("INSERT INTO ") + kMasterTable + " (" +
                                          kMasterColumn + ") VALUES (?1)");
    return insert && master.size() <= INT_MAX &&
           sqlite3_bind_text(insert.get(), 1, master.data(), static_cast<int>(master.size()),
                             SQLITE_STATIC) == SQLITE_OK &&
           sqlite3_step(insert.get()) == SQLITE_DONE;
}

} // namespace

bool applyDurability(sqlite3* db) {
    // A commit is the unlinking of the journal. Unless the directory is synced after it, a
    // power loss soon after can bring the journal back, and the next open then rolls a change
    // that was reported saved out of the file.
    return execute(db, "PRAGMA synchronous = EXTRA");
}

bool createVault(const std::string& path, const std::string& password, std::string& error) {
    error.clear();
    if (password.empty()) {
        error = "a vault needs a non-empty password";
        return false;
    }
    return createVaultKeyedBy(
        path, [&](sqlite3* db) { return applyKey(db, password); }, {}, error);
}

bool createVaultKeyedBy(const std::string& path, const std::function<bool(sqlite3*)>& keyFile,
                        std::string_view master, std::string& error) {
    error.clear();
    if (path.empty() || path.find('\0') != std::string::npos) {
        error = "invalid vault path";
        return false;
    }
    if (cipherVersion().empty()) {
        error = "the linked SQLite library does not encrypt (SQLCipher missing)";
        return false;
    }
    std::error_code statusError;
    if (std::filesystem::symlink_status(path, statusError).type() !=
        std::filesystem::file_type::not_found) {
        error = path + " already exists; refusing to overwrite it";
        return false;
    }
    // Claim the name exclusively first: the engine would happily open a file that appeared in
    // the meantime, and this tool must never write into someone else's file. The file is its
    // owner's alone from its first moment, and the engine gives its journal the same mode.
    const int claim = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (claim < 0) {
        const int code = errno;
        error = code == EEXIST
                    ? path + " already exists; refusing to overwrite it"
                    : "cannot create " + path + ": " + std::generic_category().message(code);
        return false;
    }
    ::close(claim);

    bool created = false;
    {
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        SqlitePtr db(raw);
        if (rc != SQLITE_OK) {
            error = "cannot create " + path + ": " +
                    (db ? engineMessage(db.get()) : std::string(sqlite3_errstr(rc)));
        } else if (!keyFile(db.get()) || !applyDurability(db.get())) {
            error = "cannot encrypt " + path + ": " + engineMessage(db.get());
        } else if (!execute(db.get(), createTablesStatement())) {
            error = "cannot create the tables in " + path + ": " + engineMessage(db.get());
        } else if (!master.empty() && !insertMaster(db.get(), master)) {
            error = "cannot store the master password in " + path + ": " + engineMessage(db.get());
        } else {
            created = true;
        }
        // Closing here rolls back an unfinished schema transaction before the file is removed.
    }
    if (!created) {
        removeCreated(path);
    }
    return created;
}

} // namespace qv::store
