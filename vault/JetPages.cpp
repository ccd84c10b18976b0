#include "vault/JetPages.h"

#include "vault/Text.h"

#include <fcntl.h>
#include <mdbtools.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

namespace qv::vault {

namespace {

constexpr size_t kPageSize = 4096;     // every Jet 4 page
constexpr int kRowOffsetMask = 0x1fff; // a row table entry without its flags
constexpr unsigned int kDeletedRow = 0x8000;
constexpr unsigned int kMovedRow = 0x4000; // the row holds a pointer to where it now lives
constexpr size_t kRowCountOffset = 12;     // in a data page, then the row table

// libmdb tells of trouble on stderr as it meets it; the reader gives one line of its own instead.
class QuietStderr {
public:
    QuietStderr() {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) {
            dup2(null, STDERR_FILENO);
        }
        if (null >= 0) {
            close(null);
        }
    }
    ~QuietStderr() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

struct HandleCloser {
    void operator()(MdbHandle* mdb) const noexcept { mdb_close(mdb); }
};
struct TableFreer {
    void operator()(MdbTableDef* table) const noexcept { mdb_free_tabledef(table); }
};
using HandlePtr = std::unique_ptr<MdbHandle, HandleCloser>;
using TablePtr = std::unique_ptr<MdbTableDef, TableFreer>;

unsigned int le16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}

uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

MdbColumn* columnAt(MdbTableDef* table, unsigned int i) {
    return static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i));
}

// libmdb takes a table's definition on trust: it follows the page numbers and row pointers there
// without looking where they lead (a usage map row of no bytes becomes a null pointer that it
// reads; counts are walked as they stand). What it will follow is checked here first, through
// its own page reader, which reads a page past the end as zeros and undoes "encode database".
constexpr unsigned char kDataPage = 0x01;
constexpr unsigned char kDefinitionPage = 0x02;
constexpr unsigned char kUsageBitmapPage = 0x05;
constexpr unsigned char kJet4Page = 0x01; // the second byte of every Jet 4 page of a table
constexpr size_t kDefinitionColumnsAt = 45, kDefinitionVariableColumnsAt = 43;
constexpr size_t kDefinitionIndexesAt = 47, kDefinitionRealIndexesAt = 51;
constexpr size_t kDefinitionUsageMapAt = 55;
constexpr size_t kRowTableAt = kRowCountOffset + 2;

// Jet 4 allows 255 columns and 32 indexes to a table; a definition needs a page or two.
constexpr unsigned int kMostColumns = 255;
constexpr uint32_t kMostIndexes = 32;
constexpr size_t kLongestDefinition = 16; // pages in a definition's chain
constexpr size_t kUsageMapHeader = 5;     // the map's kind, then the first page it covers

// The bytes of row `row` of the page in buffer, as libmdb finds them; false when the row table
// does not hold such a row inside the page.
bool rowBounds(const unsigned char* page, unsigned int row, size_t& start, size_t& end) {
    if (row >= le16(page + kRowCountOffset) || kRowTableAt + 2 * size_t(row) + 2 > kPageSize) {
        return false;
    }
    start = le16(page + kRowTableAt + 2 * row) & kRowOffsetMask;
    end = row == 0 ? kPageSize : le16(page + kRowTableAt + 2 * (row - 1)) & kRowOffsetMask;
    return start < end && end <= kPageSize;
}

bool readPage(MdbHandle* mdb, size_t page, size_t pages) {
    return page != 0 && page < pages &&
           mdb_read_alt_pg(mdb, static_cast<unsigned long>(page)) == kPageSize;
}

// The usage map a definition points to: a row of a data page, at least its header long, of
// either kind; a map of the second kind names pages of bits, which must be such pages.
bool usageMapSound(MdbHandle* mdb, uint32_t pointer, size_t pages) {
    const unsigned char* page = mdb->alt_pg_buf;
    size_t start = 0;
    size_t end = 0;
    if (!readPage(mdb, pointer >> 8, pages) || page[0] != kDataPage || page[1] != kJet4Page ||
        !rowBounds(page, pointer & 0xff, start, end) || end - start < kUsageMapHeader) {
        return false;
    }
    const unsigned char* map = page + start;
    if (map[0] == 0) {
        return true; // the bits follow in the row itself
    }
    if (map[0] != 1) {
        return false;
    }
    std::vector<uint32_t> bitmaps;
    for (size_t at = 1; at + 4 <= end - start; at += 4) {
        if (const uint32_t bitmap = le32(map + at); bitmap != 0) {
            bitmaps.push_back(bitmap);
        }
    }
    return std::all_of(bitmaps.begin(), bitmaps.end(), [&](uint32_t bitmap) {
        return readPage(mdb, bitmap, pages) && page[0] == kUsageBitmapPage;
    });
}

