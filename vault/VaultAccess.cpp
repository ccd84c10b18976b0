/*
 * Opens vaults and checks them before use. openVault refuses files that are not regular, retries
 * the connection while it is busy until a deadline, and explains why a file that does not open is
 * not a vault. verifyVault runs the cipher and engine integrity checks, copies every page into
 * memory so that each page is read and authenticated, checks the schema, and reads every row.
 * copyEveryPage tells write faults in the destination from read faults in the source. The
 * remaining functions combine these: a quick check before reading, a checked reading, a sorted
 * select of accounts, and opening the vault together with reading its column names.
 */
#include "vault/VaultAccess.h"

#include "vault/Files.h"
#include "vault/JetPages.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace qv::vault {

namespace {

using store::StatementPtr;

// The wait between connection attempts while the vault is busy.
constexpr auto kLockRetryPause = std::chrono::milliseconds(20);

// The 16-byte header of an unencrypted SQLite file. Giving the length explicitly keeps the closing
// NUL inside the view.
constexpr std::string_view kPlainHeader("SQLite format 3\0", 16);

// Returns fewer than count bytes when the file is shorter, and none when it cannot be opened, so a
// comparison against the header then fails.
std::string firstBytes(const std::string& path, size_t count) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes(count, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<size_t>(file.gcount()));
    return bytes;
}

// Runs a pragma that lists problems; the first row that is not "ok" becomes problem. The engine
// puts a heading line before the first finding; only the finding itself is kept.
bool noFindings(sqlite3* db, const char* pragma, const std::string& label, std::string& problem) {
    StatementPtr statement = prepare(db, pragma, problem);
    if (!statement) {
        problem = label + " could not run: " + problem;
        return false;
    }
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        std::string finding = columnText(statement.get(), 0);
        if (finding == "ok") {
            continue;
        }
        // For example, "*** in database main ***\nPage 5: ..." becomes "Page 5: ...". A heading
        // with nothing after it leaves the text empty, which is reported as "failed".
        if (finding.starts_with("***")) {
            const size_t lineEnd = finding.find('\n');
            finding = lineEnd == std::string::npos ? std::string() : finding.substr(lineEnd + 1);
        }
        // Only the first line of a finding is kept, so the problem stays one line long.
        finding = finding.substr(0, finding.find('\n'));
        problem = label + ": " + (finding.empty() ? std::string("failed") : finding);
        return false;
    }
    if (rc != SQLITE_DONE) {
        problem = label + " failed: " + engineMessage(db);
        return false;
    }
    return true;
}

// Reads every row and every value of a table, so overflow pages are read as well.
bool scanTable(sqlite3* db, const std::string& table, long long& rows, std::string& problem) {
    StatementPtr statement = prepare(db, "SELECT * FROM " + quoteName(table), problem);
    if (!statement) {
        problem = "cannot read table " + table + ": " + problem;
        return false;
    }
    rows = 0;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(statement.get()); ++i) {
            // Asking for the byte length makes the engine load the value, overflow pages included,
            // without copying it out.
            sqlite3_column_bytes(statement.get(), i);
        }
        ++rows;
    }
    if (rc != SQLITE_DONE) {
        problem = "reading table " + table + " failed after " + std::to_string(rows) +
                  " rows: " + engineMessage(db);
        return false;
    }
    return true;
}

} // namespace

