// qvault check: every check of a vault's file, its pages and its tables.
#include "tools/Commands.h"
#include "tools/VaultAccess.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace qv::tool {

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

int runCheck(const Parsed&, CommandVault& vault) {
    VaultCounts counts;
    std::string error;
    if (!checkedCounts(vault.handle(), vault.path, counts, error)) {
        return fail(error);
    }
    return writeStdout(countsText(counts)) ? kSuccess : fail("cannot write the output");
}

} // namespace qv::tool
