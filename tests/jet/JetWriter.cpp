/*
 * Builds an in-memory Access (Jet 4) file as a string of 4096-byte pages. writeDatabase first
 * reserves the header page, a usage-map page and one definition page per table, with the catalog's
 * definition first. It then encodes every row with encodeRow into data pages through File, and
 * memoField moves large memo and OLE values onto long-value pages. Each definition page is filled
 * only once its usage-map row pointers are known, and the header is written after that. Page
 * numbers and page/row pointers tie the parts together, so pages keep their numbers once added;
 * with an encode key, all pages but the header are RC4-encrypted as the final step.
 */
#include "tests/jet/JetWriter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace qv::test::jet {

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kRowTable = 14;                         // where a data page's row offsets begin
// 4076 bytes: an empty page's 4082 free bytes, less the 2-byte row-table entry and the 4-byte
// next-row pointer that each chained row starts with.
constexpr size_t kLvalChunk = kPage - kRowTable - 2 - 4; // data of one chained long-value row
// memoField compares this limit to encoded bytes, while encodeRow compares it to the character
// count when deciding whether a memo may be compressed.
constexpr size_t kInlineMemo = 1024;                     // longest memo kept inside its row

// Overwrites bytes in place, little-endian, so the string must already be long enough; pages are
// created at full size by File::add.
void put16(std::string& page, size_t at, uint32_t v) {
    page[at] = static_cast<char>(v & 0xff);
    page[at + 1] = static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& page, size_t at, uint32_t v) {
    put16(page, at, v & 0xffff);
    put16(page, at + 2, v >> 16);
}
// Unlike put16 and put32, these grow the string, for building rows and fields from empty.
void append16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
void append32(std::string& out, uint32_t v) {
    append16(out, v & 0xffff);
    append16(out, v >> 16);
}

// Plain RC4 with a 4-byte key, applied in place; since it XORs a keystream, running it again with
// the same key restores the data.
void rc4(const std::array<uint8_t, 4>& key, char* data, size_t size) {
    std::array<uint8_t, 256> s{};
    for (size_t i = 0; i < 256; ++i) {
        s[i] = static_cast<uint8_t>(i);
    }
    uint8_t j = 0;
    for (size_t i = 0; i < 256; ++i) {
        j = static_cast<uint8_t>(j + s[i] + key[i % key.size()]);
        std::swap(s[i], s[j]);
    }
    uint8_t a = 0;
    j = 0;
    for (size_t n = 0; n < size; ++n) {
        a = static_cast<uint8_t>(a + 1);
        j = static_cast<uint8_t>(j + s[a]);
        std::swap(s[a], s[j]);
        data[n] = static_cast<char>(static_cast<uint8_t>(data[n]) ^ s[(s[a] + s[j]) & 0xff]);
    }
}

// Each UTF-16 unit becomes two little-endian bytes, so the output is twice the unit count.
std::string utf16le(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        append16(out, c);
    }
    return out;
}

// Only Integer and Long are fixed-width (2 and 4 bytes); every other type goes to the variable
// area. fixedSize assumes its argument is one of these two.
bool isFixed(ColumnType type) {
    return type == ColumnType::Integer || type == ColumnType::Long;
}
size_t fixedSize(ColumnType type) {
    return type == ColumnType::Integer ? 2 : 4;
}

// Pages of the file under construction; a data page fills from its end toward its row table.
class File {
public:
    // The returned number equals the page's index, which is what page/row pointers and catalog Ids
    // refer to.
    uint32_t add() {
        pages_.emplace_back(kPage, '\0');
        return static_cast<uint32_t>(pages_.size() - 1);
    }
    std::string& page(uint32_t n) { return pages_[n]; }
    size_t count() const { return pages_.size(); }

