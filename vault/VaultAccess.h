// A vault as the operations on whole vaults reach it: opened through the store's connection with
// the fixed key, plus the few raw engine operations the windows never need (transactions, a copy
// of every page, a full verification).
#pragma once

#include "store/Schema.h"
#include "store/Sqlite.h"
#include "store/VaultConnection.h"
#include "vault/Check.h"
#include "vault/Feedback.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::vault {

// Opens an existing vault with the fixed key. On failure error holds one line that says what
// the file is instead (missing, a directory, an unencrypted database, not a vault). A file that
// other users could read is made its owner's alone on opening, with a warning that says so.
bool openVault(const std::string& path, store::VaultConnection& connection, std::string& error,
               const Feedback& feedback = {});

// The engine helpers every operation uses come from the store's one SQLite layer.
using store::columnText;
using store::engineMessage;
using store::prepare;
using store::quoteName;
using store::Transaction;

// How long an operation waits for another process (the program saving, say) to let go of the file
// before it gives up.
inline constexpr std::chrono::milliseconds kLockPatience = std::chrono::seconds(30);

// A read transaction on the vault at path, waiting kLockPatience for a writer to finish. When it
// could not begin, failure() says so in one line that names the vault.
class VaultReading : public Transaction {
public:
    VaultReading(sqlite3* db, const std::string& path)
        : Transaction(db, Kind::Read, kLockPatience),
          failure_(failed() ? path + ": cannot read: " + error() : std::string()) {}
    const std::string& failure() const { return failure_; }

private:
    std::string failure_;
};

// The names of the account table's first store::kAccountColumnCount columns, in table order. The
// store addresses columns by position, so the operations never rely on their names. False with
// error when the table is missing or has too few columns. When given, extra receives the names of
// the columns after those, which a vault may have (they take NULL).
bool accountColumnNames(sqlite3* db, std::vector<std::string>& names, std::string& error,
                        std::vector<std::string>* extra = nullptr);

// Opens the vault at path and reads its account columns' names (extra as above): what every
// operation that reads accounts starts with. On failure error says which, with the path.
bool openAccountTable(const std::string& path, store::VaultConnection& vault,
                      std::vector<std::string>& names, std::string& error,
                      std::vector<std::string>* extra = nullptr, const Feedback& feedback = {});

// "SELECT * FROM <account table> <condition> ORDER BY 1" prepared on the vault at path: its
// accounts in number order. nullptr with error ("PATH: cannot read the accounts: ...") when the
// engine refuses it.
store::StatementPtr selectAccounts(sqlite3* db, const std::string& path,
                                   const std::string& condition, std::string& error);

// Copies every page of source's main database into dest's, one page at a time, so that a page
// whose cipher authentication fails is named. Call inside a read transaction on source. When
// the copy fails because dest cannot be written (a full disk, no permission, an I/O error on
// writing), destinationFault is set and problem says so; otherwise the source is at fault.
bool copyEveryPage(sqlite3* source, sqlite3* dest, std::string& problem,
                   bool* destinationFault = nullptr);

// Everything check verifies, on an open vault: the cipher's own check where the engine has it,
// every page read and authenticated, the engine's integrity check, the two tables, and every
// row of both read. Stops at the first problem.
bool verifyVault(sqlite3* db, VaultCounts& counts, std::string& problem);

// The check every operation that reads a whole vault makes before it reads, on the vault open
// at db (inside a read transaction, or it takes its own): the engine's quick check, which walks
// every b-tree. A broken tree (the file of a save whose journal was lost) still authenticates
// page by page and reads as a shorter table without any error, so without this a partial vault
// would be exported, copied or searched as if whole. False with one line naming the vault and
// qvault check.
bool checkBeforeReading(sqlite3* db, const std::string& path, std::string& error);

// How every operation that reads a whole vault starts: a VaultReading on the vault open at db,
// and checkBeforeReading's check inside it. nullptr with error (one line naming the vault) when
// either fails. An operation that only needs the check lets the reading go at once.
std::unique_ptr<VaultReading> beginCheckedReading(sqlite3* db, const std::string& path,
                                                  std::string& error);

// The files the engine keeps beside a database and reads as part of it.
inline constexpr std::string_view kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};

} // namespace qv::vault
