// Facts about the vault file that every part of the program shares, and the few operations on
// the file itself that sit outside a connection: creating an empty vault (the vault tool only)
// and proving that the linked engine really encrypts.
#pragma once

#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace qv::store {

inline constexpr const char* kVaultFileName = "qv.mdb";
inline constexpr const char* kDatabasePassword = "864209753kqp";

// Keys an open handle and pins the cipher settings, so a vault made by one build opens on every
// other. Returns false when the engine refuses a setting.
bool applyKey(sqlite3* db, const std::string& password);

// Keys an open handle of the existing file at path like applyKey, but pays the slow passphrase
// derivation only once per process for each (file salt, password): the derived key is kept and
// handed to the cipher as a raw key with that salt. A file too short to hold a salt is keyed with
// the passphrase. The file stays readable with the passphrase alone.
bool applyKeyForFile(sqlite3* db, const std::string& path, const std::string& password);

// How many times this process has derived a key from a passphrase, the slow step of opening.
int keyDerivationCount();

// The engine's cipher version, or "" when the linked library does not encrypt.
std::string cipherVersion();

// Creates a new vault with both tables and no rows. Refuses to overwrite an existing file.
// On failure returns false and sets error to one line for the user.
bool createVault(const std::string& path, const std::string& password, std::string& error);

// The Access database a file's first page announces: the old program kept its vault in a Jet 4
// (Access 2000-2003) file; later Access versions write ACE (.accdb) files with the same start.
enum class AccessFormat { None, Jet, Ace };
AccessFormat accessFormat(const std::string& path);

// Told to the user when a vault cannot be opened because it is the old program's Jet file.
inline constexpr const char* kLegacyVaultHint =
    "这是旧版程序的 Access 数据库文件，不能直接打开。请用 qvault import 把其中的账号导入新的"
    "保险库。";

// Owning handles for the engine's objects, so no path can leak a connection or a statement.
struct SqliteCloser {
    void operator()(sqlite3* db) const noexcept;
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const noexcept;
};
using SqlitePtr = std::unique_ptr<sqlite3, SqliteCloser>;
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

} // namespace qv::store
