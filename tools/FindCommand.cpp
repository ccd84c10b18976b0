// Looking accounts up from a terminal, with exactly the account manager's search.

#include "tools/Commands.h"
#include "vault/Find.h"
#include "vault/Text.h"

#include <vector>

namespace qv::tool {

const Usage kFindUsage{
    "find",
    "VAULT TEXT [--show-password]",
    "list the accounts whose site name contains TEXT",
    "Lists the accounts whose site name contains TEXT, found exactly as the account\n"
    "manager's search finds them (the engine's LIKE: ASCII letters match either case, and\n"
    "% and _ in TEXT are wildcards). One account per line, fields separated by a tab:\n"
    "number, site name, account, address, and the password only with --show-password.\n"
    "Tabs, line breaks, backslashes and other control characters in a field are shown as\n"
    "escapes (\\t, \\n, \\\\, \\xNN), and so are the invisible characters that would change\n"
    "what the terminal shows (U+202E, which turns the rest of a line around, soft hyphens,\n"
    "byte order marks: \\u202e, \\u00ad, \\ufeff). Finding nothing is not an error. Put --\n"
    "before a TEXT that begins with '-'.\n"
    "\n"
    "  --show-password  add the password to each line\n",
    {"VAULT", "TEXT"},
    {{"--show-password", "", false}},
};

std::optional<int> checkFind(const Parsed& parsed) {
    // Runs before the vault is opened, so TEXT that is not UTF-8 is a usage error whatever the
    // vault holds.
    if (!vault::isValidUtf8(parsed.positionals[1])) {
        return badUsage(kFindUsage.command, "TEXT is not valid UTF-8");
    }
    return std::nullopt;
}

// The search opens the vault itself from the path in the first argument, so the dispatcher's
// CommandVault is not used here.
int runFind(const Parsed& parsed, CommandVault&) {
    const bool showPassword = parsed.has("--show-password");
    std::vector<vault::FoundAccount> found;
    std::string error;
    // The search is asked for passwords only when they will be printed.
    if (!vault::findAccounts(parsed.positionals[0], parsed.positionals[1],
                             {.withPasswords = showPassword}, found, error, printedWarnings())) {
        return fail(error);
    }
    std::string lines;
    for (const vault::FoundAccount& account : found) {
        // Every field, the number included, goes through escapeForLine, so tabs and line breaks
        // inside a field cannot split a line or shift its columns. Each account then gives exactly
        // one line of four fields, or five with --show-password.
        lines += escapeForLine(account.number) + '\t' + escapeForLine(account.site) + '\t' +
                 escapeForLine(account.account) + '\t' + escapeForLine(account.address);
        if (showPassword) {
            lines += '\t' + escapeForLine(account.password);
        }
        lines += '\n';
    }
    // When nothing matches, the output is empty and the command still succeeds.
    return writeStdout(lines) ? kSuccess : fail("cannot write the output");
}

} // namespace qv::tool
