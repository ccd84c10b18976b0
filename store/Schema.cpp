/*
 * Builds the vault's statement texts once from the names in the header, and checks that an open
 * database has the vault's shape. Each builder keeps its text in a function-local static built on
 * its first call, so the returned pointer stays valid for the rest of the program.
 * checkVaultSchema runs its checks in a fixed order: both tables exist and are real tables, 密码 has
 * 密码1, qvacct has enough columns with 编号 first and as the row key, and no trigger is attached to
 * either table. The first failed check sets problem and ends the check.
 */
#include "store/Schema.h"

#include "store/Sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace qv::store {

// Names are written unquoted, so the text reads "BEGIN;CREATE TABLE 密码 (密码1 TEXT);CREATE TABLE
// qvacct (编号 INTEGER PRIMARY KEY AUTOINCREMENT, 网站名 TEXT, ...);COMMIT;". It holds several
// statements, so it must go to something that runs all of them, such as execute, not to prepare,
// which takes only the first.
const char* createTablesStatement() {
    static const std::string statement = [] {
        std::string sql = "BEGIN;";
        sql += std::string("CREATE TABLE ") + kMasterTable + " (" + kMasterColumn + " TEXT);";
        sql += std::string("CREATE TABLE ") + kAccountTable + " (" + kAccountColumns[0] +
               " INTEGER PRIMARY KEY AUTOINCREMENT";
        // Starts at 1 because column 0, 编号, was already written above with its key declaration.
        for (std::size_t i = 1; i < kAccountColumnCount; ++i) {
            sql += std::string(", ") + kAccountColumns[i] + " TEXT";
        }
        sql += ");COMMIT;";
        return sql;
    }();
    return statement.c_str();
}

const char* accountTextColumns() {
    static const std::string names = [] {
        std::string list;
        // Starts at kSiteColumn so 编号 is left out; the separator goes before every name but the
        // first, giving the nine names joined by ", ".
        for (int i = kSiteColumn; i < kAccountColumnCount; ++i) {
            list += std::string(i > kSiteColumn ? ", " : "") + kAccountColumns[std::size_t(i)];
        }
        return list;
    }();
    return names.c_str();
}

const char* insertAccountStatement() {
    static const std::string statement = [] {
        std::string values;
        // One ? for each text column, nine in all, matching accountTextColumns in count and order.
        for (int i = kSiteColumn; i < kAccountColumnCount; ++i) {
            values += i > kSiteColumn ? ", ?" : "?";
        }
        return std::string("INSERT INTO ") + kAccountTable + " (" + accountTextColumns() +
               ") VALUES (" + values + ")";
    }();
    return statement.c_str();
}

namespace {

std::string notAVault(const std::string& why) {
    return "not a vault: " + why;
}

// The kind of schema object name is ("table", "view", ...), "virtual table", or "" when there
// is none. False when the schema cannot be read.
bool objectKind(sqlite3* db, const char* name, std::string& kind) {
    // lower() on both sides lets a table written in another letter case still be found; indexes
    // and triggers of the same name are not matched.
    StatementPtr query =
        prepare(db, "SELECT type, sql FROM sqlite_master"
                    " WHERE lower(name) = lower(?1) AND type IN ('table', 'view')");
    // SQLITE_STATIC is enough here because name outlives the single step below.
    if (!query || sqlite3_bind_text(query.get(), 1, name, -1, SQLITE_STATIC) != SQLITE_OK) {
        return false;
    }
    kind.clear();
    const int rc = sqlite3_step(query.get());
    // Only the first matching row is read; no row leaves kind empty and still returns true, which
    // the caller reports as a missing table.
    if (rc == SQLITE_ROW) {
        const auto* type = sqlite3_column_text(query.get(), 0);
        const auto* sql = sqlite3_column_text(query.get(), 1);
        kind = type ? reinterpret_cast<const char*>(type) : "";
        // A virtual table is stored with type 'table', so only its CREATE text tells it apart.
        if (kind == "table" && sql != nullptr &&
            std::string_view(reinterpret_cast<const char*>(sql)).starts_with("CREATE VIRTUAL")) {
            kind = "virtual table";
        }
    }
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

// The table's column names in order.
bool columnNames(sqlite3* db, const std::string& table, std::vector<std::string>& names) {
    // The name is quoted so any table name is taken literally, and main. keeps a same-named table
    // in an attached database out. A table that does not exist yields no rows, so this returns
    // true with names unchanged; names is appended to, never cleared.
    StatementPtr info = prepare(db, "PRAGMA main.table_info(" + quoteName(table) + ")");
    if (!info) {
        return false;
    }
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(info.get())) == SQLITE_ROW) {
        // Column 1 of table_info holds the column's name.
        const auto* name = sqlite3_column_text(info.get(), 1);
        names.emplace_back(name ? reinterpret_cast<const char*>(name) : "");
    }
    return rc == SQLITE_DONE;
}

