/*
 * Converts cell values to display text and to bound statement parameters, and stores rows
 * compactly. Each row is packed into one block: a tag byte per column, followed by that column's
 * payload. Short texts fold their length into the tag, while longer texts and blobs carry a
 * 7-bit-group length. An integer equal to the row's rowid is stored as its tag alone. Blocks are
 * carved from large chunks, taken from the heap or from anonymous mappings, and rowids_ and
 * starts_ hold each row's rowid and block start in row order.
 */
#include "store/RowStore.h"

#include <sys/mman.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

namespace qv::store {

// Reals get eight decimals. snprintf first runs with no buffer to learn the length, then writes
// into a string one byte longer for the NUL, which the resize removes. Example: 2.5 gives
// 2.50000000.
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

// Sizes above INT_MAX are refused before any bind, because the engine takes lengths as int.
// SQLITE_TRANSIENT makes the engine copy the bytes, so value need not outlive the call. An empty
// blob is bound as a zero-length zeroblob.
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

// The block is packed before the vectors change. When they are full, room is asked for in steps of
// a 64th plus 64 rows: at 6400 rows, 6564. row must not exceed the current row count.
void RowStore::insert(size_t row, sqlite3_int64 rowid, const Value* values) {
    const char* block = pack(values, rowid);
    if (rowids_.size() == rowids_.capacity()) {
        reserve(rowids_.size() + rowids_.size() / 64 + 64);
    }
    rowids_.insert(rowids_.begin() + static_cast<std::ptrdiff_t>(row), rowid);
    starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(row), block);
}

// The block pointers copied from other stay valid because the chunks they point into move over
// too. other is then replaced by an empty store of the same chunk kind.
void RowStore::appendAll(RowStore&& other) {
    rowids_.reserve(rowids_.size() + other.rowids_.size());
    starts_.reserve(starts_.size() + other.starts_.size());
    rowids_.insert(rowids_.end(), other.rowids_.begin(), other.rowids_.end());
    starts_.insert(starts_.end(), other.starts_.begin(), other.starts_.end());
    for (auto& chunk : *other.chunks_) {
        chunks_->push_back(std::move(chunk));
    }
    other = RowStore(columns_, other.mapped_ ? Chunks::Mapped : Chunks::FromHeap);
}

// One byte for each started group of 7 bits. Example: 300 needs 2 bytes, and 16384 needs 3.
size_t RowStore::lengthSize(size_t length) {
    size_t bytes = 1;
    while (length >= 0x80) {
        length >>= 7;
        ++bytes;
    }
    return bytes;
}

// Must agree byte for byte with what pack writes. Example: a 200-byte blob takes 1 + 2 + 200 =
// 203.
size_t RowStore::packedSize(const Value& value, sqlite3_int64 rowid) {
    switch (value.kind) {
    case Value::Kind::Integer:
        return value.integer == rowid ? 1 : 1 + 8;
    case Value::Kind::Real:
        return 1 + 8;
    case Value::Kind::Text:
        if (value.bytes.size() < kShortTexts) {
            return 1 + value.bytes.size();
        }
        [[fallthrough]];
    case Value::Kind::Blob:
        return 1 + lengthSize(value.bytes.size()) + value.bytes.size();
    case Value::Kind::Null:
        break;
    }
    return 1;
}

// Sums the sizes first, so one allocation holds the whole row. Integers and reals are copied in
// the machine's byte order, and memcpy allows them to be unaligned. With no columns the block is
// nullptr.
const char* RowStore::pack(const Value* values, sqlite3_int64 rowid) {
    size_t total = 0;
    for (size_t c = 0; c < columns_; ++c) {
        total += packedSize(values[c], rowid);
    }
    char* const block = allocate(total);
    char* at = block;
    const auto put = [&at](unsigned char tag) { *at++ = static_cast<char>(tag); };
    for (size_t c = 0; c < columns_; ++c) {
        const Value& value = values[c];
        switch (value.kind) {
        case Value::Kind::Integer:
            if (value.integer == rowid) {
                put(kRowidValue);
                break;
            }
            put(kInteger);
            std::memcpy(at, &value.integer, 8);
            at += 8;
            break;
        case Value::Kind::Real:
            put(kReal);
            std::memcpy(at, &value.real, 8);
            at += 8;
            break;
        case Value::Kind::Text:
        case Value::Kind::Blob: {
            size_t length = value.bytes.size();
            if (value.kind == Value::Kind::Text && length < kShortTexts) {
                put(static_cast<unsigned char>(kShortText + length));
            } else {
                put(value.kind == Value::Kind::Blob ? kBlob : kLongText);
                // Low 7 bits come first, and every byte but the last has its high bit set: 300 is
                // written 0xAC, 0x02.
                while (length >= 0x80) {
                    put(static_cast<unsigned char>((length & 0x7f) | 0x80));
                    length >>= 7;
                }
                put(static_cast<unsigned char>(length));
            }
            // Skipped for an empty value, whose data pointer need not be usable.
            if (!value.bytes.empty()) {
                std::memcpy(at, value.bytes.data(), value.bytes.size());
                at += value.bytes.size();
            }
            break;
        }
        case Value::Kind::Null:
            put(kNull);
            break;
        }
    }
    return block;
}

// Blocks are handed out from the current chunk until free_ runs short, and a new chunk then
// abandons the old one's rest. A large block's own chunk leaves next_ and free_ untouched, so
// small blocks go on in the current chunk. Size zero gives nullptr.
char* RowStore::allocate(size_t size) {
    if (size == 0) {
        return nullptr;
    }
    // A block bigger than half a chunk gets a chunk of its own, so the current one's rest
    // is not wasted.
    if (size > kChunkSize / 2) {
        chunks_->push_back(newChunk(size));
        return chunks_->back().get();
    }
    if (size > free_) {
        chunks_->push_back(newChunk(kChunkSize));
        next_ = chunks_->back().get();
        free_ = kChunkSize;
    }
    char* block = next_;
    next_ += size;
    free_ -= size;
    return block;
}

// mappedSize tells the two sources apart: zero means new[], and any other value is the length
// passed to mmap.
void RowStore::ChunkFree::operator()(char* chunk) const noexcept {
    if (mappedSize != 0) {
        ::munmap(chunk, mappedSize);
    } else {
        delete[] chunk;
    }
}

// A failed mapping throws bad_alloc as new[] would, so callers handle both kinds of chunk alike.
RowStore::Chunk RowStore::newChunk(size_t size) const {
    if (!mapped_) {
        return Chunk(new char[size], ChunkFree{});
    }
    void* mapped =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    return Chunk(static_cast<char*>(mapped), ChunkFree{size});
}

} // namespace qv::store
