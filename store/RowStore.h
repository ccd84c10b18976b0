// The rows of a result as the record set keeps them: values read from the engine, packed, with
// their rowids. Internal to the store.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::store {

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
inline Value readValue(sqlite3_stmt* statement, int column) {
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

// The value as a record set's readField gives it: NULL as "", a whole number as its digits, a
// real as "%.8f", a blob as "[BLOB]".
std::string toText(const Value& value);

// Binds with explicit lengths so embedded NULs and any UTF-8 survive unchanged.
bool bindValue(sqlite3_stmt* statement, int index, const Value& value);

// The rows of a result, packed: the values of a row lie back to back in one block of a large
// chunk, each a tag byte followed by its bytes (a number's 8 raw bytes, a text's bytes). The tag
// says the kind, and for a text shorter than kShortTexts also its length; a whole number equal
// to the row's rowid (the 编号 column) is the tag alone. 100,000 rows then cost a few dozen
// allocations and about the size of their texts, the index holds only a rowid and a block for
// each row, and reading a value copies nothing.
class RowStore {
public:
    explicit RowStore(size_t columns = 0) : columns_(columns) {}
    // Where the rows are read by another thread: the allocator would give that thread a heap of
    // its own, whose freed memory the program's thread never reuses, so its chunks are mapped
    // from the system directly instead and go back to it when freed.
    enum class Chunks { FromHeap, Mapped };
    RowStore(size_t columns, Chunks chunks)
        : columns_(columns), mapped_(chunks == Chunks::Mapped) {}
    RowStore(RowStore&&) = default;
    RowStore& operator=(RowStore&&) = default;

    size_t size() const { return rowids_.size(); }
    sqlite3_int64 rowid(size_t row) const { return rowids_[row]; }

    // Keeps every text of the rows alive and unchanged: a change packs new values into new
    // blocks and never writes over old ones.
    std::shared_ptr<const void> storage() const { return chunks_; }

    // Strictly ascending: a table holds each rowid once.
    bool inRowidOrder() const {
        return std::adjacent_find(rowids_.begin(), rowids_.end(),
                                  [](sqlite3_int64 a, sqlite3_int64 b) { return a >= b; }) ==
               rowids_.end();
    }
    // The row holding rowid in a store kept in rowid order, or where it would go.
    size_t lowerBound(sqlite3_int64 rowid) const {
        return static_cast<size_t>(std::lower_bound(rowids_.begin(), rowids_.end(), rowid) -
                                   rowids_.begin());
    }

    // A row put in at index row, the rows from there on moving one down. Rows come in one at
    // a time here (a change), so the index grows by a little, not by half again: at a million
    // rows that would be 24 MB more for one added row.
    void insert(size_t row, sqlite3_int64 rowid, const Value* values);

    Value value(size_t row, size_t column) const {
        const char* at = starts_[row];
        Value value;
        for (size_t c = 0; c <= column; ++c) {
            at = unpack(at, rowids_[row], value);
        }
        return value;
    }

    // Calls visit(c, value) for the row's first count values (count at most the column count),
    // walking the row once.
    template <typename Visit> void visitValues(size_t row, size_t count, Visit&& visit) const {
        // Readers go through the rows in order, and a row's block is far from the last one's
        // in a large result: asking for a later row's block now hides the wait for memory.
        constexpr size_t kAhead = 8;
        if (row + kAhead < starts_.size()) {
            __builtin_prefetch(starts_[row + kAhead]);
        }
        const char* at = starts_[row];
        for (size_t c = 0; c < count; ++c) {
            Value value;
            at = unpack(at, rowids_[row], value);
            visit(c, value);
        }
    }

    // values holds one value per column.
    void append(sqlite3_int64 rowid, const Value* values) {
        if (rowids_.size() == rowids_.capacity()) {
            // Half again rather than twice as much room: the row index of a large result is
            // megabytes, and doubling would leave up to as much again unused.
            const size_t rows = rowids_.size() + rowids_.size() / 2 + 1024;
            rowids_.reserve(rows);
            starts_.reserve(rows);
        }
        starts_.push_back(pack(values, rowid));
        rowids_.push_back(rowid);
    }

    // Room in the index for this many rows in all. Room never written to takes no memory.
    void reserve(size_t rows) {
        rowids_.reserve(rows);
        starts_.reserve(rows);
    }

    // The rows of other, with its storage, after the rows here; other is left empty.
    void appendAll(RowStore&& other);

    // The old values stay in their chunk, unused, until the result is closed.
    void replace(size_t row, sqlite3_int64 rowid, const Value* values) {
        starts_[row] = pack(values, rowid);
        rowids_[row] = rowid;
    }

    void erase(size_t row) {
        rowids_.erase(rowids_.begin() + static_cast<std::ptrdiff_t>(row));
        starts_.erase(starts_.begin() + static_cast<std::ptrdiff_t>(row));
    }

private:
    static constexpr size_t kChunkSize = size_t(1) << 20;

    // The tag bytes. Texts shorter than kShortTexts have the tag kShortText + their length.
    static constexpr unsigned char kNull = 0;
    static constexpr unsigned char kInteger = 1;    // 8 bytes follow
    static constexpr unsigned char kReal = 2;       // 8 bytes follow
    static constexpr unsigned char kLongText = 3;   // the length follows, then the bytes
    static constexpr unsigned char kBlob = 4;       // the length follows, then the bytes
    static constexpr unsigned char kRowidValue = 5; // the whole number equal to the rowid
    static constexpr unsigned char kShortText = 6;
    static constexpr size_t kShortTexts = 256 - kShortText;

    // Reads the value that begins at `at` in the row of rowid; returns where the next one
    // begins.
    static const char* unpack(const char* at, sqlite3_int64 rowid, Value& value) {
        value = Value{};
        const auto tag = static_cast<unsigned char>(*at++);
        if (tag >= kShortText) {
            value.kind = Value::Kind::Text;
            value.bytes = {at, size_t(tag - kShortText)};
            return at + (tag - kShortText);
        }
        switch (tag) {
        case kInteger:
            value.kind = Value::Kind::Integer;
            std::memcpy(&value.integer, at, sizeof value.integer);
            return at + 8;
        case kRowidValue:
            value.kind = Value::Kind::Integer;
            value.integer = rowid;
            return at;
        case kReal:
            value.kind = Value::Kind::Real;
            std::memcpy(&value.real, at, sizeof value.real);
            return at + 8;
        case kLongText:
        case kBlob: {
            value.kind = tag == kBlob ? Value::Kind::Blob : Value::Kind::Text;
            size_t length = 0;
            for (int shift = 0;; shift += 7) {
                const auto byte = static_cast<unsigned char>(*at++);
                length |= static_cast<size_t>(byte & 0x7f) << shift;
                if (byte < 0x80) {
                    break;
                }
            }
            value.bytes = {at, length};
            return at + length;
        }
        default:
            return at;
        }
    }

    // A long text's or a blob's length, 7 bits a byte, low bits first.
    static size_t lengthSize(size_t length);
    static size_t packedSize(const Value& value, sqlite3_int64 rowid);
    // Copies the values of the row of rowid into a new block.
    const char* pack(const Value* values, sqlite3_int64 rowid);
    char* allocate(size_t size);

    size_t columns_;
    std::vector<sqlite3_int64> rowids_;
    // Each row's block.
    std::vector<const char*> starts_;
    // Shared with whoever shows the texts (the grid), so they outlive the result if need be.
    struct ChunkFree {
        size_t mappedSize = 0; // 0: from the heap
        void operator()(char* chunk) const noexcept;
    };
    using Chunk = std::unique_ptr<char[], ChunkFree>;

    Chunk newChunk(size_t size) const;

    bool mapped_ = false;
    std::shared_ptr<std::vector<Chunk>> chunks_ = std::make_shared<std::vector<Chunk>>();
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

inline Value textValue(const std::optional<std::string>& text) {
    Value value;
    if (text) {
        value.kind = Value::Kind::Text;
        value.bytes = *text;
    }
    return value;
}

} // namespace qv::store
