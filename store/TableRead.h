// Reading a result's rows from the engine into a row store. Internal to the store.
#pragma once

#include "store/Protection.h"
#include "store/RowStore.h"
#include "store/VaultFile.h"

#include <sqlite3.h>

#include <string>

namespace qv::store {

// Steps the statement to its end and keeps every row, without its first `offset` columns (the
// rowid, when offset is 1, is kept as the row's rowid). The engine's last code: SQLITE_DONE when
// every row was read.
int readRows(sqlite3_stmt* statement, int offset, RowStore& rows);

// How the vault a connection has open is opened again alike: the file in use (nullptr when
// none could be marked) and its password and cipher settings, or a protected vault's key.
struct VaultReopening {
    const VaultFileUse* use = nullptr;
    const std::string& password;
    const CipherProfile& profile;
    const VaultKey& vaultKey;
};

// Reads whole, "select rowid, * from <table>", into rows, inside the read transaction the caller
// holds on db, which has no changes of its own pending. A large table is read in two halves at
// once: the engine's decryption of the pages is most of the work, and it then runs on two
// cores. The result is the rows whole gives, in its order. The engine's last code as above.
int readWholeTable(sqlite3* db, const VaultReopening& vault, const std::string& table,
                   sqlite3_stmt* whole, RowStore& rows);

} // namespace qv::store
