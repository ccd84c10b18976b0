// Deterministic vaults for the benchmark: the same record count always gives the same file
// contents (apart from the cipher's random salt), generated once and kept in a cache folder. Also
// what the benchmark programs share around them: failing, timing a run of a program, a statement
// on a vault.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qv::bench {

// The master password stored in every generated vault.
inline constexpr const char* kMasterPassword = "Quorvel-基准-2024";
// Part of exactly one of the hundred site-name stems, so it matches about 1% of the records.
inline constexpr const char* kSearchText = "GitHub";

// The path of a vault with `records` accounts in cacheDir, generated there on first use. A
// vault from an older generator version is never reused: the version is part of its name.
std::string cachedVault(const std::string& cacheDir, int records);

// The file at path, made on first use: make writes it under the partial name it is given, which
// is then renamed to path, so an interrupted run never leaves half a file under the real name.
std::string cachedFile(const std::filesystem::path& path,
                       const std::function<void(const std::string& partial)>& make);

// Ends the benchmark program: the message on stderr after the program's name, exit status 1.
[[noreturn]] void fail(const std::string& message);

// Runs the statements in sql on the vault at path through a keyed connection; fails when the
// vault does not open or a statement fails.
void execOnVault(const std::string& path, const std::string& sql);

// One run of a program to its end.
struct ProgramRun {
    double seconds = 0;
    double cpuSeconds = 0; // user and system time on all cores
    long peakRssKb = 0;
    std::string output; // what it printed on stdout
};

// Runs program with arguments, waits for it and measures it; fails when it cannot start or does
// not exit with 0.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments);

} // namespace qv::bench
