#include "store/TableRead.h"

#include "store/Sqlite.h"
#include "store/VectorState.h"

#include <strings.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

namespace qv::store {

namespace {

// A table whose rowids span fewer than this is read in one go: a second connection costs about
// what reading this many rows does.
constexpr unsigned long long kSplitSpan = 20000;
// Each part's index is given room for the rows its rowids span, up to this many: the halves
// then join without the index being copied, and room never written to takes no memory.
constexpr unsigned long long kMostRoom = 1ULL << 22;

struct Split {
    sqlite3_int64 at = 0; // the first half has the rowids up to this one
    size_t firstRoom = 0;
    size_t secondRoom = 0;
};

size_t roomFor(unsigned long long span) {
    return static_cast<size_t>(std::min(span, kMostRoom));
}

// Where a whole table is cut in two: the middle of its rowids. Nothing when it is read in one
// go: too small, one core, an engine built without threads, or a column that takes the name
// rowid, so that "rowid" in a condition would not mean the row's own.
std::optional<Split> splitPoint(sqlite3* db, const std::string& table, sqlite3_stmt* whole) {
    if (sqlite3_threadsafe() == 0 || std::thread::hardware_concurrency() < 2) {
        return std::nullopt;
    }
    for (int i = 1; i < sqlite3_column_count(whole); ++i) {
        const char* name = sqlite3_column_name(whole, i);
        for (const char* alias : {"rowid", "oid", "_rowid_"}) {
            if (name == nullptr || strcasecmp(name, alias) == 0) {
                return std::nullopt;
            }
        }
    }
    // Each of these is one step down the table's tree.
    long long lowest = 0;
    long long highest = 0;
    if (!readPragma(db, ("select min(rowid) from " + table).c_str(), lowest) ||
        !readPragma(db, ("select max(rowid) from " + table).c_str(), highest)) {
        return std::nullopt;
    }
    const auto span =
        static_cast<unsigned long long>(highest) - static_cast<unsigned long long>(lowest);
    if (highest < lowest || span < kSplitSpan) {
        return std::nullopt;
    }
    Split split;
    split.at = static_cast<sqlite3_int64>(static_cast<unsigned long long>(lowest) + span / 2);
    split.firstRoom = roomFor(span / 2 + 1);
    split.secondRoom = roomFor(span - span / 2);
    return split;
}

// The rows after the split point, read on a connection of its own in another thread.
class SecondHalf {
public:
    // Opens the vault file again, read-only and keyed like db, and starts reading. False when
    // it cannot; the caller then reads those rows itself.
    bool start(sqlite3* db, const VaultReopening& vault, const std::string& table,
               sqlite3_stmt* whole, const Split& split) {
        const char* file = sqlite3_db_filename(db, "main");
        if (file == nullptr || *file == '\0' || vault.use == nullptr) {
            return false;
        }
        const std::string path = file;
        sqlite3* raw = nullptr;
        const int opened = sqlite3_open_v2(path.c_str(), &raw,
                                           SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        db_.reset(raw);
        // The name must still lead to the file db has open, or these would be another file's
        // rows. The key is the one this process derived already, for the salt read through the
        // file's use: opening the file again to read it would drop db's lock.
        const std::optional<CipherSalt> salt = vault.use->salt();
        if (opened != SQLITE_OK || !salt || !vault.use->isAt(path)) {
            return false;
        }
        const bool keyed = vault.vaultKey.valid()
                               ? applyVaultKey(db_.get(), vault.vaultKey)
                               : applyKeyWithSalt(db_.get(), *salt, vault.password, vault.profile);
        if (!keyed || !vault.use->isAt(path)) {
            return false;
        }
        // It reads each page once, in order: a few pages of cache are enough.
        execute(db_.get(), "PRAGMA cache_size = 64");
        statement_ = prepare(db_.get(), "select rowid, * from " + table + " where rowid > ?1");
        if (!statement_ || sqlite3_bind_int64(statement_.get(), 1, split.at) != SQLITE_OK ||
            sqlite3_column_count(statement_.get()) != sqlite3_column_count(whole)) {
            return false;
        }
        for (int i = 0; i < sqlite3_column_count(whole); ++i) {
            const char* mine = sqlite3_column_name(statement_.get(), i);
            const char* theirs = sqlite3_column_name(whole, i);
            if (mine == nullptr || theirs == nullptr || std::string_view(mine) != theirs) {
                return false;
            }
        }
        rows_ = RowStore(static_cast<size_t>(sqlite3_column_count(whole) - 1),
                         RowStore::Chunks::Mapped);
        rows_.reserve(split.secondRoom);
        thread_ = std::jthread([this] {
            clearUpperVectorHalves();
            try {
                code_ = readRows(statement_.get(), 1, rows_);
            } catch (const std::exception&) {
                code_ = SQLITE_NOMEM;
            }
        });
        return true;
    }

    // Waits for the rows; true with them in rows when every one was read.
    bool finish(RowStore& rows) {
        thread_.join();
        if (code_ != SQLITE_DONE) {
            return false;
        }
        rows = std::move(rows_);
        return true;
    }

    ~SecondHalf() {
        if (thread_.joinable()) {
            sqlite3_interrupt(db_.get());
        }
    }

private:
    SqlitePtr db_;
    StatementPtr statement_;
    RowStore rows_;
    int code_ = SQLITE_ERROR;
    // Last, so that it is joined before the statement and the connection go.
    std::jthread thread_;
};

} // namespace

int readRows(sqlite3_stmt* statement, int offset, RowStore& rows) {
    const int columnCount = sqlite3_column_count(statement) - offset;
    std::vector<Value> values(static_cast<size_t>(columnCount));
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const sqlite3_int64 rowid = offset == 1 ? sqlite3_column_int64(statement, 0) : 0;
        for (int i = 0; i < columnCount; ++i) {
            values[static_cast<size_t>(i)] = readValue(statement, i + offset);
        }
        rows.append(rowid, values.data());
    }
    return rc;
}

int readWholeTable(sqlite3* db, const VaultReopening& vault, const std::string& table,
                   sqlite3_stmt* whole, RowStore& rows) {
    const std::optional<Split> split = splitPoint(db, table, whole);
    SecondHalf second;
    if (!split || !second.start(db, vault, table, whole, *split)) {
        return readRows(whole, 1, rows);
    }
    // The caller's transaction holds its shared lock on the file: no writer can commit until it
    // ends, so the other connection reads the very state this one does.
    const StatementPtr first = prepare(db, "select rowid, * from " + table + " where rowid <= ?1");
    if (!first || sqlite3_bind_int64(first.get(), 1, split->at) != SQLITE_OK) {
        return SQLITE_ERROR;
    }
    // With a little more, for rows added later: growing the index of a million rows by one
    // would hold it twice for a moment.
    const size_t room = split->firstRoom + split->secondRoom;
    rows.reserve(room + room / 64 + 64);
    const int rc = readRows(first.get(), 1, rows);
    if (rc != SQLITE_DONE) {
        return rc;
    }
    RowStore after;
    if (second.finish(after)) {
        rows.appendAll(std::move(after));
        return SQLITE_DONE;
    }
    // The other connection could not read them (a writer waiting for the lock, say): read here.
    const StatementPtr rest = prepare(db, "select rowid, * from " + table + " where rowid > ?1");
    if (!rest || sqlite3_bind_int64(rest.get(), 1, split->at) != SQLITE_OK) {
        return SQLITE_ERROR;
    }
    return readRows(rest.get(), 1, rows);
}

} // namespace qv::store
