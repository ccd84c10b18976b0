#include "store/Statements.h"

namespace qv::store {

std::string quoteSqlText(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c;
        if (c == '\'') {
            quoted += '\'';
        }
    }
    quoted += '\'';
    return quoted;
}

std::string searchStatement(std::string_view typed) {
    std::string pattern = "%";
    pattern += typed;
    pattern += '%';
    return "select * from qvacct where 网站名 like " + quoteSqlText(pattern) + "  ";
}

} // namespace qv::store
