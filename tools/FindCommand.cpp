// Looking accounts up from a terminal, with exactly the account manager's search.

#include "tools/Commands.h"
#include "tools/VaultAccess.h"

#include "store/Statements.h"

#include <sqlite3.h>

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
    "escapes (\\t, \\n, \\\\, \\xNN). Finding nothing is not an error. Put -- before a TEXT\n"
    "that begins with '-'.\n"
    "\n"
    "  --show-password  add the password to each line\n",
    {"VAULT", "TEXT"},
    {{"--show-password", "", false}},
};

std::optional<int> checkFind(const Parsed& parsed) {
    if (!isValidUtf8(parsed.positionals[1])) {
        return badUsage(kFindUsage.command, "TEXT is not valid UTF-8");
    }
    return std::nullopt;
}

int runFind(const Parsed& parsed, CommandVault& vault) {
    const std::string& path = vault.path;
    const std::string& text = parsed.positionals[1];
    const bool showPassword = parsed.has("--show-password");
    std::string error;
    const VaultReading reading(vault.handle(), path);
    if (reading.failed()) {
        return fail(reading.failure());
    }
    // The window's statement, sent as is, so the engine matches exactly as for the window. It
    // runs on the connection itself: walking a record set costs time per row in proportion to
    // its size.
    store::StatementPtr search = prepare(vault.handle(), store::searchStatement(text), error);
    if (!search) {
        return fail(path + ": the search failed: " + error);
    }
    if (sqlite3_column_count(search.get()) < store::kAccountColumnCount) {
        return fail(path + ": not a vault: its account table has too few columns");
    }
    // Positions as the account manager reads them: 编号, site name, account, address, password.
    std::vector<int> columns = {0, 1, 2, 4};
    if (showPassword) {
        columns.push_back(5);
    }
    std::string lines;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(search.get())) == SQLITE_ROW) {
        for (size_t i = 0; i < columns.size(); ++i) {
            // NULL reads as the empty text, as in the window.
            const auto* value = sqlite3_column_text(search.get(), columns[i]);
            const auto size = static_cast<size_t>(sqlite3_column_bytes(search.get(), columns[i]));
            lines += i == 0 ? "" : "\t";
            lines +=
                escapeForLine(value ? std::string_view(reinterpret_cast<const char*>(value), size)
                                    : std::string_view());
        }
        lines += '\n';
    }
    if (rc != SQLITE_DONE) {
        return fail(path + ": the search failed: " + engineMessage(vault.handle()));
    }
    return writeStdout(lines) ? kSuccess : fail("cannot write the output");
}

} // namespace qv::tool
