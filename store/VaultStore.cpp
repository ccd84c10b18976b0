#include "store/VaultStore.h"

#include "store/SqlText.h"
#include "store/Sqlite.h"
#include "store/VaultFile.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <utility>

namespace qv::store {

namespace {

constexpr std::string_view kProviderPrefix = "Provider=Microsoft.Jet.OLEDB.4.0; Data Source=";
constexpr std::string_view kPasswordMarker = ";Jet OLEDB:Database Password=";
constexpr int kBusyTimeoutMs = 2000;

ErrorReporter& reporterSlot() {
    static ErrorReporter reporter;
    return reporter;
}

// The reporter may run a nested event loop; the caller has already put itself into its final
// state, and a copy keeps the callable alive even if a new reporter is installed meanwhile.
void report(const std::string& message) {
    const ErrorReporter reporter = reporterSlot();
    if (reporter) {
        reporter(message);
    }
}

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Column and keyword names compare as the engine compares identifiers: ASCII letters ignore
// case, every other byte must match.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiLower(x) == asciiLower(y);
           });
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// One value as the engine or a record holds it. Text and blob bytes are viewed, not owned: the
// view is valid as long as the statement row or the record it was read from.
struct Value {
    enum class Kind : unsigned char { Null, Integer, Real, Text, Blob };
    Kind kind = Kind::Null;
    sqlite3_int64 integer = 0;
    double real = 0;
    std::string_view bytes; // text or blob
};

// A value that outlives its statement row.
struct OwnedValue {
    Value::Kind kind = Value::Kind::Null;
    sqlite3_int64 integer = 0;
    double real = 0;
    std::string bytes;

    Value view() const { return Value{kind, integer, real, bytes}; }
};

// Valid until the statement steps again.
Value readValue(sqlite3_stmt* statement, int column) {
    Value value;
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        value.kind = Value::Kind::Integer;
        value.integer = sqlite3_column_int64(statement, column);
        break;
    case SQLITE_FLOAT:
        value.kind = Value::Kind::Real;
        value.real = sqlite3_column_double(statement, column);
        break;
    case SQLITE_TEXT: {
        value.kind = Value::Kind::Text;
        const auto* text = sqlite3_column_text(statement, column);
        const int size = sqlite3_column_bytes(statement, column);
        if (text != nullptr) {
            value.bytes = {reinterpret_cast<const char*>(text), static_cast<size_t>(size)};
        }
        break;
    }
    case SQLITE_BLOB: {
        value.kind = Value::Kind::Blob;
        const void* blob = sqlite3_column_blob(statement, column);
        const int size = sqlite3_column_bytes(statement, column);
        if (blob != nullptr) {
            value.bytes = {static_cast<const char*>(blob), static_cast<size_t>(size)};
        }
        break;
    }
    default:
        break;
    }
    return value;
}

std::string toText(const Value& value) {
    switch (value.kind) {
    case Value::Kind::Null:
        return {};
    case Value::Kind::Integer:
        return std::to_string(static_cast<long long>(value.integer));
    case Value::Kind::Real: {
        const int size = std::snprintf(nullptr, 0, "%.8f", value.real);
        if (size <= 0) {
            return {};
        }
        std::string text(static_cast<size_t>(size) + 1, '\0');
        std::snprintf(text.data(), text.size(), "%.8f", value.real);
        text.resize(static_cast<size_t>(size));
        return text;
    }
    case Value::Kind::Text:
        return std::string(value.bytes);
    case Value::Kind::Blob:
        return "[BLOB]";
    }
    return {};
}

// Binds with explicit lengths so embedded NULs and any UTF-8 survive unchanged.
bool bindValue(sqlite3_stmt* statement, int index, const Value& value) {
    if (value.bytes.size() > INT_MAX) {
        return false;
    }
    const int size = static_cast<int>(value.bytes.size());
    // A null pointer would bind NULL, not an empty text.
    const char* bytes = value.bytes.data() ? value.bytes.data() : "";
    switch (value.kind) {
    case Value::Kind::Null:
        return sqlite3_bind_null(statement, index) == SQLITE_OK;
    case Value::Kind::Integer:
        return sqlite3_bind_int64(statement, index, value.integer) == SQLITE_OK;
    case Value::Kind::Real:
        return sqlite3_bind_double(statement, index, value.real) == SQLITE_OK;
    case Value::Kind::Text:
        return sqlite3_bind_text(statement, index, bytes, size, SQLITE_TRANSIENT) == SQLITE_OK;
    case Value::Kind::Blob:
        return size == 0 ? sqlite3_bind_zeroblob(statement, index, 0) == SQLITE_OK
                         : sqlite3_bind_blob(statement, index, bytes, size, SQLITE_TRANSIENT) ==
                               SQLITE_OK;
    }
    return false;
}

// The rows of a result, packed: the values of a row lie back to back in one block of a large
// chunk, numbers as their 8 raw bytes. 100,000 rows then cost a few dozen allocations instead of
// a million and about the size of their texts, and reading a value copies nothing.
class RowStore {
public:
    explicit RowStore(size_t columns = 0) : columns_(columns) {}
    RowStore(RowStore&&) = default;
    RowStore& operator=(RowStore&&) = default;

    size_t size() const { return rowids_.size(); }
    sqlite3_int64 rowid(size_t row) const { return rowids_[row]; }

    // Keeps every text of the rows alive and unchanged: a change packs new values into new
    // blocks and never writes over old ones.
    std::shared_ptr<const void> storage() const { return chunks_; }

    bool inRowidOrder() const { return std::is_sorted(rowids_.begin(), rowids_.end()); }
    // The row holding rowid in a store kept in rowid order, or where it would go.
    size_t lowerBound(sqlite3_int64 rowid) const {
        return static_cast<size_t>(std::lower_bound(rowids_.begin(), rowids_.end(), rowid) -
                                   rowids_.begin());
    }

