// The keys of vault files: the cipher settings a vault is written with, keying a handle with a
// password (the slow derivation paid once per process for each file), and attaching a keyed file.
#pragma once

#include <array>
#include <string>
#include <vector>

struct sqlite3;

namespace qv::store {

// The password every ordinary vault is keyed with, built into the program.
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

// Pins the cipher settings on a handle that is keyed already; with a schema, those of that
// attached database.
bool applyCipherSettings(sqlite3* db, const CipherProfile& profile, const std::string& schema = {});

// The first 16 bytes of a vault file: the salt its key is derived with.
using CipherSalt = std::array<unsigned char, 16>;

// Keys an open handle of the existing file at path like applyKey, but pays the slow passphrase
// derivation only once per process for each (file salt, password, iterations): the derived key
// is kept and handed to the cipher as a raw key with that salt. A file too short to hold a salt
// is keyed with the passphrase. The file stays readable with the passphrase alone.
bool applyKeyForFile(sqlite3* db, const std::string& path, const std::string& password,
                     const CipherProfile& profile = kVaultProfile);
// The same for a file whose salt is known already.
bool applyKeyWithSalt(sqlite3* db, const CipherSalt& salt, const std::string& password,
                      const CipherProfile& profile = kVaultProfile);

// Attaches the file at path to the open handle as the database schema, keyed with password and
// the profile's settings, whatever settings the handle's own file has: a new file attached so is
// written in those settings (the engine's sqlcipher_export rewrites a database into it). False
// when the engine refuses; its message is the handle's.
bool attachKeyed(sqlite3* db, const std::string& path, const std::string& schema,
                 const std::string& password, const CipherProfile& profile);

// How many times this process has derived a key from a password, the slow step of opening,
// whichever derivation it was; every derivation counts itself.
int keyDerivationCount();
void countKeyDerivation();

// The engine's cipher version, or "" when the linked library does not encrypt.
std::string cipherVersion();

} // namespace qv::store
