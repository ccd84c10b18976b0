// qvault export: a vault's accounts as CSV, our own header first.

#include "tools/Commands.h"
#include "vault/Export.h"

namespace qv::tool {

const Usage kExportUsage{
    "export",
    "VAULT [-o FILE] [--bom]",
    "write the accounts of VAULT as CSV, passwords in plain text",
    "Writes every account as CSV (RFC 4180, UTF-8, CRLF line ends) to standard output, or\n"
    "to FILE, which must not exist yet and is created readable by its owner only. The\n"
    "header row names the ten columns; an empty field is an empty (NULL) value. The output\n"
    "holds every password in plain text.\n"
    "\n"
    "  -o, --output FILE  write to FILE instead of standard output\n"
    "  --bom              start with a UTF-8 byte order mark, for spreadsheet programs\n",
    {"VAULT"},
    {{"--output", "-o", true}, {"--bom", "", false}},
};

// Runs before any vault is opened: -o with an empty name is a usage error, while leaving out -o is
// allowed.
std::optional<int> checkExport(const Parsed& parsed) {
    const auto output = parsed.options.find("--output");
    if (output != parsed.options.end() && output->second.empty()) {
        return badUsage(kExportUsage.command, "--output needs a file name");
    }
    return std::nullopt;
}

// The export operations open the vault themselves from the path in the first argument, so the
// dispatcher's CommandVault is not used here.
int runExport(const Parsed& parsed, CommandVault&) {
    const auto output = parsed.options.find("--output");
    const vault::ExportOptions options{.byteOrderMark = parsed.has("--bom")};
    const std::string warning =
        "the export holds every password in plain text; keep it safe and delete it when done";
    std::string error;
    // An output of - means standard output, the same as giving no -o.
    if (output != parsed.options.end() && output->second != "-") {
        if (!vault::exportAccountsToFile(parsed.positionals[0], output->second, options, error,
                                         printedWarnings())) {
            return fail(error);
        }
        // The plain-text warning is printed only after the export has succeeded, on either path.
        warn(warning);
        return kSuccess;
    }
    std::string csv;
    if (!vault::exportAccounts(parsed.positionals[0], options, csv, error, printedWarnings())) {
        return fail(error);
    }
    warn(warning);
    // The whole CSV is built in memory first, and the warning goes out before it is written.
    return writeStdout(csv) ? kSuccess : fail("cannot write the output");
}

} // namespace qv::tool
