/*
 * Tells the source of a CSV file from its header row and turns that header into a Mapping.
 * sourceFormats holds, per source, the header names that identify it, whether they must be the
 * header's exact start, the column for each of the nine account fields and the bookkeeping columns
 * left out silently. recognise tries the formats in their listed order and returns the first that
 * matches; fieldOf and inRecycleBin then read records through that Mapping.
 */
#include "vault/ImportFormats.h"

#include <algorithm>
#include <map>

namespace qv::vault {

namespace {

const std::vector<SourceFormat>& sourceFormats() {
    // Order matters: recognise takes the first match, so the exact qvault header is tried before
    // the formats matched by the mere presence of their column names. An empty field name means
    // the source has no such column.
    static const std::vector<SourceFormat> formats = {
        {"qvault",
         {kExportHeader.begin(), kExportHeader.end()},
         true,
         {kExportHeader[1], kExportHeader[2], kExportHeader[3], kExportHeader[4], kExportHeader[5],
          kExportHeader[6], kExportHeader[7], kExportHeader[8], kExportHeader[9]},
         {kExportHeader[store::kNumberColumn]}},
        {"KeePassXC",
         {"Group", "Title", "Username", "Password", "URL", "Notes"},
         false,
         {"Title", "Username", "Notes", "URL", "Password", "", "", "", ""},
         {"Group", "Icon", "Last Modified", "Created"}},
        {"Bitwarden",
         {"name", "login_uri", "login_username", "login_password"},
         false,
         {"name", "login_username", "notes", "login_uri", "login_password", "", "", "", ""},
         {"folder", "favorite", "type", "reprompt", "collections"}},
        {"Chromium",
         {"name", "url", "username", "password"},
         false,
         {"name", "username", "note", "url", "password", "", "", "", ""},
         {}},
    };
    return formats;
}

} // namespace

// KeePassXC exports the entries of its recycle bin too; they were deleted and stay so. The bin
// is a group right under the root, named in the language the database was made in.
bool inRecycleBin(std::string_view group) {
    // The part between the first and second slash is the group right under the root, e.g.
    // "Root/Recycle Bin/Old" gives "Recycle Bin" and is in the bin, while a group with no slash
    // never is.
    const size_t first = group.find('/');
    if (first == std::string_view::npos) {
        return false;
    }
    const std::string_view below = group.substr(first + 1);
    const std::string_view bin = below.substr(0, below.find('/'));
    return bin == "Recycle Bin" || bin == "回收站" || bin == "回收桶";
}

// vaultExtra: the names of the vault's columns after its ten.
std::optional<Mapping> recognise(const std::vector<std::string>& header,
                                 const std::vector<std::string>& vaultExtra, std::string& error) {
    // The keys are views into header, which outlives the map; a name given twice is refused, since
    // a name can map to only one column.
    std::map<std::string_view, size_t> index;
    for (size_t i = 0; i < header.size(); ++i) {
        if (!index.emplace(header[i], i).second) {
            error = "column \"" + header[i] + "\" appears twice in the header";
            return std::nullopt;
        }
    }
    for (const SourceFormat& format : sourceFormats()) {
        // Our own export starts with the ten columns and may go on with the vault's further ones.
        const bool matches =
            format.exact
                ? header.size() >= format.signature.size() &&
                      std::equal(format.signature.begin(), format.signature.end(), header.begin())
                : std::all_of(format.signature.begin(), format.signature.end(),
                              [&](std::string_view name) { return index.contains(name); });
        if (!matches) {
            continue;
        }
        Mapping mapping;
        mapping.format = &format;
        std::vector<bool> used(header.size(), false);
        for (size_t f = 0; f < kFields; ++f) {
            // An empty field name is skipped before the lookup matters, so an empty header column
            // is never taken for a field the source lacks.
            if (const auto found = index.find(format.columns[f]);
                !format.columns[f].empty() && found != index.end()) {
                mapping.fieldColumn[f] = found->second;
                used[found->second] = true;
            }
        }
        for (std::string_view name : format.ignored) {
            if (const auto found = index.find(name); found != index.end()) {
                used[found->second] = true;
            }
        }
        // Only a qvault export takes columns beyond its signature, and only those named like a
        // column of the vault; any other is dropped.
        if (format.exact) {
            for (size_t i = format.signature.size(); i < header.size(); ++i) {
                if (std::find(vaultExtra.begin(), vaultExtra.end(), header[i]) !=
                    vaultExtra.end()) {
                    mapping.extraColumns.emplace_back(i, header[i]);
                    used[i] = true;
                }
            }
        }
        if (format.name == "KeePassXC") {
            // at cannot throw here, since "Group" is part of the KeePassXC signature that just
            // matched.
            mapping.groupColumn = index.at("Group");
        }
        // Every column not claimed by a field, an ignored name or an extra column is dropped,
        // which is what warnDropped reports on.
        for (size_t i = 0; i < header.size(); ++i) {
            if (!used[i]) {
                mapping.dropped.push_back(i);
            }
        }
        return mapping;
    }
    error = "the header row is not that of a qvault, KeePassXC, Bitwarden or Chromium export";
    return std::nullopt;
}

std::string_view fieldOf(const Mapping& mapping, const CsvRecord& record, size_t field) {
    const auto column = mapping.fieldColumn[field];
    // The column index came from the header, so this relies on the record having as many fields as
    // the header, which importCsv checks first.
    return column ? std::string_view(record.fields[*column]) : std::string_view();
}

} // namespace qv::vault
