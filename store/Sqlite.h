// The engine's C API as the whole program uses it: owning handles, statement preparation, the
// engine's own message, quoting of names and texts, and a transaction that rolls back unless it
// is committed. The store and the vault tool both work through these and nothing else of their
// own.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace qv::store {

// Owning handles for the engine's objects, so no path can leak a connection or a statement.
struct SqliteCloser {
    void operator()(sqlite3* db) const noexcept;
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const noexcept;
};
using SqlitePtr = std::unique_ptr<sqlite3, SqliteCloser>;
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// The engine's text for the last failure on db ("unknown engine error" without a handle).
std::string engineMessage(sqlite3* db);

// The first statement of sql, prepared with its exact length so embedded NULs are kept; tail,
// when given, receives where the next statement begins. nullptr on failure (engineMessage says
// why) or when sql holds no statement.
StatementPtr prepare(sqlite3* db, std::string_view sql, const char** tail = nullptr);
// The same, with the reason for a failure in error.
StatementPtr prepare(sqlite3* db, std::string_view sql, std::string& error);

// Runs sql, which returns no rows. False when the engine refuses it (engineMessage says why).
bool execute(sqlite3* db, const char* sql);
// The whole number a one-value statement (a pragma, an aggregate such as max(rowid)) answers;
// false when it answers none.
bool readNumber(sqlite3* db, const std::string& statement, long long& out);

// A column of the current row as the windows read it: NULL is the empty text.
std::string columnText(sqlite3_stmt* statement, int column);

// A name as an SQL identifier: wrapped in double quotes, each double quote inside doubled, so any
// table or column name is taken literally.
std::string quoteName(std::string_view name);
// A text as an SQL string literal: wrapped in single quotes, each quote inside doubled.
std::string quoteSqlText(std::string_view text);

// A transaction that rolls back unless committed. A write takes the write lock at once (BEGIN
// IMMEDIATE) and reaches the file whole or not at all. A read takes one state of the file; inside
// a transaction the caller began it adds nothing.
//
// Another process's lock is waited for as long as the connection's busy timeout; a wait limit
// beyond that retries until it has passed, and then also makes a read take its shared lock at
// once, so the waiting is done here and not by the first statement inside.
class Transaction {
public:
    enum class Kind { Read, Write };

    Transaction(sqlite3* db, Kind kind,
                std::chrono::milliseconds waitLimit = std::chrono::milliseconds::zero());
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // The transaction could not begin; error() says why.
    bool failed() const { return failed_; }
    // One line: "the vault is locked by another process" or the engine's message.
    const std::string& error() const { return error_; }
    // False, with error() set, when the changes could not be committed; they are then rolled
    // back when the guard ends.
    bool commit();

private:
    int runWaiting(const char* sql);
    void noteFailure(int rc);

    sqlite3* db_;
    std::chrono::milliseconds waitLimit_;
    bool begun_ = false;
    bool failed_ = false;
    std::string error_;
};

} // namespace qv::store