bool openVault(const std::string& path, store::VaultConnection& connection, std::string& error,
               const Feedback& feedback) {
    namespace fs = std::filesystem;
    std::error_code status;
    const fs::file_type type = fs::status(path, status).type();
    if (type == fs::file_type::not_found) {
        error = path + ": no such file";
        return false;
    }
    if (type == fs::file_type::directory) {
        error = path + " is a directory, not a vault";
        return false;
    }
    // The engine's open would wait for ever on a FIFO and read a device as an empty database.
    if (type != fs::file_type::regular) {
        error = path + " is not a regular file (" +
                (type == fs::file_type::fifo     ? "a FIFO"
                 : type == fs::file_type::socket ? "a socket"
                                                 : "a device") +
                "), not a vault";
        return false;
    }
    struct stat before {};
    // True when group or other permission bits were set before opening. A failed stat counts as
    // not shared, so no warning follows.
    const bool sharedBefore = ::stat(path.c_str(), &before) == 0 && (before.st_mode & 077) != 0;
    // The store waits a moment for a writer's lock; a vault that stays busy (the program saving
    // over and over) is tried again until patience runs out.
    const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
    while (!connection.connect(path, store::kDatabasePassword)) {
        // Only a busy refusal is retried, recognised by the engine's message text; any other
        // failure leaves the loop with the connection closed.
        if (connection.lastError() != sqlite3_errstr(SQLITE_BUSY)) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            error = path + ": the vault is locked by another process";
            return false;
        }
        std::this_thread::sleep_for(kLockRetryPause);
    }
    if (connection.isOpen()) {
        // The store took the other users' access away on opening; say so, once.
        struct stat after {};
        if (sharedBefore && ::stat(path.c_str(), &after) == 0 && (after.st_mode & 077) == 0) {
            feedback.warn(path +
                          " was readable by other users; it is now readable by its owner only");
        }
        return true;
    }
    // It opened with the key but is refused for what it holds: say what.
    if (connection.lastError().starts_with("not a vault")) {
        error = path + ": " + connection.lastError();
    } else if (firstBytes(path, kPlainHeader.size()) == kPlainHeader) {
        error = path + " is an unencrypted SQLite database, not a vault";
    } else if (accessFormat(path) != AccessFormat::None) {
        error = path + " is an Access database, not a vault (qvault import NEW-VAULT " + path +
                " brings the old program's accounts into a vault)";
    } else {
        error = path + " is not a vault, or is damaged: it does not open with the vault key (" +
                connection.lastError() + ")";
    }
    return false;
}

bool accountColumnNames(sqlite3* db, std::vector<std::string>& names, std::string& error,
                        std::vector<std::string>* extra) {
    StatementPtr info =
        prepare(db, std::string("PRAGMA table_info(") + store::kAccountTable + ")", error);
    if (!info) {
        return false;
    }
    names.clear();
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(info.get())) == SQLITE_ROW) {
        // Column 1 of each table_info row is the column's name.
        names.push_back(columnText(info.get(), 1));
    }
    if (rc != SQLITE_DONE) {
        error = engineMessage(db);
        return false;
    }
    // A table that does not exist gives table_info no rows rather than an error, so an empty list
    // means the table is missing.
    if (names.empty()) {
        error = "not a vault: it has no account table (qvacct)";
        return false;
    }
    if (names.size() < store::kAccountColumnCount) {
        error = "not a vault: its account table has " + std::to_string(names.size()) +
                " columns instead of " + std::to_string(store::kAccountColumnCount);
        return false;
    }
    if (extra != nullptr) {
        // Columns beyond the known ones go to extra, in table order. If the table has two more
        // than kAccountColumnCount, extra receives those last two names, and names is then cut
        // back to the known columns.
        extra->assign(names.begin() + store::kAccountColumnCount, names.end());
    }
    names.resize(store::kAccountColumnCount);
    return true;
}

