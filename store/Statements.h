// The statements the windows send, each written once: the windows, the vault tool, the fuzz target
// of the search and the benchmark build them here.
#pragma once

#include "store/Sqlite.h"

#include <string>
#include <string_view>

namespace qv::store {

// The account manager's search for the typed text (UTF-8): every account whose site name
// contains it, '%' and '_' in it being wildcards. Sent exactly like this, two blanks included.
std::string searchStatement(std::string_view typed);

// Every row of a table: the password table at the gate, the whole account list.
std::string selectAllStatement(std::string_view table);

// The account whose 编号 is the given text, appended as it is: the save's statement, which a
// number box that is empty or holds no number makes a statement the engine refuses.
std::string accountByNumberStatement(std::string_view number);

} // namespace qv::store
