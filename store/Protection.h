// A protected vault: the same file, tables and cipher settings as every vault, but keyed with a
// key derived from its master password by Argon2id instead of the database password built into
// the program, so that a copy of the file tells nothing to whoever lacks that password.
//
// The file's first 16 bytes, which the cipher leaves in the clear as its salt, say that a vault
// is protected and with which derivation settings, and nothing else: 10 random bytes followed by
// a 6-byte tag, the start of a BLAKE2b hash of a fixed text, the settings' version and those 10
// bytes. Every other vault's salt is 16 random bytes (the cipher's own), and any other file
// starts with whatever it starts with; either is taken for a protected vault only when its last
// 6 bytes happen to equal the tag of its first 10 for one of the versions this build knows:
// with one version, a chance of 2^-48 (about 3.6 * 10^-15) for a file with a random start, and
// none at all for the fixed starts of an SQLite database, an Access file or an empty file (the
// tests check those). The whole 16 bytes are the derivation's salt, so each vault, and each new
// master password of one, gets 80 fresh random bits.
#pragma once

#include "store/Keys.h"
#include "store/Secret.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct sqlite3;

namespace qv::store {

// The settings of one version of the key derivation. A vault made with a version keeps opening
// with it in every later build, whatever those choose for new vaults.
struct ProtectionFormat {
    int version = 0;
    unsigned long long passes = 0; // Argon2id's time cost
    size_t memory = 0;             // bytes of Argon2id's memory cost
};
// Every version this build opens; new vaults get the last.
std::span<const ProtectionFormat> protectionFormats();
const ProtectionFormat& newestProtectionFormat();

// The version a protected vault's salt names; nullptr for any other 16 bytes.
const ProtectionFormat* protectionFormatOf(const CipherSalt& salt);
// A fresh random salt that names format: for a new protected vault, or a new master password.
CipherSalt newProtectedSalt(const ProtectionFormat& format = newestProtectionFormat());
// The salt of the file at path when it is a protected vault; nothing for every other file,
// a missing one, a directory and anything that is not a regular file. Read through the file's
// use, so connections this process has open on the file keep their locks.
std::optional<CipherSalt> protectedSaltOf(const std::string& path);

// A protected vault's key as the cipher takes it, "x'<key><salt>'" in hex, in locked memory that
// every connection keyed with it shares.
class VaultKey {
public:
    VaultKey() = default;
    bool valid() const { return text_ != nullptr; }
    const CipherSalt& salt() const { return salt_; }
    std::string_view cipherKey() const;

private:
    friend VaultKey deriveVaultKey(const CipherSalt&, std::span<const unsigned char>);
    friend const VaultKey& unfittingKey();
    CipherSalt salt_{};
    std::shared_ptr<const SecretBytes> text_;
};

// Derives the key of the protected vault with this salt from a master password (UTF-8), with
// the settings the salt names: slow and memory-hungry on purpose, about half a second and
// 256 MiB. Safe on any thread; counted by keyDerivationCount. Not valid when the salt is no
// protected vault's or the memory cannot be had.
VaultKey deriveVaultKey(const CipherSalt& salt, std::span<const unsigned char> password);

// A key that opens no vault (a raw key of zeros, derived from nothing): for opening a protected
// vault's file without its key, so that the engine still settles a journal left beside it.
const VaultKey& unfittingKey();

// Keys an open handle with a protected vault's key and our cipher settings. False when the
// engine refuses.
bool applyVaultKey(sqlite3* db, const VaultKey& key);

// The keys of the protected vaults this process has opened, so that every later connection to
// one of them (the account manager's, after the login derived the key) is keyed without
// deriving it again. Kept, in locked memory, until the process ends: the memory of a running
// session is not what protection guards.
void rememberUnlockedKey(const VaultKey& key);
std::optional<VaultKey> unlockedKey(const CipherSalt& salt);
// Drops the key of the vault with that salt, which no longer opens it (its master password
// changed), or which the caller is done with.
void forgetUnlockedKey(const CipherSalt& salt);

// Why a connection to a protected vault without its key fails.
inline constexpr const char* kProtectedVaultNeedsKey =
    "the vault is protected: its master password is needed to open it";

// Creates a new protected vault with both tables and the master password in 密码 already, keyed
// by that password, and gives its key to a caller that wants it. Refuses to overwrite an
// existing file. On failure returns false and sets error to one line for the user.
bool createProtectedVault(const std::string& path, const SecretBytes& password, std::string& error,
                          VaultKey* madeWith = nullptr);

} // namespace qv::store