namespace {

// The reason dest could not be written, or "" when the failure was not a write to dest.
std::string writeFault(sqlite3* dest, int rc) {
    const int systemError = sqlite3_system_errno(dest);
    // rc & 0xFF takes the primary code from an extended one. A full disk is recognised either from
    // the engine's code or from the system's ENOSPC or EDQUOT.
    if ((rc & 0xFF) == SQLITE_FULL || systemError == ENOSPC || systemError == EDQUOT) {
        return "the disk is full";
    }
    const int extended = sqlite3_extended_errcode(dest);
    const bool writing = (rc & 0xFF) == SQLITE_READONLY || (rc & 0xFF) == SQLITE_CANTOPEN ||
                         (rc & 0xFF) == SQLITE_PERM || extended == SQLITE_IOERR_WRITE ||
                         extended == SQLITE_IOERR_FSYNC || extended == SQLITE_IOERR_TRUNCATE ||
                         extended == SQLITE_IOERR_DIR_FSYNC || extended == SQLITE_IOERR_DELETE;
    // Any other failure returns empty text, which callers read as a fault on the source side.
    if (!writing) {
        return {};
    }
    return systemError != 0 ? systemMessage(systemError) : engineMessage(dest);
}

} // namespace

bool copyEveryPage(sqlite3* source, sqlite3* dest, std::string& problem, bool* destinationFault) {
    // Fills problem and sets the flag only when the fault was a write to dest. Otherwise it
    // returns false and leaves the message to the caller.
    const auto destinationFailed = [&](int rc) {
        const std::string fault = writeFault(dest, rc);
        if (!fault.empty()) {
            problem = "cannot write the copy: " + fault;
            if (destinationFault != nullptr) {
                *destinationFault = true;
            }
        }
        return !fault.empty();
    };
    // Finishes the backup on every early return.
    struct BackupFinisher {
        void operator()(sqlite3_backup* backup) const noexcept { sqlite3_backup_finish(backup); }
    };
    std::unique_ptr<sqlite3_backup, BackupFinisher> backup(
        sqlite3_backup_init(dest, "main", source, "main"));
    if (!backup) {
        problem = "cannot start the copy: " + engineMessage(dest);
        return false;
    }
    // The cipher reports a page that fails authentication by putting the reader into an error
    // state rather than by failing that read, so after each page a read of the schema (whose
    // page is cached) shows whether the page just copied was sound.
    std::string error;
    StatementPtr probe = prepare(source, "SELECT count(*) FROM sqlite_master", error);
    if (!probe) {
        problem = "cannot read the vault: " + error;
        return false;
    }
    int rc = SQLITE_OK;
    while (true) {
        // One page per step, so that the probe runs after each page.
        rc = sqlite3_backup_step(backup.get(), 1);
        const int total = sqlite3_backup_pagecount(backup.get());
        // For example, with 10 pages and 7 remaining, copied is 3, and a failed read is reported
        // as page 4 of 10.
        const int copied = total - sqlite3_backup_remaining(backup.get());
        if (rc != SQLITE_OK && rc != SQLITE_DONE) {
            if (destinationFailed(rc)) {
                return false;
            }
            problem = "cannot read page " + std::to_string(copied + 1) + " of " +
                      std::to_string(total) + ": " + engineMessage(source);
            return false;
        }
        // Resetting lets the same prepared probe run again after each page.
        sqlite3_reset(probe.get());
        if (sqlite3_step(probe.get()) != SQLITE_ROW) {
            problem = "page " + std::to_string(copied) + " of " + std::to_string(total) +
                      " fails authentication: the file is damaged or was changed outside the "
                      "program";
            return false;
        }
        if (rc == SQLITE_DONE) {
            break;
        }
    }
    sqlite3_reset(probe.get());
    // release hands the backup to finish, so the unique_ptr does not finish it a second time.
    rc = sqlite3_backup_finish(backup.release());
    if (rc != SQLITE_OK) {
        if (destinationFailed(rc)) {
            return false;
        }
        problem = "the copy failed: " + engineMessage(dest);
        return false;
    }
    return true;
}

