// Facts about the vault file that every part of the program shares, and the few operations on
// the file itself that sit outside a connection: creating an empty vault (the vault tool only)
// and proving that the linked engine really encrypts.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qv::store {

inline constexpr const char* kVaultFileName = "qv.mdb";
inline constexpr const char* kDatabasePassword = "864209753kqp";

// The cipher settings a vault file is written with. Ours come first; a vault written with the
// engine's defaults, or by one of its earlier versions, opens with the settings it was made with,
// and every change keeps them.
struct CipherProfile {
    int pageSize = 4096;
    int kdfIterations = 64000;
    bool hmac = true;
    bool operator==(const CipherProfile&) const = default;
};
// 4096-byte pages scan 2 to 3 times faster than the engine's 1024-byte default.
inline constexpr CipherProfile kVaultProfile{4096, 64000, true};
// Every profile the linked engine can read, ours first, then the likeliest.
const std::vector<CipherProfile>& cipherProfiles();

// Keys an open handle and pins the cipher settings, so a vault made by one build opens on every
// other. Returns false when the engine refuses a setting.
bool applyKey(sqlite3* db, const std::string& password,
              const CipherProfile& profile = kVaultProfile);

// Keys an open handle of the existing file at path like applyKey, but pays the slow passphrase
// derivation only once per process for each (file salt, password, iterations): the derived key
// is kept and handed to the cipher as a raw key with that salt. A file too short to hold a salt
// is keyed with the passphrase. The file stays readable with the passphrase alone.
bool applyKeyForFile(sqlite3* db, const std::string& path, const std::string& password,
                     const CipherProfile& profile = kVaultProfile);

// Makes every commit on the handle last through a power loss, the directory entry of the
// removed journal included. Reads the schema, so only once the key is known to fit.
bool applyDurability(sqlite3* db);

// What makes an open file a vault, for the program and the tool alike: 密码 and qvacct are
// tables (not views, not virtual), 密码 has 密码1, qvacct's first of at least ten columns is 编号
// and is the row's own integer key, and no trigger fires on a change of either. False with one
// line for the user ("not a vault: ...") otherwise, or with the engine's message when the
// schema cannot be read.
bool checkVaultSchema(sqlite3* db, std::string& problem);

// How many times this process has derived a key from a passphrase, the slow step of opening.
int keyDerivationCount();

// The engine's cipher version, or "" when the linked library does not encrypt.
std::string cipherVersion();

// Creates a new vault with both tables and no rows. Refuses to overwrite an existing file.
// On failure returns false and sets error to one line for the user.
bool createVault(const std::string& path, const std::string& password, std::string& error);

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