    // A row put in at index row, the rows from there on moving one down.
    void insert(size_t row, sqlite3_int64 rowid, const Value* values) {
        const auto first = static_cast<std::ptrdiff_t>(row * columns_);
        rowids_.insert(rowids_.begin() + static_cast<std::ptrdiff_t>(row), rowid);
        starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(row), nullptr);
        sizes_.insert(sizes_.begin() + first, columns_, 0);
        kinds_.insert(kinds_.begin() + first, columns_, Value::Kind::Null);
        starts_[row] = pack(values, row);
    }

    Value value(size_t row, size_t column) const {
        const size_t first = row * columns_;
        const char* at = starts_[row];
        for (size_t c = 0; c < column; ++c) {
            at += sizes_[first + c];
        }
        Value value;
        value.kind = kinds_[first + column];
        switch (value.kind) {
        case Value::Kind::Integer:
            std::memcpy(&value.integer, at, sizeof value.integer);
            break;
        case Value::Kind::Real:
            std::memcpy(&value.real, at, sizeof value.real);
            break;
        case Value::Kind::Text:
        case Value::Kind::Blob:
            value.bytes = {at ? at : "", sizes_[first + column]};
            break;
        case Value::Kind::Null:
            break;
        }
        return value;
    }

    // values holds one value per column.
    void append(sqlite3_int64 rowid, const Value* values) {
        if (rowids_.size() == rowids_.capacity()) {
            // Half again rather than twice as much room: the row index of a large result is
            // megabytes, and doubling would leave up to as much again unused.
            const size_t rows = rowids_.size() + rowids_.size() / 2 + 1024;
            rowids_.reserve(rows);
            starts_.reserve(rows);
            sizes_.reserve(rows * columns_);
            kinds_.reserve(rows * columns_);
        }
        rowids_.push_back(rowid);
        sizes_.resize(sizes_.size() + columns_);
        kinds_.resize(kinds_.size() + columns_);
        starts_.push_back(pack(values, size() - 1));
    }

    // The old values stay in their chunk, unused, until the result is closed.
    void replace(size_t row, sqlite3_int64 rowid, const Value* values) {
        rowids_[row] = rowid;
        starts_[row] = pack(values, row);
    }

    void erase(size_t row) {
        const auto first = static_cast<std::ptrdiff_t>(row * columns_);
        const auto columns = static_cast<std::ptrdiff_t>(columns_);
        rowids_.erase(rowids_.begin() + static_cast<std::ptrdiff_t>(row));
        starts_.erase(starts_.begin() + static_cast<std::ptrdiff_t>(row));
        sizes_.erase(sizes_.begin() + first, sizes_.begin() + first + columns);
        kinds_.erase(kinds_.begin() + first, kinds_.begin() + first + columns);
    }

private:
    static constexpr size_t kChunkSize = size_t(1) << 20;

    static size_t storedSize(const Value& value) {
        switch (value.kind) {
        case Value::Kind::Integer:
        case Value::Kind::Real:
            return 8;
        case Value::Kind::Text:
        case Value::Kind::Blob:
            return value.bytes.size();
        case Value::Kind::Null:
            break;
        }
        return 0;
    }

    // Copies the values into a new block and records their sizes and kinds for the row.
    const char* pack(const Value* values, size_t row) {
        const size_t first = row * columns_;
        size_t total = 0;
        for (size_t c = 0; c < columns_; ++c) {
            const size_t size = storedSize(values[c]);
            // The engine never hands out more than 2^31 bytes, so a size fits 32 bits.
            sizes_[first + c] = static_cast<std::uint32_t>(size);
            kinds_[first + c] = values[c].kind;
            total += size;
        }
        char* block = allocate(total);
        char* at = block;
        for (size_t c = 0; c < columns_; ++c) {
            const Value& value = values[c];
            switch (value.kind) {
            case Value::Kind::Integer:
                std::memcpy(at, &value.integer, 8);
                at += 8;
                break;
            case Value::Kind::Real:
                std::memcpy(at, &value.real, 8);
                at += 8;
                break;
            case Value::Kind::Text:
            case Value::Kind::Blob:
                if (!value.bytes.empty()) {
                    std::memcpy(at, value.bytes.data(), value.bytes.size());
                    at += value.bytes.size();
                }
                break;
            case Value::Kind::Null:
                break;
            }
        }
        return block;
    }

    char* allocate(size_t size) {
        if (size == 0) {
            return nullptr;
        }
        // A block bigger than half a chunk gets a chunk of its own, so the current one's rest
        // is not wasted.
        if (size > kChunkSize / 2) {
            chunks_->push_back(std::make_unique_for_overwrite<char[]>(size));
            return chunks_->back().get();
        }
        if (size > free_) {
            chunks_->push_back(std::make_unique_for_overwrite<char[]>(kChunkSize));
            next_ = chunks_->back().get();
            free_ = kChunkSize;
        }
        char* block = next_;
        next_ += size;
        free_ -= size;
        return block;
    }

    size_t columns_;
    std::vector<sqlite3_int64> rowids_;
    std::vector<const char*> starts_;
    // Row by row, columns_ entries per row.
    std::vector<std::uint32_t> sizes_;
    std::vector<Value::Kind> kinds_;
    // Shared with whoever shows the texts (the grid), so they outlive the result if need be.
    using Chunks = std::vector<std::unique_ptr<char[]>>;
    std::shared_ptr<Chunks> chunks_ = std::make_shared<Chunks>();
    char* next_ = nullptr;
    size_t free_ = 0;
};

// A whole row that outlives its statement.
struct OwnedRow {
    sqlite3_int64 rowid = 0;
    std::vector<OwnedValue> values;

    std::vector<Value> views() const {
        std::vector<Value> result;
        result.reserve(values.size());
        for (const OwnedValue& value : values) {
            result.push_back(value.view());
        }
        return result;
    }
};

