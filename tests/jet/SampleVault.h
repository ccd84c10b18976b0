// The old program's vault as the import tests and the benchmark fill it.
#pragma once

#include "tests/jet/JetWriter.h"

namespace qv::test::jet {

inline constexpr const char* kSampleMasterPassword = "旧主密码 'x\" 😀";

// count accounts (ten cells each, 编号 first, numbers with gaps as deletions leave them). The
// first ones hold what is hard to carry over: Chinese, emoji, quotes and control characters,
// NULL and empty texts, CR LF, a 10 KB note in a chain of long-value pages, a note in one
// long-value page, characters that Jet cannot store compressed, and texts at the column's
// length limit. The rest are ordinary, with now and then an emoji or a NULL.
std::vector<Row> sampleAccounts(size_t count);

// The whole file: both tables, the master password row, the database password.
std::string sampleVault(size_t count);

} // namespace qv::test::jet
