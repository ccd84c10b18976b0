// Which program wrote an import file, told by its header row, and where each account field
// sits in its records: qvault's own export, KeePassXC, Bitwarden or a Chromium-family
// browser. (The old program's Access file is told by its first bytes: accessFormat in JetPages.h.)
#pragma once

#include "store/Schema.h"
#include "vault/Csv.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::vault {

// The nine account columns after 编号, in table order.
enum AccountField { Site, Account, Note, Address, Password, Email, Answer1, Answer2, Answer3 };
inline constexpr size_t kFields = 9;

// Our own header: the account columns in table order.
inline constexpr std::array<std::string_view, store::kAccountColumnCount> kExportHeader = [] {
    std::array<std::string_view, store::kAccountColumnCount> header;
    for (size_t i = 0; i < header.size(); ++i) {
        header[i] = store::kAccountColumns[i];
    }
    return header;
}();

struct SourceFormat {
    std::string_view name;
    // Header names that together identify the source (the whole header, in order, if exact).
    std::vector<std::string_view> signature;
    bool exact;
    // For each account field, the source's column name ("" when the source has none).
    std::array<std::string_view, kFields> columns;
    // Source columns that are left out without a warning: bookkeeping, not account data.
    std::vector<std::string_view> ignored;
};

struct Mapping {
    const SourceFormat* format = nullptr;
    std::array<std::optional<size_t>, kFields> fieldColumn; // index into the header
    std::optional<size_t> groupColumn;                      // KeePassXC only
    // Columns of a qvault export after the ten, taken into the vault's own columns of that
    // name: header index and column name.
    std::vector<std::pair<size_t, std::string>> extraColumns;
    std::vector<size_t> dropped; // columns with no place in a vault
};

// The format whose header this is and the mapping of its columns. Nothing, with error, for a
// header that names a column twice or is none of the known formats.
// vaultExtra: the names of the vault's columns after its ten.
std::optional<Mapping> recognise(const std::vector<std::string>& header,
                                 const std::vector<std::string>& vaultExtra, std::string& error);

// KeePassXC exports the entries of its recycle bin too: true for a group in it.
bool inRecycleBin(std::string_view group);

// A field's text in a record, empty when the source has no such column.
std::string_view fieldOf(const Mapping& mapping, const CsvRecord& record, size_t field);

} // namespace qv::vault