    // Bytes 4..7 hold the owning definition page; free space starts as everything below the
    // 14-byte header, and the row count at 12 stays zero from add.
    void startDataPage(uint32_t n, uint32_t owner) {
        std::string& p = page(n);
        p[0] = 0x01;
        p[1] = 0x01;
        put32(p, 4, owner);
        put16(p, 2, kPage - kRowTable);
    }
    // Rows fill downward from the page end, so the last row's offset is the lowest used byte.
    // Example: an empty page has 4096-14 = 4082 free; after a 100-byte row at 3996, 3996-14-2 =
    // 3980.
    size_t freeSpace(uint32_t n) {
        const size_t rows = rowCount(n);
        const size_t top = rows == 0 ? kPage : offsetOf(n, rows - 1);
        return top - kRowTable - 2 * rows;
    }
    // Adds a row to a data page; returns its page/row pointer.
    uint32_t addRow(uint32_t n, const std::string& row) {
        // The extra 2 bytes are the new row-table entry.
        if (freeSpace(n) < row.size() + 2) {
            throw std::runtime_error("row does not fit in the page");
        }
        std::string& p = page(n);
        const size_t rows = rowCount(n);
        const size_t top = rows == 0 ? kPage : offsetOf(n, rows - 1);
        const size_t at = top - row.size();
        std::memcpy(&p[at], row.data(), row.size());
        put16(p, kRowTable + 2 * rows, static_cast<uint32_t>(at));
        put16(p, 12, static_cast<uint32_t>(rows + 1));
        put16(p, 2, static_cast<uint32_t>(freeSpace(n)));
        // Page number above, row index in the low 8 bits: row 3 of page 5 gives 0x503. The index
        // field holds only 0..255.
        return (n << 8) | static_cast<uint32_t>(rows);
    }
    // Sets flags (deleted 0x8000, moved 0x4000) on a row's entry in its page's row table.
    void flagRow(uint32_t pageRow, uint16_t flags) {
        // Only the entry's high byte is touched, ORed with flags >> 8, so the 13 offset bits stay
        // intact and repeated flags accumulate.
        std::string& p = page(pageRow >> 8);
        const size_t at = kRowTable + 2 * (pageRow & 0xff);
        p[at + 1] = static_cast<char>(p[at + 1] | (flags >> 8));
    }
    // Pages are joined in number order, so page n starts at byte n * 4096.
    std::string join() const {
        std::string out;
        for (const std::string& p : pages_) {
            out += p;
        }
        return out;
    }

private:
    size_t rowCount(uint32_t n) {
        const std::string& p = page(n);
        return static_cast<uint8_t>(p[12]) | (static_cast<uint8_t>(p[13]) << 8);
    }
    // Masking with 0x1fff drops the bits flagRow sets, so a flagged row still yields its real
    // offset.
    size_t offsetOf(uint32_t n, size_t row) {
        const std::string& p = page(n);
        return (static_cast<uint8_t>(p[kRowTable + 2 * row]) |
                (static_cast<uint8_t>(p[kRowTable + 2 * row + 1]) << 8)) &
               0x1fff;
    }
    std::vector<std::string> pages_;
};

constexpr char kLval[4] = {'L', 'V', 'A', 'L'};

// A data page owned by page 0 whose bytes 4..7 are then overwritten with the LVAL tag; each long
// value here gets pages of its own.
uint32_t newLvalPage(File& file) {
    const uint32_t n = file.add();
    file.startDataPage(n, 0);
    std::memcpy(&file.page(n)[4], kLval, 4);
    return n;
}

// The 12-byte memo field: the value inline, in one long-value row, or in a chain of them.
std::string memoField(File& file, const std::string& data, bool allowInline) {
    std::string field;
    // Inline form: length with the 0x80000000 bit, two zero words, then the data right after the
    // 12 bytes.
    if (allowInline && data.size() <= kInlineMemo) {
        append32(field, static_cast<uint32_t>(data.size()) | 0x80000000u);
        append32(field, 0);
        append32(field, 0);
        return field + data;
    }
    // One unchained row can carry kLvalChunk + 4 = 4080 bytes, with no next pointer, which is
    // exactly the most addRow accepts on an empty page; its length gets the 0x40000000 bit.
    if (data.size() <= kLvalChunk + 4) {
        const uint32_t at = file.addRow(newLvalPage(file), data);
        append32(field, static_cast<uint32_t>(data.size()) | 0x40000000u);
        append32(field, at);
        append32(field, 0);
        return field;
    }
    // Chained rows are written last to first, each pointing at the next.
    uint32_t next = 0;
    size_t end = data.size();
    // Example: 20,480 bytes make 6 chunks of 4076, the last holding 100; that one is written first
    // with next 0, each earlier chunk points at the one after, and next ends as the first chunk's
    // pointer.
    const size_t chunks = (data.size() + kLvalChunk - 1) / kLvalChunk;
    for (size_t c = chunks; c-- > 0;) {
        const size_t begin = c * kLvalChunk;
        std::string row;
        append32(row, next);
        row += data.substr(begin, end - begin);
        next = file.addRow(newLvalPage(file), row);
        end = begin;
    }
    append32(field, static_cast<uint32_t>(data.size()));
    append32(field, next);
    append32(field, 0);
    return field;
}

