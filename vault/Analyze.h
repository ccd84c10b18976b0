// A health report of a vault's passwords: weak ones (by zxcvbn's estimate of the guesses an
// attacker needs), ones used by several accounts, and, given a list of leaked-password hashes,
// leaked ones. The passwords themselves never leave the analysis.
#pragma once

#include "vault/Feedback.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qv::vault {

struct AnalyzeOptions {
    // The list of leaked-password hashes to look each password up in (see HashList.h); nothing
    // to leave leaks unchecked.
    std::optional<std::string> hashList;
    // The list is in any order (as published by prevalence): read once, whole, instead of being
    // searched where it lies, which needs it sorted by hash.
    bool hashListInAnyOrder = false;
};

struct AnalyzedAccount {
    long long number = 0;
    std::string site;
    std::string account;
    bool hasPassword = false;
    // What is wrong, several findings separated by "; " ("leaked (seen N times)", "weak (about N
    // guesses)", "reused (also 3, 7)"); empty when nothing is.
    std::string findings;
    // For an account without findings: "ok (about N guesses)" or "no password".
    std::string verdict;
};

struct AnalyzeResult {
    // The accounts with findings, worst first (leaked, most often seen first, then by estimated
    // guesses, fewest first, then most reused), then those without, in number order.
    std::vector<AnalyzedAccount> accounts;
    size_t withFindings = 0; // how many of accounts come first, with findings
    long long weak = 0;
    long long reused = 0;
    long long leaked = 0;
    long long withoutPassword = 0;
    bool leaksChecked = false;
    // Set when the analysis failed because the hash list is not sorted by hash (it may still
    // be read in any order).
    bool hashListOutOfOrder = false;
};

// Analyses every password of the vault at path. The hash list is opened before the accounts are
// read, so a wrong name fails at once. False with a one-line error.
bool analyzeVault(const std::string& path, const AnalyzeOptions& options, AnalyzeResult& result,
                  std::string& error, const Feedback& feedback = {});

} // namespace qv::vault
