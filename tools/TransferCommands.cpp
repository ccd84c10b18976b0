// Moving accounts out of a vault as CSV and into one from the CSV of this tool, KeePassXC,
// Bitwarden or a Chromium-family browser.

#include "tools/Commands.h"
#include "tools/Csv.h"
#include "tools/JetImport.h"
#include "tools/VaultAccess.h"

#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <map>
#include <optional>

namespace qv::tool {

// Export takes one positional; --output (alias -o) takes a value and --bom is a bare flag, the
// third member marking which options need a value.
const Usage kExportUsage{
    "export",
    "VAULT [-o FILE] [--bom]",
    "write the accounts of VAULT as CSV, passwords in plain text",
    "Writes every account as CSV (RFC 4180, UTF-8, CRLF line ends) to standard output, or\n"
    "to FILE, which must not exist yet and is created readable by its owner only. The\n"
    "header row names the ten columns; an empty field is an empty (NULL) value. The output\n"
    "holds every password in plain text.\n"
    "\n"
    "  -o, --output FILE  write to FILE instead of standard output\n"
    "  --bom              start with a UTF-8 byte order mark, for spreadsheet programs\n",
    {"VAULT"},
    {{"--output", "-o", true}, {"--bom", "", false}},
};

const Usage kImportUsage{
    "import",
    "VAULT FILE [--dry-run] [--show-master-password]",
    "add the accounts of a CSV export or of the old program's Access vault",
    "Adds the accounts of FILE (\"-\" for standard input) to VAULT, all in one transaction:\n"
    "either every row is added or, on any error, none. The source is recognised from the\n"
    "header row: an export of qvault, KeePassXC (keepassxc-cli export --format csv),\n"
    "Bitwarden, or a Chromium-family browser. Their title or name, user name, password, URL\n"
    "and notes go to the site name, account, password, address and note; qvault's own\n"
    "export fills every column (its 编号 is not kept: the vault numbers new accounts).\n"
    "KeePassXC entries in the recycle bin are skipped. Malformed CSV is reported with its\n"
    "line number and nothing is added.\n"
    "\n"
    "FILE may also be the old program's vault, an Access 2000 (Jet 4) database with the\n"
    "tables 密码 and qvacct, recognised by its first bytes whatever its name. Every account of\n"
    "it is added with a new 编号; the report pairs each old number with the new one. Its\n"
    "master password is not taken over.\n"
    "\n"
    "  --dry-run                 list what would be added (site name, account, address) and\n"
    "                            change nothing\n"
    "  --show-master-password    with an Access file: show its master password on stderr\n",
    {"VAULT", "FILE"},
    {{"--dry-run", "", false}, {"--show-master-password", "", false}},
};

namespace {

// Picks the singular only for exactly one: count(1, "field", "fields") gives "1 field", count(0,
// …) gives "0 fields".
std::string count(size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// The nine account columns after 编号, in table order.
enum AccountField { Site, Account, Note, Address, Password, Email, Answer1, Answer2, Answer3 };
// Must equal the enum's nine values; it sizes the column arrays of SourceFormat and Mapping and
// matches the nine ? placeholders of the insert.
constexpr size_t kFields = 9;

// Our own header, one name per column in table order.
constexpr std::array<std::string_view, kAccountColumns> kExportHeader = {
    "编号", "网站名", "账号", "备注", "网址", "密码", "邮箱账号", "密保1", "密保2", "密保3"};

// Describes one CSV source: how its header is recognised, which of its columns feed each account
// field in AccountField order, and which it drops silently.
struct SourceFormat {
    std::string_view name;
    // Header names that together identify the source (the whole header, in order, if exact).
    std::vector<std::string_view> signature;
    // With false, other columns may sit anywhere around the signature names; with true, none may.
    bool exact;
    // For each account field, the source's column name ("" when the source has none).
    std::array<std::string_view, kFields> columns;
    // Source columns that are left out without a warning: bookkeeping, not account data.
    std::vector<std::string_view> ignored;
};

// Built once on first call; recognise tries the formats in this order and takes the first that
// matches, so the exact qvault entry is checked before the looser ones.
const std::vector<SourceFormat>& sourceFormats() {
    static const std::vector<SourceFormat> formats = {
        {"qvault",
         {kExportHeader.begin(), kExportHeader.end()},
         true,
         {"网站名", "账号", "备注", "网址", "密码", "邮箱账号", "密保1", "密保2", "密保3"},
         {"编号"}},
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

// KeePassXC exports the entries of its recycle bin too; they were deleted and stay so. The bin
// is a group right under the root, named in the language the database was made in.
bool inRecycleBin(std::string_view group) {
    // A group with no slash is the root itself and holds no bin.
    const size_t first = group.find('/');
    if (first == std::string_view::npos) {
        return false;
    }
    const std::string_view below = group.substr(first + 1);
    // Takes the second path segment: "Root/Recycle Bin/Old" gives "Recycle Bin" and matches, while
    // "Root/Work/Recycle Bin" gives "Work" and does not, since only a bin right under the root
    // counts.
    const std::string_view bin = below.substr(0, below.find('/'));
    return bin == "Recycle Bin" || bin == "回收站" || bin == "回收桶";
}

// Result of recognising a header: the matched format and the header positions that each account
// field, the KeePassXC group and every unmapped column come from.
struct Mapping {
    const SourceFormat* format = nullptr;
    // Empty for a field the source has no column for; fieldOf then returns an empty view, which is
    // stored as NULL.
    std::array<std::optional<size_t>, kFields> fieldColumn; // index into the header
    std::optional<size_t> groupColumn;                      // KeePassXC only
    std::vector<size_t> dropped;                            // columns with no place in a vault
};

// Names must be unique first, because index keeps one position per name and a repeated name would
// leave one of its columns unaccounted for; then each format is tried in turn.
std::optional<Mapping> recognise(const std::vector<std::string>& header, std::string& error) {
    std::map<std::string_view, size_t> index;
    for (size_t i = 0; i < header.size(); ++i) {
        if (!index.emplace(header[i], i).second) {
            error = "column \"" + header[i] + "\" appears twice in the header";
            return std::nullopt;
        }
    }
    for (const SourceFormat& format : sourceFormats()) {
        // The four-iterator std::equal is false when the lengths differ, so an exact header with
        // an extra column does not match.
        const bool matches =
            format.exact ? std::equal(header.begin(), header.end(), format.signature.begin(),
                                      format.signature.end())
                         : std::all_of(format.signature.begin(), format.signature.end(),
                                       [&](std::string_view name) { return index.contains(name); });
        if (!matches) {
            continue;
        }
        Mapping mapping;
        mapping.format = &format;
        // Marks columns taken by a field or by the ignore list; every column left false ends up in
        // dropped and is warned about.
        std::vector<bool> used(header.size(), false);
        for (size_t f = 0; f < kFields; ++f) {
            // The emptiness check keeps a field the source lacks, named "", from binding to a
            // header column whose name is itself empty.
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
        if (format.name == "KeePassXC") {
            // Always found: "Group" is part of the KeePassXC signature, so a header that matched
            // has it.
            mapping.groupColumn = index.at("Group");
        }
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

// What an import adds: the rows to take and how their fields map onto the account columns.
struct ImportPlan {
    Mapping mapping;
    std::string header;
    std::vector<CsvRecord> records; // the header row removed
    // Pointers into records, so records must not be changed or grown once these are taken;
    // recycle-bin rows are left out of this list.
    std::vector<const CsvRecord*> accounts;
    size_t skippedDeleted = 0;
};

// Parses the whole CSV, takes the first row as the header, recognises the source, checks each row
// and keeps the rows to add; every error is prefixed with the file and a line number, and the
// vault is not touched.
bool planImport(const std::string& file, std::string_view text, ImportPlan& plan,
                std::string& error) {
    auto parsed = parseCsv(text);
    if (const auto* bad = std::get_if<CsvError>(&parsed)) {
        error = file + ": line " + std::to_string(bad->line) + ": " + bad->message;
        return false;
    }
    plan.records = std::move(std::get<std::vector<CsvRecord>>(parsed));
    if (plan.records.empty()) {
        error = file + ": line 1: the file is empty; a header row is needed";
        return false;
    }
    // The header is moved out before the first record is erased, which shifts the rest down.
    const std::vector<std::string> header = std::move(plan.records.front().fields);
    plan.records.erase(plan.records.begin());
    std::optional<Mapping> mapping = recognise(header, error);
    if (!mapping) {
        error = file + ": line 1: " + error;
        return false;
    }
    plan.mapping = std::move(*mapping);
    for (const CsvRecord& record : plan.records) {
        // A row with 3 fields under a 6-column header fails as "line N: 3 fields, but the header
        // has 6"; this check comes before the recycle-bin test, so malformed rows in the bin fail
        // too.
        if (record.fields.size() != header.size()) {
            error = file + ": line " + std::to_string(record.line) + ": " +
                    count(record.fields.size(), "field", "fields") + ", but the header has " +
                    std::to_string(header.size());
            return false;
        }
        if (plan.mapping.groupColumn && inRecycleBin(record.fields[*plan.mapping.groupColumn])) {
            ++plan.skippedDeleted;
            continue;
        }
        plan.accounts.push_back(&record);
    }
    // Values with nowhere to go are named, so nobody deletes the source thinking all is moved.
    for (size_t column : plan.mapping.dropped) {
        // Only rows that will be added are counted, so values in skipped recycle-bin rows raise no
        // warning.
        size_t filled = 0;
        for (const CsvRecord* record : plan.accounts) {
            filled += record->fields[column].empty() ? 0 : 1;
        }
        if (filled > 0) {
            warn(file + ": column \"" + header[column] + "\" has " +
                 count(filled, "value", "values") +
                 " that a vault has no place for; they are not imported");
        }
    }
    return true;
}

// Returns a view into the record's own text, valid while the plan lives; a field with no source
// column gives an empty view.
std::string_view fieldOf(const ImportPlan& plan, const CsvRecord& record, size_t field) {
    const auto column = plan.mapping.fieldColumn[field];
    return column ? std::string_view(record.fields[*column]) : std::string_view();
}

// Builds one INSERT naming every account column after the first, so the vault numbers new accounts
// itself, then adds each planned row inside one write transaction; names must hold the number
// column plus the nine fields in table order.
bool insertAccounts(sqlite3* db, const std::vector<std::string>& names, const std::string& file,
                    const ImportPlan& plan, std::string& error) {
    std::string sql = "INSERT INTO qvacct (";
    for (size_t i = 1; i < names.size(); ++i) {
        // Each name is wrapped in double quotes with inner quotes doubled, so a column named a"b
        // is written "a""b".
        sql += (i > 1 ? ", \"" : "\"");
        for (char c : names[i]) {
            sql += c == '"' ? std::string("\"\"") : std::string(1, c);
        }
        sql += '"';
    }
    sql += ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";

    // Pages stay in memory until the commit, so the vault is locked against readers (the
    // program) only for the commit itself, not while the rows are added.
    sqlite3_exec(db, "PRAGMA cache_size = -262144", nullptr, nullptr, nullptr);
    Transaction writing(db, Transaction::Write);
    if (!writing.isOpen()) {
        error = "cannot write to the vault: " + writing.error();
        return false;
    }
    store::StatementPtr insert = prepare(db, sql, error);
    if (!insert) {
        error = "cannot add accounts: " + error;
        return false;
    }
    // Progress goes to stderr only when it is a terminal and there are at least 5000 rows.
    const bool showProgress = stderrIsTerminal() && plan.accounts.size() >= 5000;
    size_t done = 0;
    for (const CsvRecord* record : plan.accounts) {
        sqlite3_reset(insert.get());
        for (size_t f = 0; f < kFields; ++f) {
            const std::string_view value = fieldOf(plan, *record, f);
            // SQLite parameters count from 1, so field f binds to slot f + 1, the same position as
            // names[f + 1] in the column list.
            const int slot = static_cast<int>(f) + 1;
            // The program never stores an empty text: an empty field is NULL.
            const int rc = value.empty()
                               ? sqlite3_bind_null(insert.get(), slot)
                               : sqlite3_bind_text64(insert.get(), slot, value.data(), value.size(),
                                                     SQLITE_STATIC, SQLITE_UTF8);
            if (rc != SQLITE_OK) {
                error = file + ": line " + std::to_string(record->line) +
                        ": cannot add this account: " + engineMessage(db);
                return false;
            }
        }
        if (sqlite3_step(insert.get()) != SQLITE_DONE) {
            error = file + ": line " + std::to_string(record->line) +
                    ": cannot add this account: " + engineMessage(db);
            return false;
        }
        // With 12345 rows the counter line is rewritten at 1000, 2000 and so on up to 12000, and
        // the line after the loop ends it at 12345 of 12345.
        if (showProgress && ++done % 1000 == 0) {
            std::fprintf(stderr, "\rqvault: adding account %zu of %zu", done, plan.accounts.size());
        }
    }
    if (showProgress) {
        std::fprintf(stderr, "\rqvault: adding account %zu of %zu\n", plan.accounts.size(),
                     plan.accounts.size());
    }
    insert.reset();
    if (!writing.commit()) {
        error = "cannot save the accounts: " + writing.error();
        return false;
    }
    return true;
}

} // namespace

// Reads every account inside one read transaction into an in-memory CSV, closes the vault, then
// writes the CSV to a new file or to standard output with a plain-text warning.
int runExport(const Arguments& arguments) {
    const Parsed parsed = parseArguments(kExportUsage, arguments);
    if (parsed.exitCode) {
        return *parsed.exitCode;
    }
    const std::string& path = parsed.positionals[0];
    const auto output = parsed.options.find("--output");
    // An empty --output value is a usage error; "-" is handled later as standard output.
    if (output != parsed.options.end() && output->second.empty()) {
        return badUsage(kExportUsage.command, "--output needs a file name");
    }
    store::VaultConnection vault;
    std::string error;
    if (!openVault(path, vault, error)) {
        return fail(error);
    }
    std::vector<std::string> names;
    if (!accountColumnNames(vault.handle(), names, error)) {
        return fail(path + ": " + error);
    }

    // The whole file is made first, so a problem in any row leaves no partial export behind.
    std::string csv(parsed.has("--bom") ? kUtf8Bom : std::string_view());
    // The header is always the fixed kExportHeader, which recognise matches exactly as a qvault
    // export.
    appendCsvRecord(csv, {kExportHeader.begin(), kExportHeader.end()});
    {
        Transaction reading(vault.handle(), Transaction::Read);
        if (!reading.isOpen()) {
            return fail(path + ": cannot read: " + reading.error());
        }
        store::StatementPtr select =
            prepare(vault.handle(), "SELECT * FROM qvacct ORDER BY 1", error);
        if (!select) {
            return fail(path + ": cannot read the accounts: " + error);
        }
        std::vector<std::string_view> fields(kAccountColumns);
        int rc = SQLITE_OK;
        while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
            for (int i = 0; i < kAccountColumns; ++i) {
                const int type = sqlite3_column_type(select.get(), i);
                const auto* text =
                    reinterpret_cast<const char*>(sqlite3_column_text(select.get(), i));
                const auto size = static_cast<size_t>(sqlite3_column_bytes(select.get(), i));
                // A NULL column has no text pointer and becomes an empty view, so NULL and empty
                // text both export as an empty field.
                const std::string_view value =
                    text ? std::string_view(text, size) : std::string_view();
                // CSV carries text only; a value it cannot carry stops the export rather than
                // being changed on the way out.
                if (type == SQLITE_BLOB || !isValidUtf8(value)) {
                    return fail(path + ": account " +
                                std::to_string(sqlite3_column_int64(select.get(), 0)) +
                                ", column " + std::string(kExportHeader[static_cast<size_t>(i)]) +
                                ": holds binary data, not UTF-8 text; nothing exported");
                }
                fields[static_cast<size_t>(i)] = value;
            }
            appendCsvRecord(csv, fields);
        }
        if (rc != SQLITE_DONE) {
            return fail(path + ": reading the accounts failed: " + engineMessage(vault.handle()));
        }
    }
    // The vault is closed before any output is written.
    vault.disconnect();

    const std::string warning =
        "the export holds every password in plain text; keep it safe and delete it when done";
    // Without --output, or with "-", the CSV goes to standard output; the warning follows a
    // written file but precedes standard output.
    if (output != parsed.options.end() && output->second != "-") {
        if (!writeNewFile(output->second, csv, error)) {
            return fail(error);
        }
        warn(warning);
        return kSuccess;
    }
    warn(warning);
    return writeStdout(csv) ? kSuccess : fail("cannot write the output");
}

// Hands an Access file to importLegacyVault; otherwise reads the whole CSV, plans it, and either
// lists the rows (dry run) or inserts them, finishing with a one-line summary.
int runImport(const Arguments& arguments) {
    const Parsed parsed = parseArguments(kImportUsage, arguments);
    if (parsed.exitCode) {
        return *parsed.exitCode;
    }
    const std::string& path = parsed.positionals[0];
    const std::string& file = parsed.positionals[1];
    const bool dryRun = parsed.has("--dry-run");
    // The Access check reads the file itself, so it is skipped for "-", standard input, which is
    // always taken as CSV.
    if (file != "-" && store::accessFormat(file) != store::AccessFormat::None) {
        return importLegacyVault(path, file, dryRun, parsed.has("--show-master-password"));
    }
    // Given with a CSV file, this flag is a usage error rather than ignored.
    if (parsed.has("--show-master-password")) {
        return badUsage(kImportUsage.command, "--show-master-password is for Access files only");
    }
    std::string error;
    store::VaultConnection vault;
    if (!openVault(path, vault, error)) {
        return fail(error);
    }
    std::vector<std::string> names;
    if (!accountColumnNames(vault.handle(), names, error)) {
        return fail(path + ": " + error + "; nothing imported");
    }
    std::string text;
    if (!readWholeFile(file, text, error)) {
        return fail(error);
    }
    // Read and check everything before the vault is written to: it stays locked for the
    // insertions alone.
    ImportPlan plan;
    if (!planImport(file, text, plan, error)) {
        return fail(error + "; nothing imported");
    }
    // Records own copies of their fields, so the raw text is released before the inserts.
    text.clear();
    text.shrink_to_fit();

    const std::string source = std::string(plan.mapping.format->name) + " export";
    // One skipped row gives "; skipped 1 entry in KeePassXC's recycle bin"; none gives an empty
    // string.
    const std::string skipped =
        plan.skippedDeleted == 0 ? std::string()
                                 : "; skipped " + count(plan.skippedDeleted, "entry", "entries") +
                                       " in KeePassXC's recycle bin";
    // A dry run writes one tab-separated line per row, site name, account and address, and the
    // vault is opened but never written.
    if (dryRun) {
        std::string listing;
        for (const CsvRecord* record : plan.accounts) {
            listing += escapeForLine(fieldOf(plan, *record, Site)) + '\t' +
                       escapeForLine(fieldOf(plan, *record, Account)) + '\t' +
                       escapeForLine(fieldOf(plan, *record, Address)) + '\n';
        }
        listing += "would add " + count(plan.accounts.size(), "account", "accounts") + " from a " +
                   source + skipped + "; nothing was changed\n";
        return writeStdout(listing) ? kSuccess : fail("cannot write the output");
    }
    if (!insertAccounts(vault.handle(), names, file, plan, error)) {
        return fail(error + "; nothing imported");
    }
    const std::string summary = "added " + count(plan.accounts.size(), "account", "accounts") +
                                " from a " + source + skipped + "\n";
    return writeStdout(summary) ? kSuccess : fail("cannot write the output");
}

} // namespace qv::tool