// A table's definition: a chain of definition pages inside the file that does not loop, counts
// within Jet's limits, and a sound usage map.
bool definitionSound(MdbHandle* mdb, size_t first, size_t pages) {
    std::array<unsigned char, kPageSize> definition{};
    std::set<size_t> chain;
    for (size_t page = first; page != 0; page = le32(mdb->alt_pg_buf + 4)) {
        if (!chain.insert(page).second || chain.size() > kLongestDefinition ||
            !readPage(mdb, page, pages) || mdb->alt_pg_buf[0] != kDefinitionPage ||
            mdb->alt_pg_buf[1] != kJet4Page) {
            return false;
        }
        if (page == first) {
            std::memcpy(definition.data(), mdb->alt_pg_buf, kPageSize);
        }
    }
    const unsigned int columns = le16(definition.data() + kDefinitionColumnsAt);
    return !chain.empty() && columns > 0 && columns <= kMostColumns &&
           le16(definition.data() + kDefinitionVariableColumnsAt) <= columns &&
           le32(definition.data() + kDefinitionIndexesAt) <= kMostIndexes &&
           le32(definition.data() + kDefinitionRealIndexesAt) <= kMostIndexes &&
           usageMapSound(mdb, le32(definition.data() + kDefinitionUsageMapAt), pages);
}

bool isText(const MdbColumn* column) {
    return column->col_type == MDB_TEXT || column->col_type == MDB_MEMO;
}

// Reads one table's rows through libmdb, handing out each row's fields as raw bytes.
class RowReader {
public:
    RowReader(MdbHandle* mdb, MdbTableDef* table, size_t pages)
        : mdb_(mdb), table_(table), pages_(pages), fields_(table->num_cols), chunk_(MDB_PGSIZE) {
        for (unsigned int i = 0; i < table->num_cols; ++i) {
            nullBytes_ = std::max<size_t>(nullBytes_, columnAt(table, i)->col_num / 8 + 1);
        }
    }

    // Moves to the table's next row; false at its end, or when the table is damaged (damaged
    // is set). The walk is libmdb's (usage map, pages, row offsets, rows taken apart), but the
    // row flags are read here as the format defines them: Debian's libmdb 1.0 swaps the two,
    // and would bring deleted rows back and drop rows that were moved to another page.
    bool next() {
        if (page_ != 0 && mdb_->cur_pg != page_ && !mdb_read_pg(mdb_, page_)) {
            return fail(); // the page a moved row was read from replaced the current one
        }
        for (;;) {
            if (page_ == 0 || row_ >= rowsOnPage_) {
                const gint32 next = mdb_map_find_next(mdb_, table_->usage_map,
                                                      static_cast<unsigned int>(table_->map_sz),
                                                      static_cast<guint32>(page_));
                if (next == 0) {
                    return false;
                }
                if (next < 0 || static_cast<size_t>(next) <= page_ ||
                    static_cast<size_t>(next) >= pages_ || !mdb_read_pg(mdb_, next)) {
                    return fail();
                }
                page_ = static_cast<size_t>(next);
                row_ = 0;
                // The map may name pages of no table row data; they hold none of ours.
                rowsOnPage_ = ownPage() ? le16(mdb_->pg_buf + kRowCountOffset) : 0;
                if (kRowCountOffset + 2 + 2 * size_t(rowsOnPage_) > kPageSize) {
                    return fail();
                }
                continue;
            }
            const unsigned int row = row_++;
            const unsigned int flags = le16(mdb_->pg_buf + kRowCountOffset + 2 + 2 * row);
            if (flags & kDeletedRow) {
                continue;
            }
            int start = 0;
            size_t size = 0;
            if (mdb_find_row(mdb_, static_cast<int>(row), &start, &size) != 0) {
                return fail();
            }
            if (flags & kMovedRow) {
                // The row holds only where it now lives, a row marked deleted on another page.
                if (size < 4) {
                    return fail();
                }
                const uint32_t target = le32(mdb_->pg_buf + (start & kRowOffsetMask));
                if ((target >> 8) >= pages_ || !mdb_read_pg(mdb_, target >> 8) || !ownPage() ||
                    (target & 0xff) >= le16(mdb_->pg_buf + kRowCountOffset) ||
                    (le16(mdb_->pg_buf + kRowCountOffset + 2 + 2 * (target & 0xff)) & kMovedRow) ||
                    mdb_find_row(mdb_, static_cast<int>(target & 0xff), &start, &size) != 0) {
                    return fail();
                }
            }
            if (!rowSound(static_cast<size_t>(start & kRowOffsetMask), size) ||
                mdb_crack_row(table_, start & kRowOffsetMask, size, fields_.data()) < 0) {
                return fail();
            }
            return true;
        }
    }

