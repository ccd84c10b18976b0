// qvault init: a new, empty vault.
#include "tools/Commands.h"
#include "tools/Prompt.h"
#include "vault/Create.h"
#include "vault/Files.h"

namespace qv::tool {

// PATH is the only positional, and --protect has no short form.
const Usage kInitUsage{
    "init",
    "PATH [--protect]",
    "create an empty vault at PATH; never overwrites an existing file",
    "Creates an empty vault (both tables, no rows) at PATH. An existing file is never\n"
    "overwritten.\n"
    "\n"
    "  --protect  make a protected vault: asks for its master password (twice on a terminal,\n"
    "             else the first line of standard input) and keys the file with it\n",
    {"PATH"},
    {{"--protect", "", false}},
};

// Both branches refuse an existing file. The protected one checks before asking for a password.
// The plain one leaves the check to createEmptyVault, as the usage text promises.
int runInit(const Parsed& parsed, CommandVault&) {
    std::string error;
    if (parsed.has("--protect")) {
        // Before the password is asked for: a name that is taken is refused at once.
        if (vault::pathExists(parsed.positionals[0])) {
            return fail(parsed.positionals[0] + " already exists; refusing to overwrite it");
        }
        store::SecretBytes password;
        // readNewPassword rejects an empty, non-UTF-8 or control-character password, and on a
        // terminal one typed differently the second time. Because of the short-circuit, the vault
        // is created only after it succeeds.
        if (!readNewPassword("Master password for the new vault: ", password, error) ||
            !vault::createProtectedVault(parsed.positionals[0], password, error)) {
            return fail(error);
        }
        return kSuccess;
    }
    if (!vault::createEmptyVault(parsed.positionals[0], error)) {
        return fail(error);
    }
    return kSuccess;
}

} // namespace qv::tool
