/*
 * Adds accounts to a vault either from a CSV export or from the old program's Access file, the
 * choice made by isAccessFile from the file's first bytes. importAccounts opens the vault, starts
 * checked reading and hands the open connection to importAccessFile or importCsv, each of which
 * does all its inserts inside one write Transaction and commits only after the last row. The CSV
 * path streams records from an InputFile through CsvReader, maps them with recognise, binds each
 * with bindAccount into the statement insertStatement built, and counts values in unmapped columns
 * for warnDropped once the commit has succeeded. The Access path reads the whole old vault first,
 * then addLegacyAccounts inserts it and collects the number each row got.
 */
#include "vault/Import.h"

#include "store/Schema.h"
#include "vault/Csv.h"
#include "vault/Files.h"
#include "vault/ImportFormats.h"
#include "vault/JetImport.h"
#include "vault/JetPages.h"
#include "vault/Text.h"
#include "vault/VaultAccess.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace qv::vault {

namespace {

// Values with nowhere to go are named, so nobody deletes the source thinking all is moved; a
// header with thousands of such columns still gives one line.
void warnDropped(const std::string& file, const std::vector<std::string>& header,
                 const Mapping& mapping, const std::vector<size_t>& filled,
                 const Feedback& feedback) {
    // At most this many columns are named in the message for several columns; the rest are only
    // counted, e.g. seven columns holding values give five names and then " and 2 more".
    constexpr size_t kNamed = 5;
    std::string named;
    size_t columns = 0;
    // filled runs parallel to mapping.dropped, and only dropped columns with at least one
    // non-empty value count, so a column that is present but empty in every record gives no
    // warning.
    for (size_t d = 0; d < mapping.dropped.size(); ++d) {
        if (filled[d] == 0) {
            continue;
        }
        if (++columns <= kNamed) {
            named += (columns > 1 ? ", \"" : "\"") + header[mapping.dropped[d]] + "\" (" +
                     count(filled[d], "value", "values") + ")";
        }
    }
    // With exactly one such column, the first d whose count is non-zero is that column; with none,
    // nothing is said.
    if (columns == 1) {
        const size_t d = static_cast<size_t>(
            std::find_if(filled.begin(), filled.end(), [](size_t n) { return n > 0; }) -
            filled.begin());
        feedback.warn(file + ": column \"" + header[mapping.dropped[d]] + "\" has " +
                      count(filled[d], "value", "values") +
                      " that a vault has no place for; they are not imported");
    } else if (columns > 1) {
        feedback.warn(
            file + ": " + std::to_string(columns) +
            " columns hold values that a vault has no place for; they are not imported: " + named +
            (columns > kNamed ? " and " + std::to_string(columns - kNamed) + " more" : ""));
    }
}

// The statement that adds one account: the nine texts, then the further columns taken over.
std::string insertStatement(const std::vector<std::string>& names, const Mapping& mapping) {
    // names[0] is left out of the insert; the columns after it, then the extra columns, must come
    // in the same order as the values bindAccount binds: the kFields fields in AccountField order,
    // then mapping.extraColumns.
    std::vector<std::string_view> columns(names.begin() + 1, names.end());
    for (const auto& [column, name] : mapping.extraColumns) {
        columns.push_back(name);
    }
    std::string sql = std::string("INSERT INTO ") + store::kAccountTable + " (";
    for (size_t i = 0; i < columns.size(); ++i) {
        sql += (i > 0 ? ", " : "") + quoteName(columns[i]);
    }
    sql += ") VALUES (";
    // One placeholder per column, so the statement binds exactly columns.size() values.
    for (size_t i = 0; i < columns.size(); ++i) {
        sql += i > 0 ? ", ?" : "?";
    }
    return sql + ")";
}

// The reset clears the previous record's step so the statement can be bound and stepped again; old
// bindings are simply overwritten.
bool bindAccount(sqlite3_stmt* insert, const Mapping& mapping, const CsvRecord& record) {
    sqlite3_reset(insert);
    std::vector<std::string_view> values;
    for (size_t f = 0; f < kFields; ++f) {
        // A field the source has no column for comes back empty from fieldOf and is therefore
        // bound as NULL.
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
        // Standard input is used but not owned, so the destructor leaves it open.
        if (path == "-") {
            fd_ = STDIN_FILENO;
            return;
        }
        std::error_code status;
        // The error_code overload does not throw; if the check itself fails it yields false and
        // open below reports the real cause.
        if (std::filesystem::is_directory(path, status)) {
            error_ = path + " is a directory";
            return;
        }
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // Only a descriptor this object opened is closed by the destructor.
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
        // The lambda copies the descriptor, returning read's result: a byte count, 0 at end of
        // input, -1 on error.
        return [fd = fd_](char* buffer, size_t size) {
            return static_cast<long long>(::read(fd, buffer, size));
        };
    }

private:
    int fd_ = -1;
    bool owned_ = false;
    std::string error_;
};

// Adds every account of the old vault in one transaction; numbers receives the 编号 each got.
bool addLegacyAccounts(sqlite3* db, const std::vector<std::string>& names,
                       const LegacyVault& legacy, std::vector<long long>& numbers,
                       std::string& error, const Feedback& feedback) {
    // The nine placeholders are one per text of a LegacyAccount, bound in the order of names[1]
    // onward; the first column is left for the vault to fill.
    std::string sql = std::string("INSERT INTO ") + store::kAccountTable + " (";
    for (size_t i = 1; i < names.size(); ++i) {
        sql += (i > 1 ? ", " : "") + quoteName(names[i]);
    }
    sql += ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
    // Pages stay in memory until the commit, so readers are locked out for the commit alone.
    sqlite3_exec(db, "PRAGMA cache_size = -262144", nullptr, nullptr, nullptr);
    Transaction writing(db, Transaction::Kind::Write, kLockPatience);
    if (writing.failed()) {
        error = "cannot write to the vault: " + writing.error();
        return false;
    }
    store::StatementPtr insert = prepare(db, sql, error);
    if (!insert) {
        error = "cannot add accounts: " + error;
        return false;
    }
    const size_t total = legacy.accounts.size();
    for (const LegacyAccount& account : legacy.accounts) {
        sqlite3_reset(insert.get());
        for (size_t f = 0; f < account.texts.size(); ++f) {
            const auto& value = account.texts[f];
            const int slot = static_cast<int>(f) + 1;
            // A text the old file does not hold is bound as NULL; a text it holds is bound as it
            // is, even when empty.
            const int rc = value ? sqlite3_bind_text64(insert.get(), slot, value->data(),
                                                       value->size(), SQLITE_STATIC, SQLITE_UTF8)
                                 : sqlite3_bind_null(insert.get(), slot);
            if (rc != SQLITE_OK) {
                error = "old account " + std::to_string(account.number) +
                        ": cannot add it: " + engineMessage(db);
                return false;
            }
        }
        if (sqlite3_step(insert.get()) != SQLITE_DONE) {
            error = "old account " + std::to_string(account.number) +
                    ": cannot add it: " + engineMessage(db);
            return false;
        }
        // numbers grows in the same order as legacy.accounts, which importAccessFile relies on to
        // pair numbers[i] with accounts[i].
        numbers.push_back(sqlite3_last_insert_rowid(db));
        // Unlike the CSV path, progress here has a total, and the last report is flagged as
        // finished.
        feedback.report({numbers.size(), total, numbers.size() == total});
    }
    // The statement is released before the commit so nothing still refers to the transaction's
    // work.
    insert.reset();
    if (!writing.commit()) {
        error = "cannot save the accounts: " + writing.error();
        return false;
    }
    return true;
}

// The old program's Access file into the vault open at db.
bool importAccessFile(sqlite3* db, const std::string& path, const std::string& file,
                      const ImportOptions& options, ImportResult& result, std::string& error,
                      const Feedback& feedback) {
    result.source = ImportResult::Source::AccessFile;
    std::vector<std::string> names;
    if (!accountColumnNames(db, names, error)) {
        error = path + ": " + error + "; nothing imported";
        return false;
    }
    LegacyVault legacy;
    if (!readLegacyVault(file, legacy, error)) {
        error += "; nothing imported";
        return false;
    }
    // The callback sees the password even in a dry run, and before any account is written.
    if (options.masterPassword) {
        options.masterPassword(legacy.masterPassword);
    }
    std::vector<long long> numbers;
    // In a dry run nothing is written and numbers stays empty, which is why the vault number below
    // is 0 then.
    if (!options.dryRun && !addLegacyAccounts(db, names, legacy, numbers, error, feedback)) {
        error += "; nothing imported";
        return false;
    }
    result.added = legacy.accounts.size();
    for (size_t i = 0; i < legacy.accounts.size(); ++i) {
        const LegacyAccount& old = legacy.accounts[i];
        // Indexes 0, 1 and 3 of the texts are site, account and address, following the
        // AccountField order.
        result.accounts.push_back({old.number, options.dryRun ? 0 : numbers[i],
                                   old.texts[0].value_or(""), old.texts[1].value_or(""),
                                   old.texts[3].value_or("")});
    }
    return true;
}

// A CSV export into the vault open at db, one record at a time.
bool importCsv(sqlite3* db, const std::string& path, const std::string& file,
               const ImportOptions& options, ImportResult& result, std::string& error,
               const Feedback& feedback) {
    const bool dryRun = options.dryRun;
    const auto fail = [&](const std::string& message) {
        error = message;
        return false;
    };
    std::vector<std::string> names;
    std::vector<std::string> vaultExtra;
    // vaultExtra receives the vault's columns beyond the standard ones, so a qvault export can
    // carry values into them.
    if (!accountColumnNames(db, names, error, &vaultExtra)) {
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
    sqlite3_exec(db, "PRAGMA cache_size = -32768", nullptr, nullptr, nullptr);
    // A dry run opens no transaction and prepares no statement, so the vault is only read.
    std::optional<Transaction> writing;
    store::StatementPtr insert;
    if (!dryRun) {
        writing.emplace(db, Transaction::Kind::Write, kLockPatience);
        if (writing->failed()) {
            return fail("cannot write to the vault: " + writing->error() + "; nothing imported");
        }
        insert = prepare(db, insertStatement(names, mapping), error);
        if (!insert) {
            return fail("cannot add accounts: " + error + "; nothing imported");
        }
    }
    // One count per dropped column, for warnDropped.
    std::vector<size_t> filled(mapping.dropped.size(), 0);
    size_t added = 0;
    size_t skippedDeleted = 0;
    CsvRecord record;
    while (reader.next(record)) {
        // A record with a different field count aborts the whole import, because field positions
        // would no longer match the header indexes in mapping.
        if (record.fields.size() != header.size()) {
            return nothingImported(record.line, count(record.fields.size(), "field", "fields") +
                                                    ", but the header has " +
                                                    std::to_string(header.size()));
        }
        // Recycle-bin entries are skipped before their values are counted or the account is
        // counted as added.
        if (mapping.groupColumn && inRecycleBin(record.fields[*mapping.groupColumn])) {
            ++skippedDeleted;
            continue;
        }
        for (size_t d = 0; d < mapping.dropped.size(); ++d) {
            filled[d] += record.fields[mapping.dropped[d]].empty() ? 0 : 1;
        }
        ++added;
        if (dryRun) {
            result.accounts.push_back({0, 0, std::string(fieldOf(mapping, record, Site)),
                                       std::string(fieldOf(mapping, record, Account)),
                                       std::string(fieldOf(mapping, record, Address))});
            continue;
        }
        if (!bindAccount(insert.get(), mapping, record) ||
            sqlite3_step(insert.get()) != SQLITE_DONE) {
            return nothingImported(record.line, "cannot add this account: " + engineMessage(db));
        }
        // A CSV file's total is unknown while it streams, so progress carries only the running
        // count.
        feedback.report({added, std::nullopt, false});
    }
    feedback.report({added, std::nullopt, true});
    // The loop also stops on a malformed record; that is checked here, before the commit, so a bad
    // tail of the file rolls back every row already inserted.
    if (reader.error()) {
        return readError();
    }
    insert.reset();
    // writing is empty in a dry run, so there is nothing to commit.
    if (writing && !writing->commit()) {
        return fail("cannot save the accounts: " + writing->error() + "; nothing imported");
    }
    // Warnings come only once the import has succeeded, or a dry run has read the whole file.
    warnDropped(file, header, mapping, filled, feedback);

    result.format = std::string(mapping.format->name);
    result.added = added;
    result.skippedDeleted = skippedDeleted;
    return true;
}

} // namespace

bool isAccessFile(const std::string& file) {
    // "-" is excluded before accessFormat, so standard input is never probed and always goes to
    // the CSV path.
    return file != "-" && accessFormat(file) != AccessFormat::None;
}

bool importAccounts(const std::string& path, const std::string& file, const ImportOptions& options,
                    ImportResult& result, std::string& error, const Feedback& feedback) {
    // Results from an earlier call are cleared, so a failure never leaves stale counts.
    result = ImportResult();
    store::VaultConnection vault;
    if (!openVault(path, vault, error, feedback)) {
        return false;
    }
    // Accounts added to a broken tree could be lost with it, or break it further.
    if (!beginCheckedReading(vault.handle(), path, error)) {
        return false;
    }
    const bool imported =
        isAccessFile(file)
            ? importAccessFile(vault.handle(), path, file, options, result, error, feedback)
            : importCsv(vault.handle(), path, file, options, result, error, feedback);
    if (!imported) {
        // On failure no account list is reported, even if some were gathered before the error.
        result.accounts.clear();
    }
    return imported;
}

} // namespace qv::vault
