// What a connection holds while it is open, shared by the connection and its record sets.
// Internal to the store.
#pragma once

#include "store/FileLocks.h"
#include "store/Keys.h"
#include "store/Protection.h"
#include "store/VaultConnection.h"

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

namespace qv::store {

// A row this connection wrote itself, in the order of the writes: a whole-table result read
// before can be brought up to date from these rows alone, instead of reading the table again.
struct OwnChange {
    std::string table;
    sqlite3_int64 rowid = 0;
    bool deleted = false;
    int changesAfter = 0; // the connection's count of changed rows right after this one
};
using OwnChanges = std::vector<OwnChange>;

struct VaultConnection::Handle {
    // Declared first, so it is released after the engine has closed the file.
    std::shared_ptr<VaultFileUse> use;
    std::shared_ptr<sqlite3> db;
    // What the file opened with, for a copy that must be written alike: the settings and the
    // password the cipher derives the key from, or a protected vault's key.
    CipherProfile profile;
    std::string key;
    VaultKey vaultKey;
    std::shared_ptr<OwnChanges> ownChanges = std::make_shared<OwnChanges>();
    // Why a read through this connection found the file damaged ("" while none has): it is then
    // neither read nor written through this connection any more.
    std::shared_ptr<std::string> damage = std::make_shared<std::string>();
};

} // namespace qv::store
