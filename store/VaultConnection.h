// A connection to one vault file: an encrypted SQLCipher file, opened with its password and the
// cipher settings it was written with, and proven to be a vault before anything else reads it.
// Connecting shows nothing: a failure is a false result with the engine's text in lastError.
#pragma once

#include "store/Sqlite.h"
#include "store/VaultFile.h"

#include <memory>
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
    bool connect(const std::string& path, const std::string& password);
    // Closes the connection if it is open; always true.
    bool disconnect();

    bool isOpen() const;
    // The engine's text for the last failed connect ("" after a successful one).
    const std::string& lastError() const { return lastError_; }
    sqlite3* handle() const;
    // Keys another, new file's handle with this vault's password and cipher settings, so that
    // a page-by-page copy of this vault is written as it was.
    bool keyAlike(sqlite3* db) const;

private:
    // Record sets keep only a weak reference to the open handle, so a record set that outlives
    // its connection, or a reconnect, can never write through a closed or different handle.
    friend class VaultRecordSet;
    struct Handle;
    // Opens and keys the file with one set of cipher settings and proves the key by a read;
    // the engine's result code, with lastError_ set on failure.
    int open(const std::string& source, const std::string& key, const CipherProfile& profile,
             SqlitePtr& out);
    std::unique_ptr<Handle> db_;
    std::string lastError_;
};

} // namespace qv::store
