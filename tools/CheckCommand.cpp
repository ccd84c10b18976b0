// qvault check: every check of a vault's file, its pages and its tables.
#include "tools/Commands.h"
#include "vault/Check.h"

namespace qv::tool {

// The options list is empty, so check accepts only the VAULT argument.
const Usage kCheckUsage{
    "check",
    "VAULT",
    "verify every page of VAULT and count its passwords and accounts",
    "Opens VAULT with the vault key, reads and authenticates every page, runs the\n"
    "engine's integrity check and reads every row. Prints the number of rows in the\n"
    "password table and of accounts; on any problem prints the first one and exits 1.\n",
    {"VAULT"},
    {},
};

int runCheck(const Parsed& parsed, CommandVault&) {
    vault::VaultCounts counts;
    std::string error;
    // On failure, error holds the first problem found and fail turns it into the exit code.
    if (!vault::checkVault(parsed.positionals[0], counts, error, printedWarnings())) {
        return fail(error);
    }
    // The same countsText as backup, so both commands report counts alike.
    return writeStdout(countsText(counts)) ? kSuccess : fail("cannot write the output");
}

} // namespace qv::tool
