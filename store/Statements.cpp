/*
 * Builds the statements the windows send from the schema's table and column names: the search
 * wraps the typed text in '%' and quotes it as SQL text, while the number lookup appends its text
 * unquoted.
 */
#include "store/Statements.h"

#include "store/Schema.h"

namespace qv::store {

std::string selectAllStatement(std::string_view table) {
    std::string statement = "select * from ";
    statement += table;
    return statement;
}

std::string searchStatement(std::string_view typed) {
    std::string pattern = "%";
    pattern += typed;
    pattern += '%';
    return selectAllStatement(kAccountTable) + " where " + kAccountColumns[kSiteColumn] + " like " +
           quoteSqlText(pattern) + "  ";
}

std::string accountByNumberStatement(std::string_view number) {
    std::string statement = selectAllStatement(kAccountTable) + " where ";
    statement += kAccountColumns[kNumberColumn];
    statement += '=';
    statement += number;
    return statement;
}

} // namespace qv::store