// Row layout: column count, the fixed columns' bytes in column order, the variable values, their
// offsets, the variable count, then the null mask, where a set bit means the cell has a value.
std::string encodeRow(File& file, const Table& table, const Row& row, const Options& options,
                      bool inlineMemos) {
    const size_t n = table.columns.size();
    std::string fixed;
    std::vector<std::string> variable;
    std::string nullMask((n + 7) / 8, '\0');
    for (size_t i = 0; i < n; ++i) {
        const Column& column = table.columns[i];
        // Cells missing at the end of a short row count as NULL; the conditional yields a Cell
        // value, so in that case the reference binds to a lifetime-extended temporary.
        const Cell& cell = i < row.size() ? row[i] : std::nullopt;
        if (cell) {
            nullMask[i / 8] = static_cast<char>(nullMask[i / 8] | (1 << (i % 8)));
        }
        if (isFixed(column.type)) {
            // std::stoll throws std::invalid_argument on text with no number, which writeDatabase
            // turns into its own error; NULL fixed cells still take their width, as zero, and
            // append16 keeps only the low 16 bits for Integer.
            const auto value = cell ? static_cast<uint32_t>(std::stoll(*cell)) : 0u;
            if (column.type == ColumnType::Integer) {
                append16(fixed, value);
            } else {
                append32(fixed, value);
            }
            continue;
        }
        std::string bytes;
        if (cell && column.type == ColumnType::Text) {
            bytes = encodeText(utf16(*cell), options.compressText);
        } else if (cell && column.type == ColumnType::Memo) {
            const std::u16string text = utf16(*cell);
            // Only memos of at most 1024 characters may be compressed; longer ones stay plain
            // UTF-16 even where the compressed form would be shorter.
            const std::string data =
                encodeText(text, options.compressText && text.size() <= kInlineMemo);
            bytes = memoField(file, data, inlineMemos);
        } else if (cell && column.type == ColumnType::Ole) {
            bytes = memoField(file, *cell, inlineMemos);
        }
        // Every variable column gets an entry, empty for NULL, so the offsets keep one slot per
        // variable column in column order.
        variable.push_back(std::move(bytes));
    }
    std::string out;
    append16(out, static_cast<uint32_t>(n));
    out += fixed;
    std::vector<uint32_t> offsets;
    for (const std::string& value : variable) {
        offsets.push_back(static_cast<uint32_t>(out.size()));
        out += value;
    }
    // The extra offset marks where the last value ends, so each value's length is the difference
    // between neighbouring offsets.
    offsets.push_back(static_cast<uint32_t>(out.size())); // end of the data
    // Example: values of 3 and 5 bytes after 2 + f bytes of count and fixed data give offsets 2+f,
    // 5+f, 10+f, written as 10+f, 5+f, 2+f.
    for (size_t i = offsets.size(); i-- > 0;) {
        append16(out, offsets[i]);
    }
    append16(out, static_cast<uint32_t>(variable.size()));
    return out + nullMask;
}

