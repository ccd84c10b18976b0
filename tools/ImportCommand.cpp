// qvault import: accounts into a vault from the CSV of this tool, KeePassXC, Bitwarden or a
// Chromium-family browser, or from the old program's Access file.

#include "tools/Commands.h"
#include "tools/Csv.h"
#include "tools/ImportFormats.h"
#include "tools/JetImport.h"
#include "tools/VaultAccess.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>

namespace qv::tool {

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

// Values with nowhere to go are named, so nobody deletes the source thinking all is moved; a
// header with thousands of such columns still gives one line.
void warnDropped(const std::string& file, const std::vector<std::string>& header,
                 const Mapping& mapping, const std::vector<size_t>& filled) {
    constexpr size_t kNamed = 5;
    std::string named;
    size_t columns = 0;
    for (size_t d = 0; d < mapping.dropped.size(); ++d) {
        if (filled[d] == 0) {
            continue;
        }
        if (++columns <= kNamed) {
            named += (columns > 1 ? ", \"" : "\"") + header[mapping.dropped[d]] + "\" (" +
                     count(filled[d], "value", "values") + ")";
        }
    }
    if (columns == 1) {
        const size_t d = static_cast<size_t>(
            std::find_if(filled.begin(), filled.end(), [](size_t n) { return n > 0; }) -
            filled.begin());
        warn(file + ": column \"" + header[mapping.dropped[d]] + "\" has " +
             count(filled[d], "value", "values") +
             " that a vault has no place for; they are not imported");
    } else if (columns > 1) {
        warn(file + ": " + std::to_string(columns) +
             " columns hold values that a vault has no place for; they are not imported: " + named +
             (columns > kNamed ? " and " + std::to_string(columns - kNamed) + " more" : ""));
    }
}

// The statement that adds one account: the nine texts, then the further columns taken over.
std::string insertStatement(const std::vector<std::string>& names, const Mapping& mapping) {
    std::vector<std::string_view> columns(names.begin() + 1, names.end());
    for (const auto& [column, name] : mapping.extraColumns) {
        columns.push_back(name);
    }
    std::string sql = std::string("INSERT INTO ") + store::kAccountTable + " (";
    for (size_t i = 0; i < columns.size(); ++i) {
        sql += (i > 0 ? ", " : "") + quoteName(columns[i]);
    }
    sql += ") VALUES (";
    for (size_t i = 0; i < columns.size(); ++i) {
        sql += i > 0 ? ", ?" : "?";
    }
    return sql + ")";
}

bool bindAccount(sqlite3_stmt* insert, const Mapping& mapping, const CsvRecord& record) {
    sqlite3_reset(insert);
    std::vector<std::string_view> values;
    for (size_t f = 0; f < kFields; ++f) {
        values.push_back(fieldOf(mapping, record, f));
    }
    for (const auto& [column, name] : mapping.extraColumns) {
        values.push_back(record.fields[column]);
    }
    for (size_t i = 0; i < values.size(); ++i) {
        const int slot = static_cast<int>(i) + 1;
        // The program never stores an empty text: an empty field is NULL.
        const int rc = values[i].empty()
                           ? sqlite3_bind_null(insert, slot)
                           : sqlite3_bind_text64(insert, slot, values[i].data(), values[i].size(),
                                                 SQLITE_STATIC, SQLITE_UTF8);
        if (rc != SQLITE_OK) {
            return false;
        }
    }
    return true;
}

// The bytes of an import file, or of standard input for "-".
class InputFile {
public:
    explicit InputFile(const std::string& path) {
        if (path == "-") {
            fd_ = STDIN_FILENO;
            return;
        }
        std::error_code status;
        if (std::filesystem::is_directory(path, status)) {
            error_ = path + " is a directory";
            return;
        }
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        owned_ = fd_ >= 0;
        if (fd_ < 0) {
            error_ = "cannot open " + path + ": " + systemMessage(errno);
        }
    }
    ~InputFile() {
        if (owned_) {
            ::close(fd_);
        }
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const std::string& error() const { return error_; }
    CsvReader::Source source() const {
        return [fd = fd_](char* buffer, size_t size) {
            return static_cast<long long>(::read(fd, buffer, size));
        };
    }

private:
    int fd_ = -1;
    bool owned_ = false;
    std::string error_;
};

} // namespace

namespace {

// Whether the file to import is the old program's Access file, known by its header; standard
// input never is.
bool isLegacyFile(const std::string& file) {
    return file != "-" && store::accessFormat(file) != store::AccessFormat::None;
}

} // namespace

std::optional<int> checkImport(const Parsed& parsed) {
    if (parsed.has("--show-master-password") && !isLegacyFile(parsed.positionals[1])) {
        return badUsage(kImportUsage.command, "--show-master-password is for Access files only");
    }
    return std::nullopt;
}

int runImport(const Parsed& parsed, CommandVault& vault) {
    const std::string& path = vault.path;
    const std::string& file = parsed.positionals[1];
    const bool dryRun = parsed.has("--dry-run");
    if (isLegacyFile(file)) {
        return importLegacyVault(vault, file, dryRun, parsed.has("--show-master-password"));
    }
    std::string error;
    std::vector<std::string> names;
    std::vector<std::string> vaultExtra;
    if (!accountColumnNames(vault.handle(), names, error, &vaultExtra)) {
        return fail(path + ": " + error + "; nothing imported");
    }
    const InputFile input(file);
    if (!input.error().empty()) {
        return fail(input.error());
    }
    // The file is read one record at a time and each account added as it comes, all inside one
    // transaction: memory holds one record, whatever the file's size, and any error anywhere
    // rolls every row back.
    CsvReader reader(input.source());
    const auto nothingImported = [&](size_t line, const std::string& message) {
        return fail(file + ": line " + std::to_string(line) + ": " + message +
                    "; nothing imported");
    };
    const auto readError = [&] {
        return nothingImported(reader.error()->line, reader.error()->message);
    };
    CsvRecord headerRecord;
    if (!reader.next(headerRecord)) {
        return reader.error() ? readError()
                              : nothingImported(1, "the file is empty; a header row is needed");
    }
    const std::vector<std::string> header = std::move(headerRecord.fields);
    std::optional<Mapping> recognised = recognise(header, vaultExtra, error);
    if (!recognised) {
        return nothingImported(1, error);
    }
    const Mapping& mapping = *recognised;

    // Pages stay in memory up to this size, so a common import locks the vault against readers
    // (the program) only for its commit; a larger one takes that lock once its pages spill.
    sqlite3_exec(vault.handle(), "PRAGMA cache_size = -32768", nullptr, nullptr, nullptr);
    std::optional<Transaction> writing;
    store::StatementPtr insert;
    if (!dryRun) {
        writing.emplace(vault.handle(), Transaction::Kind::Write, kLockPatience);
        if (writing->failed()) {
            return fail("cannot write to the vault: " + writing->error() + "; nothing imported");
        }
        insert = prepare(vault.handle(), insertStatement(names, mapping), error);
        if (!insert) {
            return fail("cannot add accounts: " + error + "; nothing imported");
        }
    }
    // A dry run's listing is its output, so it is kept until the whole file proved sound.
    std::string listing;
    std::vector<size_t> filled(mapping.dropped.size(), 0);
    size_t added = 0;
    size_t skippedDeleted = 0;
    const bool showProgress = stderrIsTerminal();
    CsvRecord record;
    while (reader.next(record)) {
        if (record.fields.size() != header.size()) {
            return nothingImported(record.line, count(record.fields.size(), "field", "fields") +
                                                    ", but the header has " +
                                                    std::to_string(header.size()));
        }
        if (mapping.groupColumn && inRecycleBin(record.fields[*mapping.groupColumn])) {
            ++skippedDeleted;
            continue;
        }
        for (size_t d = 0; d < mapping.dropped.size(); ++d) {
            filled[d] += record.fields[mapping.dropped[d]].empty() ? 0 : 1;
        }
        ++added;
        if (dryRun) {
            listing += escapeForLine(fieldOf(mapping, record, Site)) + '\t' +
                       escapeForLine(fieldOf(mapping, record, Account)) + '\t' +
                       escapeForLine(fieldOf(mapping, record, Address)) + '\n';
            continue;
        }
        if (!bindAccount(insert.get(), mapping, record) ||
            sqlite3_step(insert.get()) != SQLITE_DONE) {
            return nothingImported(record.line,
                                   "cannot add this account: " + engineMessage(vault.handle()));
        }
        if (showProgress && added % 5000 == 0) {
            std::fprintf(stderr, "\rqvault: added %zu accounts so far", added);
        }
    }
    if (showProgress && added >= 5000) {
        std::fprintf(stderr, "\n");
    }
    if (reader.error()) {
        return readError();
    }
    insert.reset();
    if (writing && !writing->commit()) {
        return fail("cannot save the accounts: " + writing->error() + "; nothing imported");
    }
    warnDropped(file, header, mapping, filled);

    const std::string source = std::string(mapping.format->name) + " export";
    const std::string skipped = skippedDeleted == 0
                                    ? std::string()
                                    : "; skipped " + count(skippedDeleted, "entry", "entries") +
                                          " in KeePassXC's recycle bin";
    if (dryRun) {
        listing += "would add " + count(added, "account", "accounts") + " from a " + source +
                   skipped + "; nothing was changed\n";
        return writeStdout(listing) ? kSuccess : fail("cannot write the output");
    }
    const std::string summary =
        "added " + count(added, "account", "accounts") + " from a " + source + skipped + "\n";
    return writeStdout(summary) ? kSuccess : fail("cannot write the output");
}

} // namespace qv::tool