Value textValue(const std::optional<std::string>& text) {
    Value value;
    if (text) {
        value.kind = Value::Kind::Text;
        value.bytes = *text;
    }
    return value;
}

// Only whitespace and semicolons may follow the one statement that is run.
bool onlySeparatorsLeft(const char* tail, const char* end) {
    return std::all_of(tail, end, [](char c) { return isSpace(c) || c == ';'; });
}

// "select * from <table> [rest]": the table as written and everything after it.
struct SelectStar {
    std::string table;
    std::string rest;
};

std::optional<SelectStar> matchSelectStar(std::string_view sql) {
    size_t at = 0;
    const auto skipSpaces = [&] {
        while (at < sql.size() && isSpace(sql[at])) {
            ++at;
        }
    };
    const auto keyword = [&](std::string_view word) {
        if (sql.size() - at < word.size() || !sameName(sql.substr(at, word.size()), word)) {
            return false;
        }
        at += word.size();
        return true;
    };
    skipSpaces();
    if (!keyword("select")) {
        return std::nullopt;
    }
    skipSpaces();
    if (!keyword("*")) {
        return std::nullopt;
    }
    skipSpaces();
    if (!keyword("from") || at >= sql.size() || !isSpace(sql[at])) {
        return std::nullopt;
    }
    skipSpaces();
    const size_t start = at;
    if (at < sql.size() && (sql[at] == '"' || sql[at] == '`' || sql[at] == '[')) {
        const char close = sql[at] == '[' ? ']' : sql[at];
        ++at;
        for (;;) {
            if (at >= sql.size()) {
                return std::nullopt;
            }
            if (sql[at] == close) {
                // A doubled quote stands for one quote inside the name.
                if (close != ']' && at + 1 < sql.size() && sql[at + 1] == close) {
                    at += 2;
                    continue;
                }
                ++at;
                break;
            }
            ++at;
        }
    } else {
        while (at < sql.size()) {
            const auto c = static_cast<unsigned char>(sql[at]);
            if (c < 0x80 && !std::isalnum(c) && c != '_' && c != '$') {
                break;
            }
            ++at;
        }
    }
    if (at == start) {
        return std::nullopt;
    }
    return SelectStar{std::string(sql.substr(start, at - start)), std::string(sql.substr(at))};
}

struct TableColumn {
    std::string name;
    bool rowidAlias = false;
};

// The table's columns in order, from the engine's own description of it; nothing when its rows
// cannot be written back. False when the description cannot be read (another program's lock):
// the engine's error text then says why.
bool tableColumns(sqlite3* db, const std::string& table,
                  std::optional<std::vector<TableColumn>>& out) {
    out.reset();
    StatementPtr info = prepare(db, "PRAGMA table_info(" + table + ")");
    if (!info) {
        return false;
    }
    std::vector<TableColumn> columns;
    int primaryKeys = 0;
    int integerKey = -1;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(info.get())) == SQLITE_ROW) {
        const auto* name = sqlite3_column_text(info.get(), 1);
        const auto* type = sqlite3_column_text(info.get(), 2);
        TableColumn column;
        column.name = name ? reinterpret_cast<const char*>(name) : "";
        if (sqlite3_column_int(info.get(), 5) > 0) {
            ++primaryKeys;
            if (type && sameName(reinterpret_cast<const char*>(type), "INTEGER")) {
                integerKey = static_cast<int>(columns.size());
            }
        }
        // A column that shadows the rowid would make the row addressing ambiguous.
        if (sameName(column.name, "rowid") || sameName(column.name, "oid") ||
            sameName(column.name, "_rowid_")) {
            return true;
        }
        columns.push_back(std::move(column));
    }
    if (rc != SQLITE_DONE) {
        return false;
    }
    if (columns.empty()) {
        return true;
    }
    // A single INTEGER PRIMARY KEY column is the rowid itself: the engine assigns it.
    if (primaryKeys == 1 && integerKey >= 0) {
        columns[static_cast<size_t>(integerKey)].rowidAlias = true;
    }
    out = std::move(columns);
    return true;
}

enum class Pending { None, Edit, Add };

} // namespace

void setErrorReporter(ErrorReporter reporter) {
    reporterSlot() = std::move(reporter);
}

// ---------------------------------------------------------------------------------------------
// VaultConnection

namespace {

// A row this connection wrote itself, in the order of the writes: a whole-table result read
// before can be brought up to date from these rows alone, instead of reading the table again.
struct OwnChange {
    std::string table;
    sqlite3_int64 rowid = 0;
    bool deleted = false;
    int changesAfter = 0; // the connection's count of changed rows right after this one
};
using OwnChanges = std::vector<OwnChange>;

bool readPragma(sqlite3* db, const char* pragma, long long& out) {
    StatementPtr statement = prepare(db, pragma);
    if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) {
        return false;
    }
    out = sqlite3_column_int64(statement.get(), 0);
    return true;
}

} // namespace

struct VaultConnection::Handle {
    // Declared first, so it is released after the engine has closed the file.
    std::shared_ptr<VaultFileUse> use;
    std::shared_ptr<sqlite3> db;
    // What the file opened with, for a copy that must be written alike.
    CipherProfile profile;
    std::string key;
    std::shared_ptr<OwnChanges> ownChanges = std::make_shared<OwnChanges>();
};

VaultConnection::VaultConnection() = default;
VaultConnection::~VaultConnection() = default;

std::string VaultConnection::buildConnectionString(const std::string& path,
                                                   const std::string& password) {
    std::string text(kProviderPrefix);
    text += path;
    if (!password.empty()) {
        text += kPasswordMarker;
        text += password;
        text += ';';
    }
    return text;
}