// Definition page: the live row count (deleted rows excluded), the next AutoNumber, 25-byte column
// descriptors from offset 63, then the column names each with a 2-byte length, ended by 0xffff.
std::string definitionPage(const Table& table, bool system, uint32_t usedMap, uint32_t freeMap) {
    std::string p(kPage, '\0');
    p[0] = 0x02;
    p[1] = 0x01;
    const auto n = static_cast<uint32_t>(table.columns.size());
    uint32_t variables = 0;
    for (const Column& c : table.columns) {
        variables += isFixed(c.type) ? 0 : 1;
    }
    // Moved rows still count here, as only deleted ones are subtracted.
    put32(p, 16, static_cast<uint32_t>(table.rows.size() - table.deleted.size()));
    put32(p, 20, static_cast<uint32_t>(table.rows.size() + 1)); // next AutoNumber
    p[24] = 0x01;
    p[40] = static_cast<char>(system ? 0x53 : 0x4e);
    put16(p, 41, n);
    put16(p, 43, variables);
    put16(p, 45, n);
    put32(p, 55, usedMap);
    put32(p, 59, freeMap);
    size_t at = 63;
    uint32_t fixedOffset = 0;
    uint32_t variableIndex = 0;
    for (uint32_t i = 0; i < n; ++i, at += 25) {
        const Column& c = table.columns[i];
        p[at] = static_cast<char>(c.type);
        put16(p, at + 5, i);
        put16(p, at + 9, i);
        uint8_t flags = 0;
        if (isFixed(c.type)) {
            flags |= 0x01;
            // Fixed columns get running offsets in the order encodeRow writes them, e.g. Long,
            // Integer, Long give 0, 4, 6.
            put16(p, at + 21, fixedOffset);
            put16(p, at + 23, static_cast<uint32_t>(fixedSize(c.type)));
            fixedOffset += static_cast<uint32_t>(fixedSize(c.type));
        } else {
            // Variable columns are numbered in column order, matching the order of encodeRow's
            // offsets.
            put16(p, at + 7, variableIndex++);
            if (c.type == ColumnType::Text) {
                // The limit is stored in bytes, two per character: 255 characters give 510.
                put16(p, at + 23, static_cast<uint32_t>(c.maxChars * 2));
            }
        }
        if (c.type == ColumnType::Text || c.type == ColumnType::Memo) {
            put16(p, at + 11, 0x0409); // general sort order
            p[at + 16] = 0x01;         // compressed text allowed
        }
        flags |= c.autoNumber ? 0x04 : 0x02;
        p[at + 15] = static_cast<char>(flags);
    }
    for (const Column& c : table.columns) {
        const std::string name = utf16le(utf16(c.name));
        put16(p, at, static_cast<uint32_t>(name.size()));
        std::memcpy(&p[at + 2], name.data(), name.size());
        at += 2 + name.size();
    }
    put16(p, at, 0xffff);
    at += 2;
    // Offset 8 gets the bytes used from offset 8 up to the end of the names, and offset 2 gets the
    // page size less those used bytes and 8 more.
    put32(p, 8, static_cast<uint32_t>(at - 8));
    put16(p, 2, static_cast<uint32_t>(kPage - at - 8));
    return p;
}

std::string headerPage(const Options& options) {
    std::string p(kPage, '\0');
    const char magic[] = "\x00\x01\x00\x00Standard Jet DB";
    std::memcpy(p.data(), magic, sizeof magic);
    p[0x14] = 0x01; // Jet 4
    put16(p, 0x3c, options.codePage);
    put32(p, 0x3e, options.encodeKey);
    put32(p, 0x6e, 0x0409);
    // The creation time is stored as the raw bytes of the double.
    std::memcpy(&p[0x72], &options.created, sizeof options.created);
    // The password, in UTF-16, masked with the whole days of the creation time.
    std::string password = utf16le(utf16(options.password));
    if (password.size() > 40) {
        throw std::runtime_error("database password longer than 20 characters");
    }
    password.resize(40, '\0');
    // Only the whole days mask the password: the default 45000.25 gives 45000 = 0xAFC8, so the
    // mask bytes repeat C8 AF 00 00.
    const auto days = static_cast<int32_t>(options.created);
    for (size_t i = 0; i < 40; ++i) {
        password[i] = static_cast<char>(password[i] ^ static_cast<char>(days >> (8 * (i % 4))));
    }
    std::memcpy(&p[0x42], password.data(), 40);
    // This must run last: the code page, encode key, password and creation time all lie within the
    // 128 bytes from 0x18 that it encrypts.
    rc4({0xc7, 0xda, 0x39, 0x6b}, &p[0x18], 128);
    return p;
}

// Inserting at upper_bound keeps the list ascending, which usageMap relies on for its first and
// last page.
void pagesAdd(std::vector<uint32_t>& pages, uint32_t page) {
    pages.insert(std::upper_bound(pages.begin(), pages.end(), page), page);
}