    // The text in column i of the current row (nullopt for NULL and for an empty text); false
    // when its bytes cannot be a text.
    bool text(unsigned int i, std::optional<std::string>& out) {
        out.reset();
        std::string bytes;
        bool null = false;
        if (!raw(i, bytes, null)) {
            return false;
        }
        if (null) {
            return true;
        }
        auto decoded =
            decodeJetText(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        if (!decoded) {
            return false;
        }
        if (!decoded->empty()) {
            out = std::move(*decoded);
        }
        return true;
    }

    // The whole number in column i; false for NULL or a damaged value.
    bool number(unsigned int i, long long& out) {
        const MdbField& field = fields_[i];
        const size_t expected = columnAt(table_, i)->col_type == MDB_LONGINT ? 4
                                : columnAt(table_, i)->col_type == MDB_INT   ? 2
                                                                             : 1;
        if (field.is_null || !inPage(field) || static_cast<size_t>(field.siz) != expected) {
            return false;
        }
        const unsigned char* p = mdb_->pg_buf + field.start;
        if (expected == 4) {
            out = static_cast<int32_t>(le32(p));
        } else if (expected == 2) {
            out = static_cast<int16_t>(p[0] | (p[1] << 8));
        } else {
            out = p[0];
        }
        return true;
    }

    // The stored bytes of column i, a memo's or OLE object's long-value pages joined.
    bool raw(unsigned int i, std::string& bytes, bool& null) {
        const MdbField& field = fields_[i];
        bytes.clear();
        null = field.is_null != 0;
        if (null) {
            return true;
        }
        if (!inPage(field)) {
            return false;
        }
        const auto* value = mdb_->pg_buf + field.start;
        MdbColumn* column = columnAt(table_, i);
        if (column->col_type != MDB_MEMO && column->col_type != MDB_OLE) {
            bytes.assign(reinterpret_cast<const char*>(value), static_cast<size_t>(field.siz));
            return true;
        }
        if (field.siz < MDB_MEMO_OVERHEAD) {
            return false;
        }
        std::array<unsigned char, MDB_MEMO_OVERHEAD> header{};
        std::memcpy(header.data(), value, header.size());
        const uint32_t length = le32(header.data()) & 0x00ffffff;
        if (header[3] & 0x80) { // kept in the row
            if (length > static_cast<size_t>(field.siz) - MDB_MEMO_OVERHEAD) {
                return false;
            }
            bytes.assign(reinterpret_cast<const char*>(value) + MDB_MEMO_OVERHEAD, length);
            return true;
        }
        // In long-value pages: libmdb follows the chain a row at a time into chunk_, which
        // holds a whole page. A row met twice means the chain loops; a page past the end (which
        // libmdb would read as zeros) means the file was cut short.
        const uint32_t first = le32(header.data() + 4);
        if ((first >> 8) >= pages_) {
            return false;
        }
        std::set<guint32> visited{first};
        column->bind_ptr = chunk_.data();
        size_t got = mdb_ole_read(mdb_, column, header.data(), chunk_.size());
        bytes.assign(chunk_.data(), std::min(got, chunk_.size()));
        bool broken = false;
        while (bytes.size() < length && column->cur_blob_pg_row != 0) {
            if (!visited.insert(column->cur_blob_pg_row).second ||
                (column->cur_blob_pg_row >> 8) >= pages_) {
                broken = true;
                break;
            }
            got = mdb_ole_read_next(mdb_, column, header.data());
            if (got == 0) {
                break;
            }
            bytes.append(chunk_.data(), std::min(got, chunk_.size()));
        }
        column->bind_ptr = nullptr;
        if (broken || bytes.size() < length) {
            return false;
        }
        bytes.resize(length);
        return true;
    }

    bool damaged = false;

private:
    bool fail() {
        damaged = true;
        return false;
    }

    // libmdb takes the row's column count as it stands and reads every column's null bit from
    // the mask at the row's end: the mask must hold them all, inside the row.
    bool rowSound(size_t start, size_t size) const {
        if (size < 2 || start + size > kPageSize) {
            return false;
        }
        const size_t maskBytes = (le16(mdb_->pg_buf + start) + 7) / 8;
        return maskBytes + 2 <= size && nullBytes_ <= maskBytes;
    }

    // A data page of this table.
    bool ownPage() const {
        return mdb_->pg_buf[0] == 0x01 && le32(mdb_->pg_buf + 4) == table_->entry->table_pg;
    }

    bool inPage(const MdbField& field) const {
        return field.start >= 0 && field.siz >= 0 &&
               static_cast<size_t>(field.start) + static_cast<size_t>(field.siz) <= kPageSize;
    }

    MdbHandle* mdb_;
    MdbTableDef* table_;
    size_t pages_;         // in the file
    size_t page_ = 0;      // the data page being read (0 before the first)
    unsigned int row_ = 0; // the next row on it
    unsigned int rowsOnPage_ = 0;
    std::vector<MdbField> fields_;
    std::vector<char> chunk_;
    size_t nullBytes_ = 0; // of the null mask, to hold the bit of every column
};

// A table as the catalog names it; libmdb's table definition points back at it.
std::unique_ptr<MdbCatalogEntry> catalogEntry(MdbHandle* mdb, std::string_view name,
                                              unsigned long definitionPage) {
    auto entry = std::make_unique<MdbCatalogEntry>();
    std::memset(entry.get(), 0, sizeof(MdbCatalogEntry));
    entry->mdb = mdb;
    entry->object_type = MDB_TABLE;
    entry->table_pg = definitionPage;
    name.copy(entry->object_name, std::min(name.size(), sizeof(entry->object_name) - 1));
    return entry;
}

// The definition is checked before libmdb reads it, and what libmdb made of it after.
bool openTable(MdbCatalogEntry* entry, size_t pages, TablePtr& table) {
    if (!definitionSound(entry->mdb, entry->table_pg, pages)) {
        return false;
    }
    table.reset(mdb_read_table(entry));
    return table && table->usage_map != nullptr && table->map_sz >= kUsageMapHeader &&
           mdb_read_columns(table.get()) != nullptr && table->columns->len == table->num_cols;
}

std::optional<unsigned int> columnNamed(MdbTableDef* table, std::string_view name) {
    for (unsigned int i = 0; i < table->num_cols; ++i) {
        if (name == columnAt(table, i)->name) {
            return i;
        }
    }
    return std::nullopt;
}

// The tables of the file by name, with their definition pages, from the system catalog. Read
// here rather than by libmdb's catalog reader, which also follows every object's property
// chain in long-value pages, without end should such a chain loop.
bool readCatalog(MdbHandle* mdb, size_t pages,
                 std::map<std::string, unsigned long, std::less<>>& tables) {
    constexpr unsigned long kCatalogPage = 2;
    constexpr long long kTableObject = 1;
    const auto entry = catalogEntry(mdb, "MSysObjects", kCatalogPage);
    TablePtr catalog;
    if (!openTable(entry.get(), pages, catalog)) {
        return false;
    }
    const auto id = columnNamed(catalog.get(), "Id");
    const auto name = columnNamed(catalog.get(), "Name");
    const auto type = columnNamed(catalog.get(), "Type");
    if (!id || !name || !type || isText(columnAt(catalog.get(), *id)) ||
        !isText(columnAt(catalog.get(), *name)) || isText(columnAt(catalog.get(), *type))) {
        return false;
    }
    RowReader rows(mdb, catalog.get(), pages);
    while (rows.next()) {
        long long objectId = 0;
        long long objectType = 0;
        std::optional<std::string> objectName;
        if (!rows.number(*type, objectType) || !rows.text(*name, objectName)) {
            return false;
        }
        // Only tables need a readable Id; other objects may leave it empty.
        if ((objectType & 0x7f) == kTableObject && objectName) {
            if (!rows.number(*id, objectId)) {
                return false;
            }
            tables.emplace(*objectName, static_cast<unsigned long>(objectId) & 0x00ffffff);
        }
    }
    return !rows.damaged;
}

// The version byte of the header page: 0 for Jet 3 (Access 97), 1 for Jet 4, more for later ones.
std::optional<unsigned char> versionByte(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    unsigned char version = 0;
    const bool read = file != nullptr && std::fseek(file, 0x14, SEEK_SET) == 0 &&
                      std::fread(&version, 1, 1, file) == 1;
    if (file != nullptr) {
        std::fclose(file);
    }
    return read ? std::optional(version) : std::nullopt;
}

} // namespace