std::pair<std::string, std::string>
VaultConnection::parseConnectionString(const std::string& text) {
    const std::string_view whole(text);
    if (!whole.starts_with(kProviderPrefix)) {
        return {};
    }
    const std::string_view rest = whole.substr(kProviderPrefix.size());
    // The first marker ends the path, so a path may hold ';' and a password may hold anything.
    const size_t marker = rest.find(kPasswordMarker);
    if (marker != std::string_view::npos && rest.ends_with(';')) {
        const size_t passwordStart = marker + kPasswordMarker.size();
        if (passwordStart <= rest.size() - 1) {
            return {std::string(rest.substr(0, marker)),
                    std::string(rest.substr(passwordStart, rest.size() - 1 - passwordStart))};
        }
    }
    return {std::string(rest), std::string()};
}

bool VaultConnection::connect(const std::string& path, const std::string& password) {
    connectionString_ = buildConnectionString(path, password);
    db_.reset();
    lastError_.clear();

    auto [source, key] = parseConnectionString(connectionString_);
    // The engine gives "" and ":memory:" a private new database, which would pass for an empty
    // vault; neither names a file, and nothing here may create one.
    if (source.empty() || source.find('\0') != std::string::npos) {
        lastError_ = "unable to open database file";
        return false;
    }
    if (source == ":memory:" || source.starts_with("file:")) {
        source = "./" + source;
    }

    std::shared_ptr<VaultFileUse> use = VaultFileUse::acquire(source, lastError_);
    if (!lastError_.empty()) {
        return false;
    }

    // A vault made with other cipher settings than ours fails to decrypt with ours; only then
    // are the others tried, so our own vault still costs one key derivation.
    const std::vector<CipherProfile>& profiles =
        key.empty() ? std::vector<CipherProfile>{kVaultProfile} : cipherProfiles();
    for (const CipherProfile& profile : profiles) {
        SqlitePtr db;
        const int rc = open(source, key, profile, db);
        if (rc == SQLITE_OK) {
            std::string problem;
            if (!checkVaultSchema(db.get(), problem)) {
                lastError_ = problem;
                return false;
            }
            // Only a file that proved to be a vault is changed, never a stranger's file.
            if (use) {
                use->restrictToOwner();
            }
            db_ = std::make_unique<Handle>(
                Handle{std::move(use), std::shared_ptr<sqlite3>(std::move(db)), profile, key});
            lastError_.clear();
            return true;
        }
        // Anything but a page that does not decrypt (a lock, a missing file) is the answer.
        if (rc != SQLITE_NOTADB) {
            return false;
        }
    }
    // The old program's Jet file is refused like any other, with the way to bring it over.
    if (accessFormat(source) == AccessFormat::Jet) {
        lastError_ += "\n\n";
        lastError_ += kLegacyVaultHint;
    }
    return false;
}

