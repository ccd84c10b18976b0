// The statements the program sends, each written once: the windows, the vault tool, the fuzz
// targets and the benchmark all build them here.
#pragma once

#include "store/Sqlite.h"

#include <string>
#include <string_view>

namespace qv::store {

// The account manager's search for the typed text (UTF-8): every account whose site name
// contains it, '%' and '_' in it being wildcards. Sent exactly like this, two blanks included.
std::string searchStatement(std::string_view typed);

} // namespace qv::store