// A type-0 page usage map covering first..last.
std::string usageMap(const std::vector<uint32_t>& pages) {
    // Byte 0 is the map type, then the first page rounded down to a multiple of 8, then one bit
    // per page. Example: pages {9, 12} give start 8 and one byte with bits 1 and 4 set, 0x12; an
    // empty list gives start 0 and one zero byte.
    std::string map(1, '\0');
    const uint32_t first = pages.empty() ? 0 : pages.front() & ~7u;
    append32(map, first);
    const uint32_t last = pages.empty() ? first : pages.back();
    std::string bits((last - first) / 8 + 1, '\0');
    for (uint32_t pg : pages) {
        bits[(pg - first) / 8] =
            static_cast<char>(bits[(pg - first) / 8] | (1 << ((pg - first) % 8)));
    }
    return map + bits;
}

} // namespace

// The lead byte sets the sequence length; any other byte of 0x80 or more is read as a four-byte
// lead, and a sequence cut off by the end keeps the bits read. Code points from 0x10000 become
// surrogate pairs: U+1F600 gives 0xF600, so D83D DE00.
std::u16string utf16(const std::string& utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<uint8_t>(utf8[i]);
        uint32_t cp = 0;
        size_t len = 1;
        if (b < 0x80) {
            cp = b;
        } else if ((b >> 5) == 6) {
            cp = b & 0x1f;
            len = 2;
        } else if ((b >> 4) == 14) {
            cp = b & 0x0f;
            len = 3;
        } else {
            cp = b & 0x07;
            len = 4;
        }
        for (size_t k = 1; k < len && i + k < utf8.size(); ++k) {
            cp = (cp << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3f);
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xd800 + (cp >> 10));
            out += static_cast<char16_t>(0xdc00 + (cp & 0x3ff));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string encodeText(const std::u16string& text, bool compress) {
    const std::string plain = utf16le(text);
    // Compression is ruled out when any unit has a zero low byte, since a 00 byte is the switch
    // marker.
    const bool compressible =
        std::none_of(text.begin(), text.end(), [](char16_t c) { return (c & 0xff) == 0; });
    if (!compress || !compressible) {
        return plain;
    }
    // Single-byte mode comes first, so text that starts above 0xFF begins with a 00 switch.
    std::string packed = "\xff\xfe";
    bool single = true;
    for (char16_t c : text) {
        const bool fits = c < 0x100;
        if (fits != single) {
            packed += '\0';
            single = fits;
        }
        if (single) {
            packed += static_cast<char>(c);
        } else {
            append16(packed, c);
        }
    }
    // Example: "abc" packs to FF FE 61 62 63, 5 bytes against 6, and is kept; 255 × "满" packs to
    // 513 bytes against 510 plain, so plain is returned, as it is on a tie.
    return packed.size() < plain.size() ? packed : plain;
}

std::string writeDatabase(const std::vector<Table>& userTables, const Options& options) {
    File file;
    // Pages 0, 1 and 2 are fixed: header, the row page for every table's usage maps, and the
    // catalog's definition page, which definitionPages below assumes is page 2.
    file.add();                        // header
    file.startDataPage(file.add(), 0); // usage maps
    file.add();                        // catalog definition
    std::vector<uint32_t> definitions;
    for (size_t i = 0; i < userTables.size(); ++i) {
        definitions.push_back(file.add());
    }
    // The catalog's own row has Id 2, its definition page; each user table's row has its
    // definition page number as Id and the shared tableProperties blob.
    Table catalog{"MSysObjects",
                  {{"Id", ColumnType::Long},
                   {"Name", ColumnType::Text, false, 128},
                   {"Type", ColumnType::Integer},
                   {"Flags", ColumnType::Long},
                   {"LvProp", ColumnType::Ole}},
                  {{"2", "MSysObjects", "1", "-2147483646", std::nullopt}}};
    for (size_t i = 0; i < userTables.size(); ++i) {
        catalog.rows.push_back({std::to_string(definitions[i]), userTables[i].name, "1", "0",
                                options.tableProperties});
    }

    std::vector<const Table*> tables{&catalog};
    std::vector<uint32_t> definitionPages{2};
    for (size_t i = 0; i < userTables.size(); ++i) {
        tables.push_back(&userTables[i]);
        definitionPages.push_back(definitions[i]);
    }
    std::string maps;
    std::vector<std::pair<uint32_t, uint32_t>> mapRows;
    for (size_t t = 0; t < tables.size(); ++t) {
        const Table& table = *tables[t];
        std::vector<uint32_t> pages;
        uint32_t current = 0;
        for (const Row& row : table.rows) {
            std::string bytes;
            try {
                bytes = encodeRow(file, table, row, options, true);
                // If the row, with memos inline, would not fit even in an empty page, it is
                // encoded again with every memo and OLE value moved to long-value pages.
                if (bytes.size() + 2 > kPage - kRowTable) {
                    bytes = encodeRow(file, table, row, options, false);
                }
            } catch (const std::invalid_argument&) {
                throw std::runtime_error("a number cell holds no number");
            }
            // The index comes from pointer arithmetic, since row refers into table.rows.
            const size_t index = static_cast<size_t>(&row - table.rows.data());
            const auto listed = [&](const std::vector<size_t>& list) {
                return std::find(list.begin(), list.end(), index) != list.end();
            };
            if (listed(table.moved)) {
                // The row on a page of its own, then a pointer to it in its place.
                const uint32_t away = file.add();
                file.startDataPage(away, definitionPages[t]);
                const uint32_t target = file.addRow(away, bytes);
                // The real row is flagged deleted on its own page; the 4-byte pointer to it takes
                // its place in the normal sequence, flagged 0x4000.
                file.flagRow(target, 0x8000);
                bytes.clear();
                append32(bytes, target);
                pagesAdd(pages, away);
            }
            // A new data page starts when there is none yet or the current one lacks room for the
            // row and its entry, so rows fill pages in order and current is only read once pages
            // has one.
            if (pages.empty() || file.freeSpace(current) < bytes.size() + 2) {
                current = file.add();
                file.startDataPage(current, definitionPages[t]);
                pagesAdd(pages, current);
            }
            const uint32_t at = file.addRow(current, bytes);
            if (listed(table.moved)) {
                file.flagRow(at, 0x4000);
            }
            if (listed(table.deleted)) {
                file.flagRow(at, 0x8000);
            }
        }
        // Each table gets two rows on page 1, its used-pages map and an empty second map, whose
        // pointers go into its definition page; page 1 must hold every table's maps, or addRow
        // throws.
        mapRows.emplace_back(file.addRow(1, usageMap(pages)), file.addRow(1, usageMap({})));
    }
    // Definitions come after all data, as they need the map pointers and the final row counts.
    for (size_t t = 0; t < tables.size(); ++t) {
        file.page(definitionPages[t]) =
            definitionPage(*tables[t], t == 0, mapRows[t].first, mapRows[t].second);
    }
    file.page(0) = headerPage(options);
    if (options.encodeKey != 0) {
        // Every page but the header is RC4-encrypted with the key mixed with its number.
        for (uint32_t n = 1; n < file.count(); ++n) {
            // Each page's key is the encode key XOR its page number, taken little-endian: page 3
            // uses encodeKey ^ 3.
            const uint32_t key = options.encodeKey ^ n;
            rc4({static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8),
                 static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 24)},
                file.page(n).data(), kPage);
        }
    }
    return file.join();
}

// The password table has one 50-character text column and a row only when a master password is
// given; the accounts table has a Long AutoNumber first, then Text columns with a Memo fourth, and
// takes the rows unchanged.
std::vector<Table> vaultTables(const std::optional<std::string>& master,
                               const std::vector<Row>& accounts) {
    Table passwords{"密码", {{"密码1", ColumnType::Text, false, 50}}, {}};
    if (master) {
        passwords.rows.push_back({*master});
    }
    Table accountsTable{"qvacct",
                        {{"编号", ColumnType::Long, true},
                         {"网站名", ColumnType::Text},
                         {"账号", ColumnType::Text},
                         {"备注", ColumnType::Memo},
                         {"网址", ColumnType::Text},
                         {"密码", ColumnType::Text},
                         {"邮箱账号", ColumnType::Text},
                         {"密保1", ColumnType::Text},
                         {"密保2", ColumnType::Text},
                         {"密保3", ColumnType::Text}},
                        accounts};
    return {passwords, accountsTable};
}

} // namespace qv::test::jet