std::optional<std::string> decodeJetText(const unsigned char* bytes, size_t size) {
    std::string out;
    out.reserve(size + size / 2);
    // Half a surrogate pair is no character; the store keeps U+FFFD for it.
    Utf16ToUtf8 converter(out);
    const auto unit = [&](unsigned int u) { converter.add(static_cast<char16_t>(u)); };
    if (size >= 2 && bytes[0] == 0xff && bytes[1] == 0xfe) {
        bool single = true;
        for (size_t i = 2; i < size;) {
            if (bytes[i] == 0) {
                single = !single;
                ++i;
            } else if (single) {
                unit(bytes[i++]);
            } else if (i + 1 < size) {
                unit(bytes[i] | (bytes[i + 1] << 8));
                i += 2;
            } else {
                return std::nullopt;
            }
        }
    } else {
        if (size % 2 != 0) {
            return std::nullopt;
        }
        for (size_t i = 0; i < size; i += 2) {
            unit(bytes[i] | (bytes[i + 1] << 8));
        }
    }
    converter.finish();
    return out;
}

AccessFormat accessFormat(const std::string& path) {
    // 00 01 00 00, then the engine's name; the same for every page size and version.
    constexpr std::string_view kStart("\x00\x01\x00\x00Standard ", 13);
    // Only a regular file is looked into: reading the start of a pipe would take it away from
    // whoever reads the pipe next.
    std::error_code code;
    if (!std::filesystem::is_regular_file(path, code)) {
        return AccessFormat::None;
    }
    std::array<char, 19> head{};
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return AccessFormat::None;
    }
    const size_t got = std::fread(head.data(), 1, head.size(), file);
    std::fclose(file);
    const std::string_view text(head.data(), got);
    if (!text.starts_with(kStart)) {
        return AccessFormat::None;
    }
    if (text.substr(kStart.size()) == "Jet DB") {
        return AccessFormat::Jet;
    }
    return text.substr(kStart.size()) == "ACE DB" ? AccessFormat::Ace : AccessFormat::None;
}

