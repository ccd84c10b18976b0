// Deterministic vaults for the benchmark: the same record count always gives the same file
// contents (apart from the cipher's random salt), generated once and kept in a cache folder.
#pragma once

#include <string>

namespace qv::bench {

// The master password stored in every generated vault.
inline constexpr const char* kMasterPassword = "Quorvel-基准-2024";
// Part of exactly one of the hundred site-name stems, so it matches about 1% of the records.
inline constexpr const char* kSearchText = "GitHub";

// The path of a vault with `records` accounts in cacheDir, generated there on first use. A
// vault from an older generator version is never reused: the version is part of its name.
std::string cachedVault(const std::string& cacheDir, int records);

} // namespace qv::bench
