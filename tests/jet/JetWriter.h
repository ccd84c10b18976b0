// A small writer of Access (Jet 4) database files, for tests only: no program on our machines
// writes them. It lays out what readers need and nothing more: the header page with the
// database password, the system catalog, one definition page per table, data pages, and
// long-value pages for memo texts that do not fit in their row. No indexes, no properties.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::test::jet {

enum class ColumnType : uint8_t {
    Integer = 0x03, // 16 bits
    Long = 0x04,    // 32 bits; with autoNumber an AutoNumber column
    Text = 0x0a,
    Ole = 0x0b, // raw bytes
    Memo = 0x0c,
};

struct Column {
    std::string name; // UTF-8
    ColumnType type;
    bool autoNumber = false;
    int maxChars = 255; // text columns only
};

// A value as UTF-8 text (numbers in decimal); nullopt is NULL.
using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

struct Table {
    std::string name;
    std::vector<Column> columns;
    std::vector<Row> rows;
    // Rows (by index) written but marked deleted, as Jet leaves a deleted row in place.
    std::vector<size_t> deleted = {};
    // Rows (by index) that an update moved to another page: in their place a pointer, there the
    // row itself, marked deleted so that a walk over the pages passes it by.
    std::vector<size_t> moved = {};
};

struct Options {
    std::string password;      // the database password, at most 20 characters
    bool compressText = true;  // Jet's compressed form where it is shorter, as Access does
    uint32_t codePage = 936;   // the code page the file was made under
    double created = 45000.25; // creation time (days since 1899-12-30); masks the password
    std::optional<std::string> tableProperties =
        std::nullopt;       // every table's property blob in the catalog
    uint32_t encodeKey = 0; // non-zero: pages encoded as Access's "encode database" does
};

// The whole file. Throws std::runtime_error when a row cannot fit in a page.
std::string writeDatabase(const std::vector<Table>& tables, const Options& options);

// The vault's two tables as the old program had them, holding the given master password row
// (none when nullopt) and accounts (ten cells each, 编号 first).
std::vector<Table> vaultTables(const std::optional<std::string>& master,
                               const std::vector<Row>& accounts);

// Encodes text as Jet does for a column that allows compression: UTF-16LE, or the compressed
// form (FF FE, then one byte a character, 00 switching to and from two-byte units) when shorter.
std::string encodeText(const std::u16string& text, bool compress);
std::u16string utf16(const std::string& utf8);

} // namespace qv::test::jet