struct JetTable::Rows {
    std::unique_ptr<MdbCatalogEntry> entry; // the table's definition points back at it
    TablePtr table;
    std::optional<RowReader> reader;
};

JetTable::JetTable(std::unique_ptr<Rows> rows, std::vector<JetColumn> columns)
    : rows_(std::move(rows)), columns_(std::move(columns)) {}

JetTable::~JetTable() = default;

std::optional<unsigned int> JetTable::column(std::string_view name) const {
    for (unsigned int i = 0; i < columns_.size(); ++i) {
        if (columns_[i].name == name) {
            return i;
        }
    }
    return std::nullopt;
}

uint32_t JetTable::rowCount() const {
    return rows_->table->num_rows;
}

bool JetTable::next() {
    return rows_->reader->next();
}

bool JetTable::damaged() const {
    return rows_->reader->damaged;
}

bool JetTable::raw(unsigned int i, std::string& bytes, bool& null) {
    return i < columns_.size() && rows_->reader->raw(i, bytes, null);
}

bool JetTable::number(unsigned int i, long long& out) {
    return i < columns_.size() && rows_->reader->number(i, out);
}

bool JetTable::text(unsigned int i, std::optional<std::string>& out) {
    out.reset();
    return i < columns_.size() && rows_->reader->text(i, out);
}

