#include "store/Statements.h"

namespace qv::store {

std::string searchStatement(std::string_view typed) {
    std::string pattern = "%";
    pattern += typed;
    pattern += '%';
    return "select * from qvacct where 网站名 like " + quoteSqlText(pattern) + "  ";
}

} // namespace qv::store
