// qvault init: a new, empty vault.
#include "tools/Commands.h"
#include "vault/Create.h"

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
    if (!vault::createEmptyVault(parsed.positionals[0], error)) {
        return fail(error);
    }
    return kSuccess;
}

} // namespace qv::tool
