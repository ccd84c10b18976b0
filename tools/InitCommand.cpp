// qvault init: a new, empty vault.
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

const Usage kInitUsage{
    "init",
    "PATH",
    "create an empty vault at PATH; never overwrites an existing file",
    "Creates an empty vault (both tables, no rows) at PATH. An existing file is never\n"
    "overwritten.\n",
    {"PATH"},
    {},
};

int runInit(const Parsed& parsed, CommandVault&) {
    std::string error;
    if (!store::createVault(parsed.positionals[0], store::kDatabasePassword, error)) {
        return fail(error);
    }
    return kSuccess;
}

} // namespace qv::tool
