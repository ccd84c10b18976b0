// Reading a result's rows from the engine into a row store. Internal to the store.
#pragma once

#include "store/FileLocks.h"
#include "store/Keys.h"
#include "store/Protection.h"
#include "store/RowStore.h"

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

// Whether rows, read with their rowids from table, are rows a sound table gives: each is found
// again by its rowid, and, read as the whole table (wholeTable), they come in strictly ascending
// rowid order. A table whose pages all pass the cipher's checks can still have a broken tree (the
// pages of a transaction half in the file after its journal was lost): a read of it then yields
// part of its rows, in order, with no error from the engine, but the tree's keys no longer lead
// to them. A small result is looked up whole, a large one by an even sample of its rows, so that
// the cost stays a few milliseconds at any size. The engine's last code: SQLITE_DONE when the
// rows pass, SQLITE_CORRUPT when they do not (damage then says why).
int checkRowsWhole(sqlite3* db, const std::string& table, const RowStore& rows, bool wholeTable,
                   std::string& damage);

// Reads whole, "select rowid, * from <table> not indexed", into rows, inside the read transaction
// the caller holds on db, which has no changes of its own pending. A large table is read in two
// halves at once: the engine's decryption of the pages is most of the work, and it then runs on two
// cores. The result is the rows whole gives, in its order. The engine's last code as above, or
// SQLITE_CORRUPT when the halves do not meet where a sound table's would (damage says so).
int readWholeTable(sqlite3* db, const VaultReopening& vault, const std::string& table,
                   sqlite3_stmt* whole, RowStore& rows, std::string& damage);

} // namespace qv::store
