#include "store/Schema.h"

#include <string>

namespace qv::store {

const char* createTablesStatement() {
    static const std::string statement = [] {
        std::string sql = "BEGIN;";
        sql += std::string("CREATE TABLE ") + kMasterTable + " (" + kMasterColumn + " TEXT);";
        sql += std::string("CREATE TABLE ") + kAccountTable + " (" + kAccountColumns[0] +
               " INTEGER PRIMARY KEY AUTOINCREMENT";
        for (std::size_t i = 1; i < kAccountColumnCount; ++i) {
            sql += std::string(", ") + kAccountColumns[i] + " TEXT";
        }
        sql += ");COMMIT;";
        return sql;
    }();
    return statement.c_str();
}

const char* insertAccountStatement() {
    static const std::string statement = [] {
        std::string names;
        std::string values;
        for (int i = kSiteColumn; i < kAccountColumnCount; ++i) {
            names += std::string(i > kSiteColumn ? ", " : "") + kAccountColumns[std::size_t(i)];
            values += i > kSiteColumn ? ", ?" : "?";
        }
        return std::string("INSERT INTO ") + kAccountTable + " (" + names + ") VALUES (" + values +
               ")";
    }();
    return statement.c_str();
}

} // namespace qv::store
