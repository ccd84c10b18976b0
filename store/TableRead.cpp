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
    if (!readNumber(db, "select min(rowid) from " + table, lowest) ||
        !readNumber(db, "select max(rowid) from " + table, highest)) {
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
        statement_ =
            prepare(db_.get(), "select rowid, * from " + table + " not indexed where rowid > ?1");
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

// Steps like readRows; with last given, stops at the first row whose rowid is past it and puts
// that rowid in next (SQLITE_DONE then too).
int readRowsUntil(sqlite3_stmt* statement, int offset, RowStore& rows,
                  std::optional<sqlite3_int64> last, std::optional<sqlite3_int64>& next) {
    const int columnCount = sqlite3_column_count(statement) - offset;
    std::vector<Value> values(static_cast<size_t>(columnCount));
    next.reset();
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const sqlite3_int64 rowid = offset == 1 ? sqlite3_column_int64(statement, 0) : 0;
        if (last && rowid > *last) {
            next = rowid;
            return SQLITE_DONE;
        }
        for (int i = 0; i < columnCount; ++i) {
            values[static_cast<size_t>(i)] = readValue(statement, i + offset);
        }
        rows.append(rowid, values.data());
    }
    return rc;
}

std::string notWhole(const std::string& table) {
    return std::string(sqlite3_errstr(SQLITE_CORRUPT)) + ": table " + table +
           " does not read whole (qvault check tells more)";
}

// Rows looked up by rowid: all of a result up to this many, an even sample of a larger one. Each
// lookup of a row whose page is no longer cached decrypts that page again (about 10 µs).
constexpr size_t kLookups = 256;

} // namespace

int readRows(sqlite3_stmt* statement, int offset, RowStore& rows) {
    std::optional<sqlite3_int64> next;
    return readRowsUntil(statement, offset, rows, std::nullopt, next);
}

int checkRowsWhole(sqlite3* db, const std::string& table, const RowStore& rows, bool wholeTable,
                   std::string& damage) {
    if (wholeTable && !rows.inRowidOrder()) {
        damage = notWhole(table);
        return SQLITE_CORRUPT;
    }
    if (rows.size() == 0) {
        return SQLITE_DONE;
    }
    const StatementPtr lookup = prepare(db, "select 1 from " + table + " where rowid = ?1");
    if (!lookup) {
        return sqlite3_errcode(db);
    }
    const size_t count = std::min(rows.size(), kLookups);
    for (size_t i = 0; i < count; ++i) {
        // The first and the last row, and evenly between.
        const size_t row = count == rows.size() ? i : i * (rows.size() - 1) / (count - 1);
        sqlite3_reset(lookup.get());
        if (sqlite3_bind_int64(lookup.get(), 1, rows.rowid(row)) != SQLITE_OK) {
            return sqlite3_errcode(db);
        }
        const int rc = sqlite3_step(lookup.get());
        if (rc == SQLITE_DONE) {
            damage = notWhole(table);
            return SQLITE_CORRUPT;
        }
        if (rc != SQLITE_ROW) {
            return rc;
        }
    }
    return SQLITE_DONE;
}

int readWholeTable(sqlite3* db, const VaultReopening& vault, const std::string& table,
                   sqlite3_stmt* whole, RowStore& rows, std::string& damage) {
    const std::optional<Split> split = splitPoint(db, table, whole);
    SecondHalf second;
    if (!split || !second.start(db, vault, table, whole, *split)) {
        return readRows(whole, 1, rows);
    }
    // The caller's transaction holds its shared lock on the file: no writer can commit until it
    // ends, so the other connection reads the very state this one does. This one walks the
    // table from its start past the split, so that it sees where the other one must begin.
    const StatementPtr first = prepare(db, "select rowid, * from " + table + " not indexed");
    if (!first) {
        return SQLITE_ERROR;
    }
    // With a little more, for rows added later: growing the index of a million rows by one
    // would hold it twice for a moment.
    const size_t room = split->firstRoom + split->secondRoom;
    rows.reserve(room + room / 64 + 64);
    std::optional<sqlite3_int64> next;
    const int rc = readRowsUntil(first.get(), 1, rows, split->at, next);
    if (rc != SQLITE_DONE) {
        return rc;
    }
    // The second half is found through the tree's keys, the first walked along its leaves; in
    // a sound table both lead to the same row.
    const auto meets = [&](const RowStore& part, size_t start) {
        const bool begins = part.size() > start;
        if (begins != next.has_value() || (begins && part.rowid(start) != *next)) {
            damage = notWhole(table);
            return false;
        }
        return true;
    };
    RowStore after;
    if (second.finish(after)) {
        if (!meets(after, 0)) {
            return SQLITE_CORRUPT;
        }
        rows.appendAll(std::move(after));
        return SQLITE_DONE;
    }
    // The other connection could not read them (a writer waiting for the lock, say): read here.
    const StatementPtr rest =
        prepare(db, "select rowid, * from " + table + " not indexed where rowid > ?1");
    if (!rest || sqlite3_bind_int64(rest.get(), 1, split->at) != SQLITE_OK) {
        return SQLITE_ERROR;
    }
    const size_t start = rows.size();
    const int restRc = readRows(rest.get(), 1, rows);
    return restRc == SQLITE_DONE && !meets(rows, start) ? SQLITE_CORRUPT : restRc;
}

} // namespace qv::store
