#include "store/Statements.h"

#include "store/Schema.h"

namespace qv::store {

std::string searchStatement(std::string_view typed) {
    std::string pattern = "%";
    pattern += typed;
    pattern += '%';
    return std::string("select * from ") + kAccountTable + " where " +
           kAccountColumns[kSiteColumn] + " like " + quoteSqlText(pattern) + "  ";
}

} // namespace qv::store