int VaultConnection::open(const std::string& source, const std::string& key,
                          const CipherProfile& profile, SqlitePtr& out) {
    sqlite3* raw = nullptr;
    // Each connection is used by one thread only, so it goes without the engine's connection
    // mutex, which otherwise is taken and released around every value a query reads.
    const int rc =
        sqlite3_open_v2(source.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    SqlitePtr db(raw);
    if (rc != SQLITE_OK) {
        lastError_ = db ? engineMessage(db.get()) : std::string(sqlite3_errstr(rc));
        return rc;
    }
    // An empty password means a file without encryption, as the string then names no password.
    if (!key.empty() && !applyKeyForFile(db.get(), source, key, profile)) {
        lastError_ = cipherVersion().empty()
                         ? "the linked SQLite library does not encrypt (SQLCipher missing)"
                         : engineMessage(db.get());
        return SQLITE_ERROR;
    }
    // Another process's write lock is waited for, but never forever.
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    // The engine's LIKE refuses a pattern over 50,000 bytes, so a long search would fail.
    if (!registerLike(db.get())) {
        lastError_ = engineMessage(db.get());
        return SQLITE_ERROR;
    }
    // The key is only checked when a page is read: read the schema to prove it.
    StatementPtr probe = prepare(db.get(), "select count(*) from sqlite_master");
    if (!probe || sqlite3_step(probe.get()) != SQLITE_ROW) {
        lastError_ = engineMessage(db.get());
        const int code = sqlite3_errcode(db.get());
        return code == SQLITE_OK ? SQLITE_ERROR : code;
    }
    probe.reset();
    if (!applyDurability(db.get())) {
        lastError_ = engineMessage(db.get());
        return SQLITE_ERROR;
    }
    out = std::move(db);
    return SQLITE_OK;
}

bool VaultConnection::keyAlike(sqlite3* db) const {
    return db_ != nullptr && applyKey(db, db_->key, db_->profile) && applyDurability(db);
}

bool VaultConnection::disconnect() {
    db_.reset();
    return true;
}

bool VaultConnection::isOpen() const {
    return db_ != nullptr;
}

sqlite3* VaultConnection::handle() const {
    return db_ ? db_->db.get() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// VaultRecordSet

namespace {

// What reading a statement yields.
struct LoadedRows {
    std::vector<std::string> names;
    // Set only when rows can be written back: the table as the statement named it, and which
    // of its columns may be written.
    std::string table;
    std::vector<bool> writable;
    RowStore rows;
    // A whole table ("select * from <table>") in rowid order, with the other connections'
    // commits and the schema as the engine counted them when it was read, and the count of rows
    // this connection had changed by then.
    bool wholeTable = false;
    long long dataVersion = -1;
    long long schemaVersion = -1;
    int changeCountSeen = 0;
};

} // namespace

struct VaultRecordSet::Result : LoadedRows {
    std::weak_ptr<sqlite3> db;
    // -1 before the first row, rows.size() at the end.
    long long position = 0;
    // The row deleted through this set, if any: it keeps its place, unreadable, until the set
    // moves. Deleting needs a readable current row, so there is never more than one.
    std::optional<size_t> deleted;
    Pending pending = Pending::None;
    std::map<int, std::optional<std::string>> changes;
    // The text of the last number read as a view.
    mutable std::string numberText;

    // What reopening the same statement needs to bring the rows up to date instead of reading
    // them again: the statement, the connection's own writes, and how far the rows know them.
    std::string statement;
    std::weak_ptr<OwnChanges> ownChanges;
    size_t changesSeen = 0;

    bool canWrite() const { return !table.empty(); }

    void logChange(sqlite3* db, sqlite3_int64 rowid, bool removed) const {
        if (const auto log = ownChanges.lock()) {
            log->push_back(OwnChange{table, rowid, removed, sqlite3_total_changes(db)});
        }
    }

    // Brings a whole-table result up to date with the writes this connection made since it was
    // read, so that it holds exactly the rows, in the order and with the values, that reading
    // the table again would give. False at any doubt: another connection wrote, the schema
    // changed, a change was made that the log does not account for (a statement of its own, a
    // trigger, a rolled-back write), the rows are not in rowid order, or the engine failed; the
    // caller then reads the table again.
    bool bringUpToDate(sqlite3* db) {
        const auto log = ownChanges.lock();
        long long version = -1;
        long long schema = -1;
        if (!wholeTable || !log || !readPragma(db, "PRAGMA data_version", version) ||
            version != dataVersion || !readPragma(db, "PRAGMA schema_version", schema) ||
            schema != schemaVersion) {
            return false;
        }
        int count = changeCountSeen;
        for (size_t i = changesSeen; i < log->size(); ++i) {
            if ((*log)[i].changesAfter != count + 1) {
                return false;
            }
            count = (*log)[i].changesAfter;
        }
        if (sqlite3_total_changes(db) != count) {
            return false;
        }
        dropDeleted();
        if (!rows.inRowidOrder()) {
            return false;
        }
        for (size_t i = changesSeen; i < log->size(); ++i) {
            const OwnChange& change = (*log)[i];
            if (!sameName(change.table, table)) {
                continue;
            }
            const size_t at = rows.lowerBound(change.rowid);
            const bool present = at < rows.size() && rows.rowid(at) == change.rowid;
            // The row as the file holds it now (a later change may have deleted it again).
            std::optional<OwnedRow> now;
            if (!change.deleted) {
                bool failed = false;
                now = fetchRow(db, change.rowid, failed);
                if (failed) {
                    return false;
                }
            }
            if (!now) {
                if (present) {
                    rows.erase(at);
                }
            } else if (present) {
                rows.replace(at, now->rowid, now->views().data());
            } else {
                rows.insert(at, now->rowid, now->views().data());
            }
        }
        changesSeen = log->size();
        changeCountSeen = count;
        discardPending();
        position = 0;
        numberText.clear();
        return true;
    }

    // The index of the current row, or nothing when there is none or it was deleted.
    std::optional<size_t> currentRow() const {
        if (position < 0 || position >= static_cast<long long>(rows.size())) {
            return std::nullopt;
        }
        const auto row = static_cast<size_t>(position);
        return deleted == row ? std::nullopt : std::optional<size_t>(row);
    }

    void discardPending() {
        pending = Pending::None;
        changes.clear();
    }

    // A row deleted through this set leaves the result once the set moves.
    void dropDeleted() {
        if (!deleted) {
            return;
        }
        rows.erase(*deleted);
        if (position > static_cast<long long>(*deleted)) {
            --position;
        }
        deleted.reset();
    }

    int columnIndex(const Column& column) const {
        if (const auto* name = std::get_if<std::string>(&column)) {
            for (size_t i = 0; i < names.size(); ++i) {
                if (sameName(names[i], *name)) {
                    return static_cast<int>(i);
                }
            }
            return -1;
        }
        const double position = std::trunc(std::get<double>(column));
        if (!std::isfinite(position) || position < 0 ||
            position >= static_cast<double>(names.size())) {
            return -1;
        }
        return static_cast<int>(position);
    }

    // Every column of the row as it was read: the write only happens if the file still holds it.
    std::string rowMatch() const {
        std::string where = " WHERE rowid = ?";
        for (const auto& name : names) {
            where += " AND " + quoteName(name) + " IS ?";
        }
        return where;
    }

    bool bindRowMatch(sqlite3_stmt* statement, int first, size_t row) const {
        if (sqlite3_bind_int64(statement, first, rows.rowid(row)) != SQLITE_OK) {
            return false;
        }
        for (size_t i = 0; i < names.size(); ++i) {
            if (!bindValue(statement, first + 1 + static_cast<int>(i), rows.value(row, i))) {
                return false;
            }
        }
        return true;
    }

    // The row with that rowid as the file holds it; nothing when there is none, or when the
    // engine failed (then failed is set).
    std::optional<OwnedRow> fetchRow(sqlite3* db, sqlite3_int64 rowid, bool& failed) const {
        StatementPtr select = prepare(db, "SELECT rowid, * FROM " + table + " WHERE rowid = ?");
        if (!select || sqlite3_column_count(select.get()) != static_cast<int>(names.size()) + 1 ||
            sqlite3_bind_int64(select.get(), 1, rowid) != SQLITE_OK) {
            failed = true;
            return std::nullopt;
        }
        const int rc = sqlite3_step(select.get());
        if (rc != SQLITE_ROW) {
            failed = rc != SQLITE_DONE;
            return std::nullopt;
        }
        OwnedRow out;
        out.rowid = sqlite3_column_int64(select.get(), 0);
        for (size_t i = 0; i < names.size(); ++i) {
            const Value value = readValue(select.get(), static_cast<int>(i) + 1);
            out.values.push_back(
                OwnedValue{value.kind, value.integer, value.real, std::string(value.bytes)});
        }
        return out;
    }

    // Whether a row that a change no longer matched was changed or is gone.
    ChangeFault missedRow(sqlite3* db, size_t row, std::string& error) const {
        StatementPtr probe = prepare(db, "SELECT 1 FROM " + table + " WHERE rowid = ?");
        if (!probe || sqlite3_bind_int64(probe.get(), 1, rows.rowid(row)) != SQLITE_OK) {
            error = engineMessage(db);
            return ChangeFault::Engine;
        }
        const int rc = sqlite3_step(probe.get());
        if (rc == SQLITE_ROW) {
            return ChangeFault::Changed;
        }
        if (rc == SQLITE_DONE) {
            return ChangeFault::Gone;
        }
        error = engineMessage(db);
        return ChangeFault::Engine;
    }

    ChangeFault insertPending(sqlite3* db, std::string& error) {
        std::string sql = "INSERT INTO " + table;
        if (changes.empty()) {
            sql += " DEFAULT VALUES";
        } else {
            std::string columns;
            std::string values;
            for (const auto& [index, value] : changes) {
                columns += (columns.empty() ? "" : ", ") + quoteName(names[size_t(index)]);
                values += values.empty() ? "?" : ", ?";
            }
            sql += " (" + columns + ") VALUES (" + values + ")";
        }
        // The engine's message is taken before the rollback replaces it.
        const auto refused = [&] {
            error = engineMessage(db);
            return ChangeFault::Engine;
        };
        Transaction transaction(db, Transaction::Kind::Write);
        StatementPtr insert = !transaction.failed() ? prepare(db, sql) : nullptr;
        if (!insert) {
            return refused();
        }
        int parameter = 1;
        for (const auto& change : changes) {
            if (!bindValue(insert.get(), parameter++, textValue(change.second))) {
                return refused();
            }
        }
        if (sqlite3_step(insert.get()) != SQLITE_DONE) {
            return refused();
        }
        // Read back what the file now holds, the assigned 编号 included.
        bool failed = false;
        const std::optional<OwnedRow> added = fetchRow(db, sqlite3_last_insert_rowid(db), failed);
        if (!added || !transaction.commit()) {
            return refused();
        }
        logChange(db, added->rowid, false);
        rows.append(added->rowid, added->views().data());
        position = static_cast<long long>(rows.size()) - 1;
        return ChangeFault::None;
    }

    ChangeFault updatePending(sqlite3* db, std::string& error) {
        const std::optional<size_t> row = currentRow();
        if (!row) {
            return ChangeFault::NotPossible;
        }
        std::string sql = "UPDATE " + table + " SET ";
        bool first = true;
        for (const auto& change : changes) {
            sql += (first ? "" : ", ") + quoteName(names[size_t(change.first)]) + " = ?";
            first = false;
        }
        sql += rowMatch();
        const auto refused = [&] {
            error = engineMessage(db);
            return ChangeFault::Engine;
        };
        Transaction transaction(db, Transaction::Kind::Write);
        StatementPtr update = !transaction.failed() ? prepare(db, sql) : nullptr;
        if (!update) {
            return refused();
        }
        int parameter = 1;
        for (const auto& change : changes) {
            if (!bindValue(update.get(), parameter++, textValue(change.second))) {
                return refused();
            }
        }
        if (!bindRowMatch(update.get(), parameter, *row) ||
            sqlite3_step(update.get()) != SQLITE_DONE) {
            return refused();
        }
        // No row matched: it was changed or deleted since it was read.
        if (sqlite3_changes(db) != 1) {
            return missedRow(db, *row, error);
        }
        bool failed = false;
        const std::optional<OwnedRow> stored = fetchRow(db, rows.rowid(*row), failed);
        if (!stored || !transaction.commit()) {
            return refused();
        }
        logChange(db, stored->rowid, false);
        rows.replace(*row, stored->rowid, stored->views().data());
        return ChangeFault::None;
    }
};

VaultRecordSet::VaultRecordSet() = default;
VaultRecordSet::~VaultRecordSet() = default;

bool VaultRecordSet::bindConnection(VaultConnection* connection) {
    if (connection == nullptr) {
        return false;
    }
    connection_ = connection;
    return true;
}

namespace {

// The statement as it runs: with its string literals bound as parameters, so that neither the
// engine's cap on the length of a statement nor the parsing of a huge literal stands in the way
// of a long search; as written when that could change its meaning.
struct Query {
    std::string text;                  // what was prepared
    std::vector<std::string> literals; // the values of ?1, ?2, ... in text
    StatementPtr statement;
    size_t tail = 0; // where in text the prepared statement ends
};

// False with the error for the user when the statement cannot be prepared.
bool prepareQuery(sqlite3* db, const std::string& sql, Query& query, std::string& error) {
    if (auto parameterised = literalsAsParameters(sql)) {
        const std::string& text = parameterised->text;
        const char* tail = nullptr;
        StatementPtr statement = prepare(db, text, &tail);
        // Where only a literal fits (a name written as 'name', a second statement, a digit
        // glued to the literal) the engine is left to read the statement as written.
        if (statement && onlySeparatorsLeft(tail, text.data() + text.size()) &&
            hasLiteralParameters(statement.get(), parameterised->literals.size())) {
            query.tail = static_cast<size_t>(tail - text.data());
            query.text = std::move(parameterised->text);
            query.literals = std::move(parameterised->literals);
            query.statement = std::move(statement);
            return true;
        }
        // A lock stands in the way of the statement as written too: wait for it only once.
        const int code = sqlite3_errcode(db);
        if (!statement && (code == SQLITE_BUSY || code == SQLITE_LOCKED)) {
            error = engineMessage(db);
            return false;
        }
    }
    query.text = sql;
    const char* tail = nullptr;
    query.statement = prepare(db, query.text, &tail);
    if (!query.statement) {
        error = sql.empty() ? "no statement to run" : engineMessage(db);
        return false;
    }
    query.tail = static_cast<size_t>(tail - query.text.data());
    return true;
}

// Runs the statement and fetches its whole result. Results of "select * from <table>" are
// fetched with the hidden rowid so that their rows can be written back.
bool loadResult(const std::shared_ptr<sqlite3>& shared, const std::string& sql, LoadedRows& out,
                std::string& error) {
    std::vector<std::string>& names = out.names;
    std::string& table = out.table;
    std::vector<bool>& writable = out.writable;
    RowStore& rows = out.rows;
    sqlite3* db = shared.get();
    // Ends after the statements below are finalized.
    std::optional<Transaction> reading;
    Query query;
    if (!prepareQuery(db, sql, query, error)) {
        return false;
    }
    // Text after the first statement would be silently dropped: refuse it instead.
    if (!onlySeparatorsLeft(query.text.data() + query.tail,
                            query.text.data() + query.text.size())) {
        error = "only one statement can be run at a time";
        return false;
    }
    if (sqlite3_column_count(query.statement.get()) == 0 ||
        !sqlite3_stmt_readonly(query.statement.get())) {
        error = "not a query: the statement returns no rows";
        return false;
    }

    int offset = 0;
    if (const auto select = matchSelectStar(query.text)) {
        // The table's description and its rows come from one read: a lock is waited for once,
        // and a description that cannot be read fails the open instead of passing for a result
        // that cannot be written back.
        reading.emplace(db, Transaction::Kind::Read);
        std::optional<std::vector<TableColumn>> columns;
        if (reading->failed() || !tableColumns(db, select->table, columns)) {
            error = engineMessage(db);
            return false;
        }
        if (columns) {
            const char* rewrittenTail = nullptr;
            const std::string rewritten = "select rowid, * from " + select->table + select->rest;
            StatementPtr withRowid = prepare(db, rewritten, &rewrittenTail);
            bool same =
                withRowid &&
                onlySeparatorsLeft(rewrittenTail, rewritten.data() + rewritten.size()) &&
                sqlite3_bind_parameter_count(withRowid.get()) ==
                    sqlite3_bind_parameter_count(query.statement.get()) &&
                sqlite3_column_count(withRowid.get()) == static_cast<int>(columns->size()) + 1;
            for (size_t i = 0; same && i < columns->size(); ++i) {
                const char* name = sqlite3_column_name(withRowid.get(), static_cast<int>(i) + 1);
                same = name != nullptr && (*columns)[i].name == name;
            }
            if (same) {
                query.statement = std::move(withRowid);
                offset = 1;
                table = select->table;
                out.wholeTable = std::all_of(select->rest.begin(), select->rest.end(), isSpace) &&
                                 query.literals.empty() &&
                                 readPragma(db, "PRAGMA data_version", out.dataVersion) &&
                                 readPragma(db, "PRAGMA schema_version", out.schemaVersion);
                for (const auto& column : *columns) {
                    writable.push_back(!column.rowidAlias);
                }
            }
        }
    }
    sqlite3_stmt* statement = query.statement.get();
    if (!bindLiterals(statement, query.literals)) {
        error = engineMessage(db);
        return false;
    }

    const int columnCount = sqlite3_column_count(statement) - offset;
    bool namedByParameter = false;
    for (int i = 0; i < columnCount; ++i) {
        const char* name = sqlite3_column_name(statement, i + offset);
        names.emplace_back(name ? name : "");
        namedByParameter = namedByParameter || names.back().find('?') != std::string::npos;
    }
    // A column without a name of its own is named by its expression as written, literals and
    // all, which only the statement as written can tell.
    if (namedByParameter && !query.literals.empty()) {
        const StatementPtr written = prepare(db, sql);
        if (written && sqlite3_column_count(written.get()) == columnCount) {
            for (int i = 0; i < columnCount; ++i) {
                const char* name = sqlite3_column_name(written.get(), i);
                names[static_cast<size_t>(i)] = name ? name : "";
            }
        }
    }
    rows = RowStore(static_cast<size_t>(columnCount));
    std::vector<Value> values(static_cast<size_t>(columnCount));
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const sqlite3_int64 rowid = offset == 1 ? sqlite3_column_int64(statement, 0) : 0;
        for (int i = 0; i < columnCount; ++i) {
            values[static_cast<size_t>(i)] = readValue(statement, i + offset);
        }
        rows.append(rowid, values.data());
    }
    if (rc != SQLITE_DONE || (reading && !reading->commit())) {
        error = engineMessage(db);
        return false;
    }
    out.changeCountSeen = sqlite3_total_changes(db);
    out.wholeTable = out.wholeTable && rows.inRowidOrder();
    return true;
}

} // namespace

bool VaultRecordSet::openQuery(const std::string& statement) {
    if (connection_ == nullptr) {
        return false;
    }
    const std::shared_ptr<sqlite3> db = connection_->db_ ? connection_->db_->db : nullptr;
    // The same whole table again, with nothing but this connection's own writes since: the rows
    // it holds are brought up to date instead of read again.
    if (db && result_ && result_->statement == statement && result_->db.lock() == db &&
        result_->bringUpToDate(db.get())) {
        return true;
    }
    // The old result goes first, so two results of the whole table never coexist.
    result_.reset();

    std::string error;
    if (!db) {
        error = connection_->lastError().empty() ? "the database connection is not open"
                                                 : connection_->lastError();
        report(error);
        return false;
    }
    auto result = std::make_unique<Result>();
    result->db = db;
    result->statement = statement;
    result->ownChanges = connection_->db_->ownChanges;
    result->changesSeen = connection_->db_->ownChanges->size();
    if (!loadResult(db, statement, *result, error)) {
        report(error);
        return false;
    }
    result_ = std::move(result);
    return true;
}

int VaultRecordSet::recordCount() const {
    if (!result_) {
        return -1;
    }
    const auto count = static_cast<long long>(result_->rows.size()) - (result_->deleted ? 1 : 0);
    return count > INT_MAX ? -1 : static_cast<int>(count);
}

bool VaultRecordSet::isOpen() const {
    return result_ != nullptr;
}

int VaultRecordSet::fieldCount() const {
    return result_ ? static_cast<int>(result_->names.size()) : 0;
}

bool VaultRecordSet::readField(const Column& column, std::string_view& out) const {
    out = {};
    if (!result_) {
        return false;
    }
    const int index = result_->columnIndex(column);
    if (index < 0) {
        return false;
    }
    // A pending change is what the current row holds until it is saved or discarded.
    if (result_->pending == Pending::Add) {
        const auto change = result_->changes.find(index);
        if (change != result_->changes.end() && change->second) {
            out = *change->second;
        }
        return true;
    }
    const std::optional<size_t> row = result_->currentRow();
    if (!row) {
        return false;
    }
    const auto change = result_->changes.find(index);
    if (change != result_->changes.end()) {
        if (change->second) {
            out = *change->second;
        }
        return true;
    }
    const Value value = result_->rows.value(*row, static_cast<size_t>(index));
    if (value.kind == Value::Kind::Text) {
        out = value.bytes;
    } else if (value.kind != Value::Kind::Null) {
        result_->numberText = toText(value);
        out = result_->numberText;
    }
    return true;
}

std::shared_ptr<const void> VaultRecordSet::storage() const {
    return result_ ? result_->rows.storage() : nullptr;
}

bool VaultRecordSet::readStoredText(const Column& column, std::string_view& out) const {
    out = {};
    if (!result_ || result_->pending != Pending::None) {
        return false;
    }
    const int index = result_->columnIndex(column);
    const std::optional<size_t> row = result_->currentRow();
    if (index < 0 || !row) {
        return false;
    }
    const Value value = result_->rows.value(*row, static_cast<size_t>(index));
    if (value.kind == Value::Kind::Text) {
        out = value.bytes;
        return true;
    }
    return value.kind == Value::Kind::Null;
}

bool VaultRecordSet::readField(const Column& column, std::string& out) const {
    std::string_view text;
    const bool read = readField(column, text);
    out.assign(text);
    return read;
}

bool VaultRecordSet::writeField(const Column& column, const std::string& value) {
    if (!result_ || !result_->canWrite()) {
        return false;
    }
    const int index = result_->columnIndex(column);
    if (index < 0 || !result_->writable[static_cast<size_t>(index)]) {
        return false;
    }
    if (result_->pending == Pending::None) {
        if (!result_->currentRow()) {
            return false;
        }
        result_->pending = Pending::Edit;
    }
    result_->changes[index] =
        value.empty() ? std::nullopt : std::optional<std::string>(std::in_place, value);
    return true;
}

bool VaultRecordSet::addNew() {
    if (!result_ || !result_->canWrite()) {
        return false;
    }
    result_->discardPending();
    result_->dropDeleted();
    result_->pending = Pending::Add;
    return true;
}

bool VaultRecordSet::fail(ChangeFault fault, std::string message) {
    lastFault_ = fault;
    lastError_ = std::move(message);
    return fault == ChangeFault::None;
}

void reportError(const std::string& message) {
    report(message);
}

bool VaultRecordSet::update() {
    if (!result_) {
        return fail(ChangeFault::NotPossible);
    }
    if (result_->pending == Pending::None) {
        return fail(ChangeFault::None);
    }
    const std::shared_ptr<sqlite3> db = result_->db.lock();
    std::string error = "the database connection is not open";
    ChangeFault fault = ChangeFault::Engine;
    if (db) {
        fault = result_->pending == Pending::Add ? result_->insertPending(db.get(), error)
                                                 : result_->updatePending(db.get(), error);
    }
    // Saved or not, nothing is pending afterwards; a failed change leaves the rows as read.
    result_->discardPending();
    return fail(fault, fault == ChangeFault::Engine ? error : std::string());
}

bool VaultRecordSet::deleteCurrent() {
    if (!result_ || !result_->canWrite()) {
        return fail(ChangeFault::NotPossible);
    }
    const bool wasAdding = result_->pending == Pending::Add;
    result_->discardPending();
    const std::optional<size_t> row = result_->currentRow();
    // An unsaved added row has nothing in the file to delete.
    if (wasAdding || !row) {
        return fail(ChangeFault::NotPossible);
    }
    const std::shared_ptr<sqlite3> db = result_->db.lock();
    if (!db) {
        return fail(ChangeFault::Engine, "the database connection is not open");
    }
    StatementPtr remove = prepare(db.get(), "DELETE FROM " + result_->table + result_->rowMatch());
    if (!remove || !result_->bindRowMatch(remove.get(), 1, *row) ||
        sqlite3_step(remove.get()) != SQLITE_DONE) {
        return fail(ChangeFault::Engine, engineMessage(db.get()));
    }
    if (sqlite3_changes(db.get()) != 1) {
        std::string error;
        const ChangeFault fault = result_->missedRow(db.get(), *row, error);
        return fail(fault, error);
    }
    result_->logChange(db.get(), result_->rows.rowid(*row), true);
    result_->deleted = *row;
    return fail(ChangeFault::None);
}

bool VaultRecordSet::moveTo(int n) {
    if (!result_) {
        return false;
    }
    result_->discardPending();
    result_->dropDeleted();
    const auto count = static_cast<long long>(result_->rows.size());
    if (n < 0) {
        result_->position = -1;
        return false;
    }
    if (n >= count) {
        result_->position = count;
        return false;
    }
    result_->position = n;
    return true;
}

bool VaultRecordSet::moveNext() {
    if (!result_) {
        return false;
    }
    result_->discardPending();
    const auto count = static_cast<long long>(result_->rows.size());
    if (result_->position >= count) {
        return false;
    }
    if (result_->position >= 0 && result_->deleted == static_cast<size_t>(result_->position)) {
        // Dropping the deleted row brings the next one to its position.
        result_->dropDeleted();
        return true;
    }
    result_->dropDeleted();
    ++result_->position;
    return true;
}

void VaultRecordSet::close() {
    result_.reset();
}

} // namespace qv::store
