// Facts about the vault file that every part of the program shares, and the few operations on
// the file itself that sit outside a connection: creating an empty vault (the vault tool only)
// and proving that the linked engine really encrypts.
#pragma once

#include "store/Sqlite.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// Makes every commit on the handle last through a power loss, the directory entry of the
// removed journal included. Reads the schema, so only once the key is known to fit.
bool applyDurability(sqlite3* db);

// What makes an open file a vault, for the program and the tool alike: 密码 and qvacct are
// tables (not views, not virtual), 密码 has 密码1, qvacct's first of at least ten columns is 编号
// and is the row's own integer key, and no trigger fires on a change of either. False with one
// line for the user ("not a vault: ...") otherwise, or with the engine's message when the
// schema cannot be read.
bool checkVaultSchema(sqlite3* db, std::string& problem);

// How many times this process has derived a key from a password, the slow step of opening,
// whichever derivation it was; every derivation counts itself.
int keyDerivationCount();
void countKeyDerivation();

// The engine's cipher version, or "" when the linked library does not encrypt.
std::string cipherVersion();

// Creates a new vault with both tables and no rows. Refuses to overwrite an existing file.
// On failure returns false and sets error to one line for the user.
bool createVault(const std::string& path, const std::string& password, std::string& error);
// The same with the keying and the master password left to the caller: keyFile keys the new
// file's handle, and a master that is not empty becomes the one row of 密码.
bool createVaultKeyedBy(const std::string& path, const std::function<bool(sqlite3*)>& keyFile,
                        std::string_view master, std::string& error);

// A process's use of one vault file, shared by all of its connections to that file. While it
// lives, the file carries a shared lock on kInUseByte, held on a descriptor of its own, so that
// qvault restore can tell that a program has the vault open and never replaces it under its feet.
// The lock byte lies far beyond any vault's size and away from the engine's own lock bytes (at
// 1 GiB), and is an open-file-description lock, so it never meets the engine's locking. Because
// closing any descriptor of a file drops the engine's locks of this process on it, the descriptor
// is closed only when the last connection of this process to that file is gone.
class VaultFileUse {
public:
    static constexpr long long kInUseByte = 1LL << 40;

    // The use of the file at path: this process's existing one when it already has that file
    // open, else a new one. nullptr with error set when the file must not be opened at all: it
    // is not a regular file (the engine's open would wait for ever on a FIFO, or read a device),
    // or qvault restore is replacing it right now (waited for up to two seconds). nullptr
    // without error when nothing there can be marked (no file, a directory, no access): the
    // engine then reports the file as it always does.
    static std::shared_ptr<VaultFileUse> acquire(const std::string& path, std::string& error);
    ~VaultFileUse();
    VaultFileUse(const VaultFileUse&) = delete;
    VaultFileUse& operator=(const VaultFileUse&) = delete;

    // The key is built into the program, so a vault others can read is a vault others can open.
    // When this process's user owns the file, it holds something (an empty file is no one's
    // vault yet), and its group or others have any permission on it, those permissions are taken
    // away. True when the mode was changed.
    bool restrictToOwner();

    // True when the name path still leads to this very file.
    bool isAt(const std::string& path) const;
    // The file's salt, read through the descriptor this use keeps open. Opening and closing the
    // file anew would drop every lock this process's connections hold on it (a close releases
    // all of a process's locks on the file), so a connection opened while another reads must
    // be keyed with this.
    std::optional<CipherSalt> salt() const;

private:
    struct Id {
        unsigned long long device;
        unsigned long long inode;
        auto operator<=>(const Id&) const = default;
    };
    explicit VaultFileUse(Id id) : id_(id) {}
    Id id_;
    std::vector<int> descriptors_;
};

// qvault restore's hold on a vault file while it replaces it: kInUseByte taken exclusively, which
// no process can have while any of its connections has the file open, and which keeps new
// connections out until it is released (when the hold is destroyed).
class VaultFileHold {
public:
    enum Outcome { Held, InUse, Failed };
    explicit VaultFileHold(const std::string& path);
    ~VaultFileHold();
    VaultFileHold(const VaultFileHold&) = delete;
    VaultFileHold& operator=(const VaultFileHold&) = delete;

    Outcome outcome() const { return outcome_; }
    // Why the hold failed (Failed only).
    const std::string& error() const { return error_; }

private:
    int descriptor_ = -1;
    Outcome outcome_ = Failed;
    std::string error_;
};

// The Access database a file's first page announces: the old program kept its vault in a Jet 4
// (Access 2000-2003) file; later Access versions write ACE (.accdb) files with the same start.
enum class AccessFormat { None, Jet, Ace };
AccessFormat accessFormat(const std::string& path);

// Told to the user when a vault cannot be opened because it is the old program's Jet file.
inline constexpr const char* kLegacyVaultHint =
    "这是旧版程序的 Access 数据库文件，不能直接打开。请用 qvault import 把其中的账号导入新的"
    "保险库。";

} // namespace qv::store
