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

const char* accountTextColumns() {
    static const std::string names = [] {
        std::string list;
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
        for (int i = kSiteColumn; i < kAccountColumnCount; ++i) {
            values += i > kSiteColumn ? ", ?" : "?";
        }
        return std::string("INSERT INTO ") + kAccountTable + " (" + accountTextColumns() +
               ") VALUES (" + values + ")";
    }();
    return statement.c_str();
}

} // namespace qv::store
