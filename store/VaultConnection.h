// A connection to one vault file: an encrypted SQLCipher file, opened with its password and the
// cipher settings it was written with, and proven to be a vault before anything else reads it.
// Connecting shows nothing: a failure is a false result with the engine's text in lastError.
#pragma once

#include "store/FileLocks.h"
#include "store/Keys.h"
#include "store/Protection.h"
#include "store/Sqlite.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

struct sqlite3;

namespace qv::store {

class VaultConnection {
public:
    VaultConnection();
    ~VaultConnection();
    VaultConnection(const VaultConnection&) = delete;
    VaultConnection& operator=(const VaultConnection&) = delete;

    // Opens the vault file at path with the password (an empty one: a file without encryption).
    // Never creates the file. On any failure the connection is left closed and nothing is shown.
    // A protected vault opens here only with the key this process has derived for it already
    // (see connectWithKey), never with the password given; without that key the connect fails
    // with kProtectedVaultNeedsKey.
    bool connect(const std::string& path, const std::string& password);
    // Opens a protected vault with its key, derived from the master password the user typed.
    // Fails with keyRefused() when the key does not open the file: a wrong password, or a file
    // whose master password has changed since. Once the key has opened the vault, every later
    // connect of this process to it is keyed with it.
    bool connectWithKey(const std::string& path, const VaultKey& key);
    // True when the last connect failed only because the key does not fit the file.
    bool keyRefused() const { return keyRefused_; }
    // Closes the connection if it is open; always true.
    bool disconnect();

    bool isOpen() const;
    // The engine's text for the last failed connect ("" after a successful one).
    const std::string& lastError() const { return lastError_; }
    // The file the last connect found no cipher settings to decrypt, when that is why it failed
    // ("" otherwise): a damaged vault, another key's, or another program's file.
    const std::string& undecryptedFile() const { return undecryptedFile_; }
    sqlite3* handle() const;
    // Keys another, new file's handle with this vault's password and cipher settings, so that
    // a page-by-page copy of this vault is written as it was.
    bool keyAlike(sqlite3* db) const;
    // Keys a new file's handle with this vault's key and its salt, so the copy needs no key
    // derivation of its own and stays one of this vault's copies (sync knows copies of one
    // vault by their salt), written with the given cipher settings (the page size must be the
    // source's of a page-by-page copy; a protected vault's copy has its settings).
    bool keyCopy(sqlite3* db, const CipherProfile& profile) const;
    // The file's salt; nothing when closed or when the file is too short to hold one.
    std::optional<CipherSalt> salt() const;
    // The cipher settings the open file turned out to be written with; nothing when closed.
    std::optional<CipherProfile> cipherProfile() const;

private:
    // Record sets keep only a weak reference to the open handle, so a record set that outlives
    // its connection, or a reconnect, can never write through a closed or different handle.
    friend class VaultRecordSet;
    struct Handle;
    // Opens and keys the file with one set of cipher settings and proves the key by a read;
    // the engine's result code, with lastError_ set on failure.
    int open(const std::string& source, const std::string& key, const VaultKey* vaultKey,
             const CipherProfile& profile, SqlitePtr& out);
    // Begins a connect: forgets the open handle and the last failure, and gives the file the
    // path names, or "" (with lastError_ set) when it names none.
    std::string beginConnect(const std::string& path);
    bool connectProtected(const std::string& source, std::shared_ptr<VaultFileUse> use,
                          const VaultKey& key);
    // Makes the opened file this connection's once it proves to be a vault, keyed with the
    // password or, for a protected vault, the key; false with lastError_ set otherwise.
    bool adopt(std::shared_ptr<VaultFileUse> use, SqlitePtr db, const CipherProfile& profile,
               const std::string& password, const VaultKey& key);
    std::unique_ptr<Handle> db_;
    std::string lastError_;
    std::string undecryptedFile_;
    bool keyRefused_ = false;
};

} // namespace qv::store
