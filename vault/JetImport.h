// The old program's vault: the Jet 4 file with the tables 密码 (密码1) and qvacct (编号 and nine
// texts), read through the Jet page reader (JetPages.h, which also tells an Access file by its
// first bytes).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace qv::vault {

struct LegacyAccount {
    long long number = 0;                            // the old 编号
    std::array<std::optional<std::string>, 9> texts; // UTF-8; an empty text is nullopt
};

struct LegacyVault {
    std::optional<std::string> masterPassword; // 密码1 of the first row of 密码
    std::vector<LegacyAccount> accounts;       // in the file's order
};

// Reads every account of the file at path. On any problem (not Jet 4, tables or columns other
// than the old program's, a damaged page) returns false with one line in error, naming the
// problem; the file is only read.
bool readLegacyVault(const std::string& path, LegacyVault& vault, std::string& error);

} // namespace qv::vault
