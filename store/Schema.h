// The vault's tables and columns, named once, and the check that a file holds them: the program,
// the vault tool, the benchmark and the tests' vault fixtures take them from here. (The fuzz
// targets and the tests' SQL spell them out, as a user's statement would.)
#pragma once

#include <array>
#include <cstddef>
#include <string>

struct sqlite3;

namespace qv::store {

// The table with the one row that holds the master password, and its column.
inline constexpr const char* kMasterTable = "密码";
inline constexpr const char* kMasterColumn = "密码1";

// The accounts: 编号, the row's own key, then nine texts, in this order.
inline constexpr const char* kAccountTable = "qvacct";
inline constexpr int kAccountColumnCount = 10;
inline constexpr std::array<const char*, kAccountColumnCount> kAccountColumns = {
    "编号", "网站名", "账号", "备注", "网址", "密码", "邮箱账号", "密保1", "密保2", "密保3"};

// Positions in kAccountColumns (and in a row of "select * from qvacct").
enum AccountColumn : int {
    kNumberColumn = 0,
    kSiteColumn,
    kAccountNameColumn,
    kNoteColumn,
    kUrlColumn,
    kPasswordColumn,
    kEmailColumn,
    kQuestion1Column,
    kQuestion2Column,
    kQuestion3Column,
};

// "网站名, 账号, ..., 密保3": the nine texts after 编号, for statements that fill an account.
const char* accountTextColumns();

// "INSERT INTO qvacct (网站名, ..., 密保3) VALUES (?, ..., ?)": one account's nine texts, bound
// in column order, 编号 given by the engine.
const char* insertAccountStatement();

// The statements that create both tables in an empty database, in one transaction.
const char* createTablesStatement();

// What makes an open file a vault, for the program and the tool alike: 密码 and qvacct are
// tables (not views, not virtual), 密码 has 密码1, qvacct's first of at least ten columns is 编号
// and is the row's own integer key, and no trigger fires on a change of either. False with one
// line for the user ("not a vault: ...") otherwise, or with the engine's message when the
// schema cannot be read.
bool checkVaultSchema(sqlite3* db, std::string& problem);

} // namespace qv::store
