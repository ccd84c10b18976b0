/*
 * Wraps the engine's C calls that the rest of the store relies on: handles that finalize or close
 * themselves, preparation with exact lengths, quoting, and a transaction guard. Transaction begins
 * in its constructor and commit ends it; the destructor rolls back whatever begun_ still marks as
 * open. runWaiting and the read probe retry a refused lock every 20 ms until waitLimit_ has
 * passed.
 */
#include "store/Sqlite.h"

#include <sqlite3.h>

#include <climits>
#include <thread>

namespace qv::store {

namespace {

constexpr auto kLockRetryPause = std::chrono::milliseconds(20);

bool isBusy(int rc) {
    // The mask drops the extended part of a result code, so for example SQLITE_BUSY_SNAPSHOT (517)
    // counts as SQLITE_BUSY (5).
    return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED;
}

std::string quoted(std::string_view text, char quote) {
    std::string result(1, quote);
    // Each quote inside is doubled: with '"' as the quote, a"b becomes "a""b".
    for (const char c : text) {
        result += c;
        if (c == quote) {
            result += quote;
        }
    }
    result += quote;
    return result;
}

} // namespace

void SqliteCloser::operator()(sqlite3* db) const noexcept {
    sqlite3_close_v2(db);
}

void StatementFinalizer::operator()(sqlite3_stmt* statement) const noexcept {
    sqlite3_finalize(statement);
}

std::string engineMessage(sqlite3* db) {
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    return message ? message : "unknown engine error";
}

StatementPtr prepare(sqlite3* db, std::string_view sql, const char** tail) {
    // The engine takes the length as an int, so a longer text would be cut short; it is refused
    // instead.
    if (sql.size() > INT_MAX) {
        return nullptr;
    }
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, tail);
    // Wrapped before rc is checked, so whatever the engine handed back is finalized on every path.
    // A sql with no statement gives SQLITE_OK and a null handle, so nullptr comes back then too.
    StatementPtr statement(raw);
    return rc == SQLITE_OK ? std::move(statement) : nullptr;
}

StatementPtr prepare(sqlite3* db, std::string_view sql, std::string& error) {
    if (sql.size() > INT_MAX) {
        // Set here because the engine never saw this statement, so engineMessage would describe
        // some earlier failure.
        error = "statement too long";
        return nullptr;
    }
    StatementPtr statement = prepare(db, sql);
    if (!statement) {
        error = engineMessage(db);
    }
    return statement;
}

bool execute(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::string columnText(sqlite3_stmt* statement, int column) {
    const auto* text = sqlite3_column_text(statement, column);
    // The length is asked for after sqlite3_column_text, so it counts the text form just produced
    // and keeps embedded NULs.
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_column_bytes(statement, column)))
                : std::string();
}

std::string quoteName(std::string_view name) {
    return quoted(name, '"');
}

std::string quoteSqlText(std::string_view text) {
    return quoted(text, '\'');
}

Transaction::Transaction(sqlite3* db, Kind kind, std::chrono::milliseconds waitLimit)
    : db_(db), waitLimit_(waitLimit) {
    // A read inside the caller's own transaction adds nothing: begun_ stays false, so commit
    // returns true and the destructor leaves the caller's transaction alone.
    if (kind == Kind::Read && sqlite3_get_autocommit(db) == 0) {
        return;
    }
    const int rc = runWaiting(kind == Kind::Write ? "BEGIN IMMEDIATE" : "BEGIN");
    if (rc != SQLITE_OK) {
        noteFailure(rc);
        return;
    }
    begun_ = true;
    // Without a wait limit, a read stays deferred and takes its lock at its first statement.
    if (kind == Kind::Write || waitLimit_ == std::chrono::milliseconds::zero()) {
        return;
    }
    // A deferred transaction takes no lock until it first reads: read now, waiting as long as
    // allowed, so the state seen is fixed from here on.
    const auto deadline = std::chrono::steady_clock::now() + waitLimit_;
    int step = SQLITE_OK;
    while (true) {
        StatementPtr probe = prepare(db, "SELECT count(*) FROM sqlite_master");
        step = probe ? sqlite3_step(probe.get()) : SQLITE_ERROR;
        // Stops on the first result that is not a lock refusal, or at the deadline; SQLITE_ROW
        // means the shared lock is now held.
        if (!isBusy(step) || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(kLockRetryPause);
    }
    if (step != SQLITE_ROW) {
        noteFailure(step);
        execute(db, "ROLLBACK");
        // Cleared so the destructor does not roll back a second time.
        begun_ = false;
    }
}

Transaction::~Transaction() {
    if (begun_) {
        execute(db_, "ROLLBACK");
    }
}

bool Transaction::commit() {
    if (!begun_) {
        return !failed_;
    }
    const int rc = runWaiting("COMMIT");
    // begun_ stays true, so the destructor rolls the changes back.
    if (rc != SQLITE_OK) {
        error_ = isBusy(rc) ? "the vault is locked by another process" : engineMessage(db_);
        return false;
    }
    begun_ = false;
    return true;
}

// Runs sql until it is not refused for another process's lock, or the wait limit has passed.
int Transaction::runWaiting(const char* sql) {
    const auto deadline = std::chrono::steady_clock::now() + waitLimit_;
    int rc = SQLITE_OK;
    // With a zero wait limit the deadline has already passed after the first try, so sql runs
    // exactly once.
    while (isBusy(rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kLockRetryPause);
    }
    return rc;
}

void Transaction::noteFailure(int rc) {
    failed_ = true;
    error_ = isBusy(rc) ? "the vault is locked by another process" : engineMessage(db_);
}

bool readNumber(sqlite3* db, const std::string& statement, long long& out) {
    StatementPtr prepared = prepare(db, statement);
    // Only the first row is read; a NULL answer still returns true, with out set to 0.
    if (!prepared || sqlite3_step(prepared.get()) != SQLITE_ROW) {
        return false;
    }
    out = sqlite3_column_int64(prepared.get(), 0);
    return true;
}

} // namespace qv::store