bool verifyVault(sqlite3* db, VaultCounts& counts, std::string& problem) {
    // SQLCipher 4 checks every page's authentication code itself; older engines ignore the
    // pragma and the page copy below does that work.
    if (!noFindings(db, "PRAGMA cipher_integrity_check", "cipher integrity check", problem)) {
        return false;
    }
    {
        sqlite3* raw = nullptr;
        // The copy goes to memory, so the check writes nothing to disk.
        const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr);
        // The handle is owned before rc is checked, so it is closed on failure too, since the
        // engine may return a handle even when the open fails.
        store::SqlitePtr scratch(raw);
        if (rc != SQLITE_OK) {
            problem = "cannot open scratch memory: " + engineMessage(scratch.get());
            return false;
        }
        // An in-memory copy cannot change its page size: give it the vault's own.
        StatementPtr pageSize = prepare(db, "PRAGMA page_size", problem);
        if (!pageSize || sqlite3_step(pageSize.get()) != SQLITE_ROW) {
            problem = "cannot read the vault: " + engineMessage(db);
            return false;
        }
        const std::string setPageSize =
            "PRAGMA page_size = " + std::to_string(sqlite3_column_int(pageSize.get(), 0));
        // The statement on the vault is finalised before the copy starts.
        pageSize.reset();
        if (!store::execute(scratch.get(), setPageSize.c_str())) {
            problem = engineMessage(scratch.get());
            return false;
        }
        // The copy is what forces every page to be read; the scratch database is dropped at the
        // end of the block.
        if (!copyEveryPage(db, scratch.get(), problem)) {
            return false;
        }
    }
    // Runs only after every page has been read through the cipher, so that structural findings
    // come from authenticated pages.
    if (!noFindings(db, "PRAGMA integrity_check", "integrity check", problem)) {
        return false;
    }
    std::vector<std::string> names;
    if (!accountColumnNames(db, names, problem)) {
        return false;
    }
    if (!store::checkVaultSchema(db, problem)) {
        return false;
    }
    // Password rows are counted first; when that scan fails, the account count is not filled in.
    return scanTable(db, store::kMasterTable, counts.passwords, problem) &&
           scanTable(db, store::kAccountTable, counts.accounts, problem);
}

bool checkBeforeReading(sqlite3* db, const std::string& path, std::string& error) {
    // About as costly as reading every row once (figures in BENCHMARKS.md); one finding is
    // enough to refuse.
    std::string problem;
    // The limit of 1 stops the check at its first finding.
    if (noFindings(db, "PRAGMA quick_check(1)", "quick check", problem)) {
        return true;
    }
    error = path + " is damaged (" + problem + "); run qvault check " + path;
    return false;
}

std::unique_ptr<VaultReading> beginCheckedReading(sqlite3* db, const std::string& path,
                                                  std::string& error) {
    // The reading is set up before the check, so the check and the reads that follow share it. On
    // either failure the reading is destroyed and null is returned.
    auto reading = std::make_unique<VaultReading>(db, path);
    if (reading->failed()) {
        error = reading->failure();
        return nullptr;
    }
    if (!checkBeforeReading(db, path, error)) {
        return nullptr;
    }
    return reading;
}

store::StatementPtr selectAccounts(sqlite3* db, const std::string& path,
                                   const std::string& condition, std::string& error) {
    std::string problem;
    // condition is placed as given between the table name and ORDER BY, so it may be empty or a
    // clause such as WHERE. ORDER BY 1 sorts the rows by the first column.
    store::StatementPtr select = prepare(
        db, std::string("SELECT * FROM ") + store::kAccountTable + " " + condition + " ORDER BY 1",
        problem);
    if (!select) {
        error = path + ": cannot read the accounts: " + problem;
    }
    return select;
}

bool openAccountTable(const std::string& path, store::VaultConnection& vault,
                      std::vector<std::string>& names, std::string& error,
                      std::vector<std::string>* extra, const Feedback& feedback) {
    if (!openVault(path, vault, error, feedback)) {
        return false;
    }
    // The vault stays open in vault even when its columns are refused, and the error is prefixed
    // with the path.
    if (!accountColumnNames(vault.handle(), names, error, extra)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

} // namespace qv::vault
