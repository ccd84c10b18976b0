// qvault analyze: the health report of a vault's passwords (weak, reused, leaked), one line per
// account. Passwords are never printed.

#include "tools/Commands.h"
#include "vault/Analyze.h"

namespace qv::tool {

// In the options list, the last field is true for the two options that take FILE and false for
// --all, matching the synopsis.
const Usage kAnalyzeUsage{
    "analyze",
    "VAULT [--hibp FILE | --hibp-unsorted FILE] [--all]",
    "report weak, reused and leaked passwords",
    "Checks the password of every account and prints one line per account with findings,\n"
    "worst first, tab-separated: number, site name, account, and what is wrong, several\n"
    "findings separated by \"; \":\n"
    "  leaked (seen N times)      its SHA-1 is in the --hibp FILE (N when the file gives it)\n"
    "  weak (about N guesses)     zxcvbn estimates fewer than 10^10 guesses to find it; the\n"
    "                             account's site name, account and e-mail count as known words\n"
    "  reused (also 3, 7)         the same password is used by the accounts numbered (ten of\n"
    "                             them at most, then \"and N more\")\n"
    "Leaked ones come first (most often seen first), then by estimated guesses, fewest first.\n"
    "A last line sums up. Accounts without a password have no findings. Passwords are never\n"
    "printed; fields are escaped as find escapes them. Findings are not an error: the exit\n"
    "code is 0 either way.\n"
    "\n"
    "  --hibp FILE  a list of SHA-1 hashes of leaked passwords in the published format: one\n"
    "               hash a line, 40 hex digits, optionally followed by :COUNT, sorted by hash.\n"
    "               It is searched where it lies, a few short reads per password, never read\n"
    "               whole: the full list of tens of gigabytes needs no memory to speak of.\n"
    "               The lines met on the way must be in order: a list sorted otherwise (the\n"
    "               list is also published by prevalence) is refused, and so is an empty file\n"
    "               or one that is not a regular file\n"
    "  --hibp-unsorted FILE\n"
    "               the same list in any order, such as by prevalence: read once, whole, from\n"
    "               start to end (minutes for the full list; still no memory to speak of).\n"
    "               Sorting it once (LC_ALL=C sort -o FILE FILE) makes --hibp possible\n"
    "  --all        also list the accounts without findings, after the others, as\n"
    "               ok (about N guesses) or no password\n",
    {"VAULT"},
    {{"--hibp", "", true}, {"--hibp-unsorted", "", true}, {"--all", "", false}},
};

// The two lists exclude each other because runAnalyze keeps a single hashList. Giving both is
// refused as a usage error before any analysis starts.
std::optional<int> checkAnalyze(const Parsed& parsed) {
    if (parsed.has("--hibp") && parsed.has("--hibp-unsorted")) {
        return badUsage(kAnalyzeUsage.command, "give --hibp or --hibp-unsorted, not both");
    }
    return std::nullopt;
}

int runAnalyze(const Parsed& parsed, CommandVault&) {
    vault::AnalyzeOptions options;
    // --hibp is tested first, but checkAnalyze has already refused the case where both are given,
    // so at most one branch applies.
    if (parsed.has("--hibp")) {
        options.hashList = parsed.options.at("--hibp");
    } else if (parsed.has("--hibp-unsorted")) {
        options.hashList = parsed.options.at("--hibp-unsorted");
        options.hashListInAnyOrder = true;
    }
    vault::AnalyzeResult result;
    std::string error;
    // The vault is analyzed from the path in positionals[0]. When the failure comes with
    // hashListOutOfOrder set, a hint is appended: an error such as "FILE: not sorted" ends with ",
    // or give it as --hibp-unsorted FILE to have it read whole".
    if (!vault::analyzeVault(parsed.positionals[0], options, result, error, printedWarnings())) {
        return fail(error + (result.hashListOutOfOrder
                                 ? ", or give it as --hibp-unsorted FILE to have it read whole"
                                 : ""));
    }
    std::string out;
    // The accounts with findings come first, so the first withFindings entries are exactly the
    // ones to list. For example, with 10 accounts and 3 with findings, 3 rows are printed, or 10
    // with --all. In that case rows 3 to 9 print their verdict instead of findings.
    const size_t shown = parsed.has("--all") ? result.accounts.size() : result.withFindings;
    for (size_t i = 0; i < shown; ++i) {
        const vault::AnalyzedAccount& account = result.accounts[i];
        // Site and account are escaped so that a tab, newline or invisible character in them
        // cannot break the one-line, tab-separated layout. The findings and verdict texts are
        // appended as they are.
        out += std::to_string(account.number) + '\t' + escapeForLine(account.site) + '\t' +
               escapeForLine(account.account) + '\t' +
               (i < result.withFindings ? account.findings : account.verdict) + '\n';
    }
    // The summary line is always printed, even when nothing is listed. When no list was checked,
    // it says "leaks not checked" rather than a count of 0. An example is "12 accounts: 3 with
    // findings (2 weak, 1 reused, leaks not checked), 4 without a password".
    out += std::to_string(result.accounts.size()) +
           " accounts: " + std::to_string(result.withFindings) + " with findings (" +
           std::to_string(result.weak) + " weak, " + std::to_string(result.reused) + " reused, " +
           (result.leaksChecked ? std::to_string(result.leaked) + " leaked"
                                : std::string("leaks not checked")) +
           "), " + std::to_string(result.withoutPassword) + " without a password\n";
    // The whole report is built first and written in one call. A write failure becomes the exit
    // code through fail, not success.
    return writeStdout(out) ? kSuccess : fail("cannot write the output");
}

} // namespace qv::tool