struct JetFile::State {
    std::optional<QuietStderr> quiet; // outlives the handle: libmdb may still speak as it closes
    HandlePtr mdb;
    size_t pages = 0;                                                        // in the file
    std::optional<std::map<std::string, unsigned long, std::less<>>> tables; // once read
};

JetFile::JetFile() : state_(std::make_unique<State>()) {}

JetFile::~JetFile() = default;

JetFile::Opened JetFile::open(const std::string& path, std::string& error) {
    // What the header page says is checked before libmdb sees the file: libmdb takes every
    // later Access version for Jet 4 and reads a cut-short page as zeros.
    switch (accessFormat(path)) {
    case AccessFormat::None:
        error = path + ": not an Access database";
        return Opened::NotAccess;
    case AccessFormat::Ace:
        error = path + ": an Access 2007 or later (.accdb) database";
        return Opened::Ace;
    case AccessFormat::Jet:
        break;
    }
    std::error_code code;
    const auto size = std::filesystem::file_size(path, code);
    if (code) {
        error = path + ": " + code.message();
        return Opened::Damaged;
    }
    const auto version = versionByte(path);
    if (version == 0) {
        error = path + ": an Access 97 (Jet 3) database";
        return Opened::Jet3;
    }
    if (version != 1) {
        error = path + ": an Access database of an unknown version";
        return Opened::OtherVersion;
    }
    if (size < 3 * kPageSize || size % kPageSize != 0) {
        error = path + ": the file is damaged or cut short (" + std::to_string(size) +
                " bytes is not a whole number of pages)";
        return Opened::Damaged;
    }
    state_ = std::make_unique<State>();
    state_->pages = size / kPageSize;
    // Column and table names are taken as UTF-8, whatever the environment asks libmdb for.
    unsetenv("MDBICONV");
    state_->quiet.emplace();
    state_->mdb.reset(mdb_open(path.c_str(), MDB_NOFLAGS));
    if (!state_->mdb) {
        state_ = std::make_unique<State>();
        error = path + ": cannot be opened as an Access database";
        return Opened::Damaged;
    }
    return Opened::Yes;
}

std::optional<std::vector<std::string>> JetFile::tables() {
    if (!state_->mdb) {
        return std::nullopt;
    }
    if (!state_->tables) {
        std::map<std::string, unsigned long, std::less<>> tables;
        if (!readCatalog(state_->mdb.get(), state_->pages, tables)) {
            return std::nullopt;
        }
        state_->tables = std::move(tables);
    }
    std::vector<std::string> names;
    for (const auto& [name, page] : *state_->tables) {
        names.push_back(name);
    }
    return names;
}

std::unique_ptr<JetTable> JetFile::table(std::string_view name) {
    if (!tables()) {
        return nullptr;
    }
    const auto found = state_->tables->find(name);
    if (found == state_->tables->end()) {
        return nullptr;
    }
    auto rows = std::make_unique<JetTable::Rows>();
    rows->entry = catalogEntry(state_->mdb.get(), name, found->second);
    if (!openTable(rows->entry.get(), state_->pages, rows->table)) {
        return nullptr;
    }
    MdbTableDef* table = rows->table.get();
    std::vector<JetColumn> columns;
    for (unsigned int i = 0; i < table->num_cols; ++i) {
        const MdbColumn* column = columnAt(table, i);
        const bool number = column->col_type == MDB_LONGINT || column->col_type == MDB_INT ||
                            column->col_type == MDB_BYTE;
        columns.push_back({column->name, number           ? JetColumn::Kind::Number
                                         : isText(column) ? JetColumn::Kind::Text
                                                          : JetColumn::Kind::Other});
    }
    rows->reader.emplace(state_->mdb.get(), table, state_->pages);
    return std::unique_ptr<JetTable>(new JetTable(std::move(rows), std::move(columns)));
}

} // namespace qv::vault