// Whether reading 编号 reads the row's own key. The engine's plan says so exactly: such a
// column is read with the Rowid operation, any other column with Column. (A declaration can
// look like an integer key and not be one: INTEGER PRIMARY KEY DESC, WITHOUT ROWID tables.)
bool numberIsRowKey(sqlite3* db, bool& isKey) {
    StatementPtr plan = prepare(db, "EXPLAIN SELECT " + quoteName(kAccountColumns[kNumberColumn]) +
                                        " FROM main." + kAccountTable);
    if (!plan) {
        return false;
    }
    bool rowid = false;
    bool column = false;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(plan.get())) == SQLITE_ROW) {
        const auto* opcode = sqlite3_column_text(plan.get(), 1);
        const std::string_view op = opcode ? reinterpret_cast<const char*>(opcode) : "";
        rowid = rowid || op == "Rowid";
        column = column || op == "Column";
    }
    // A plan that shows both operations is taken as not a key.
    isKey = rowid && !column;
    return rc == SQLITE_DONE;
}

} // namespace

bool checkVaultSchema(sqlite3* db, std::string& problem) {
    const auto unreadable = [&] {
        problem = engineMessage(db);
        return false;
    };
    // Both tables are checked for their kind before any columns are read, so a view named 密码 is
    // reported as a view, not as a table lacking 密码1.
    for (const char* table : {kMasterTable, kAccountTable}) {
        std::string kind;
        if (!objectKind(db, table, kind)) {
            return unreadable();
        }
        if (kind.empty()) {
            problem = notAVault(std::string("it has no table ") + table);
            return false;
        }
        if (kind != "table") {
            problem = notAVault(std::string(table) + " is a " + kind + ", not a table");
            return false;
        }
    }
    std::vector<std::string> passwordColumns;
    if (!columnNames(db, kMasterTable, passwordColumns)) {
        return unreadable();
    }
    if (std::find(passwordColumns.begin(), passwordColumns.end(), kMasterColumn) ==
        passwordColumns.end()) {
        problem =
            notAVault(std::string("table ") + kMasterTable + " has no column " + kMasterColumn);
        return false;
    }
    std::vector<std::string> accountColumns;
    if (!columnNames(db, kAccountTable, accountColumns)) {
        return unreadable();
    }
    // Extra columns are allowed; this bound also guarantees that accountColumns[0] below exists.
    if (accountColumns.size() < kAccountColumnCount) {
        problem = notAVault(std::string("table ") + kAccountTable + " has " +
                            std::to_string(accountColumns.size()) + " columns instead of " +
                            std::to_string(kAccountColumnCount));
        return false;
    }
    bool isKey = false;
    if (accountColumns[0] != kAccountColumns[kNumberColumn]) {
        problem = notAVault(std::string("the first column of table ") + kAccountTable + " is not " +
                            kAccountColumns[kNumberColumn]);
        return false;
    }
    if (!numberIsRowKey(db, isKey)) {
        return unreadable();
    }
    if (!isKey) {
        problem = notAVault(std::string(kAccountColumns[kNumberColumn]) +
                            " is not the INTEGER PRIMARY KEY of table " + kAccountTable);
        return false;
    }
    // lower(tbl_name) matches the case-insensitive lookup used above; only the first trigger found
    // is named in problem.
    StatementPtr triggers =
        prepare(db, std::string("SELECT name, tbl_name FROM sqlite_master WHERE type = 'trigger'"
                                " AND lower(tbl_name) IN (") +
                        quoteSqlText(kMasterTable) + ", " + quoteSqlText(kAccountTable) + ")");
    if (!triggers) {
        return unreadable();
    }
    const int rc = sqlite3_step(triggers.get());
    if (rc == SQLITE_ROW) {
        const auto* name = sqlite3_column_text(triggers.get(), 0);
        const auto* table = sqlite3_column_text(triggers.get(), 1);
        problem =
            notAVault(std::string("trigger ") + (name ? reinterpret_cast<const char*>(name) : "") +
                      " fires on table " + (table ? reinterpret_cast<const char*>(table) : ""));
        return false;
    }
    // Any other step result means the schema could not be read, not that no trigger exists.
    if (rc != SQLITE_DONE) {
        return unreadable();
    }
    return true;
}

} // namespace qv::store
