// qvault import: accounts into a vault from the CSV of this tool, KeePassXC, Bitwarden or a
// Chromium-family browser, or from the old program's Access file.

#include "tools/Commands.h"
#include "vault/Import.h"
#include "vault/Text.h"

#include <cstdio>

namespace qv::tool {

// Neither option takes a short form: the empty second field is the short name, which the
// completion script in Manual.cpp lists only when it is not empty.
const Usage kImportUsage{
    "import",
    "VAULT FILE [--dry-run] [--show-master-password]",
    "add the accounts of a CSV export or of the old program's Access vault",
    "Adds the accounts of FILE (\"-\" for standard input) to VAULT, all in one transaction:\n"
    "either every row is added or, on any error, none. The source is recognised from the\n"
    "header row: an export of qvault, KeePassXC (keepassxc-cli export --format csv),\n"
    "Bitwarden, or a Chromium-family browser. Their title or name, user name, password, URL\n"
    "and notes go to the site name, account, password, address and note; qvault's own\n"
    "export fills every column (its 编号 is not kept: the vault numbers new accounts).\n"
    "KeePassXC entries in the recycle bin are skipped. Malformed CSV is reported with its\n"
    "line number and nothing is added.\n"
    "\n"
    "FILE may also be the old program's vault, an Access 2000 (Jet 4) database with the\n"
    "tables 密码 and qvacct, recognised by its first bytes whatever its name. Every account of\n"
    "it is added with a new 编号; the report pairs each old number with the new one. Its\n"
    "master password is not taken over.\n"
    "\n"
    "  --dry-run                 list what would be added (site name, account, address) and\n"
    "                            change nothing\n"
    "  --show-master-password    with an Access file: show its master password on stderr\n",
    {"VAULT", "FILE"},
    {{"--dry-run", "", false}, {"--show-master-password", "", false}},
};

namespace {

// Progress lines for a terminal: a CSV file's count so far, an Access file's count of its total.
void printProgress(const vault::Progress& progress) {
    // A set total means an Access file. Lines are printed only for 5000 accounts or more, at each
    // multiple of 1000 and at the last. For a total of 12000 that gives 1000, 2000, …, 12000, and
    // only the last ends the line. The carriage return makes each line write over the one before.
    if (progress.total) {
        const size_t total = *progress.total;
        if (total >= 5000 && (progress.done % 1000 == 0 || progress.done == total)) {
            std::fprintf(stderr, "\rqvault: adding account %zu of %zu%s", progress.done, total,
                         progress.done == total ? "\n" : "");
        }
        // The total case returns here, so the count-so-far lines below never mix with the "of
        // total" lines.
        return;
    }
    // With no total known, a line is printed at each multiple of 5000 accounts still in progress,
    // each one over the last.
    if (!progress.finished && progress.done % 5000 == 0) {
        std::fprintf(stderr, "\rqvault: added %zu accounts so far", progress.done);
    }
    // A closing newline is needed only if a count line can have been printed, which takes at least
    // 5000 accounts. A smaller import leaves stderr as it was.
    if (progress.finished && progress.done >= 5000) {
        std::fprintf(stderr, "\n");
    }
}

// The report of an Access file's import: each old number with what became of it.
std::string accessReport(const vault::ImportResult& result, const std::string& file, bool dryRun) {
    // The file name is escaped for a message, since it comes straight from the command line.
    const std::string source = "the old program's Access file " + escapeForMessage(file);
    std::string report;
    // A dry run lists each account that would be added as one tab-separated line: old number, site
    // name, account and address, each escaped so it stays on its line.
    if (dryRun) {
        for (const vault::ImportedAccount& account : result.accounts) {
            report += std::to_string(account.oldNumber) + '\t' + escapeForLine(account.site) +
                      '\t' + escapeForLine(account.account) + '\t' +
                      escapeForLine(account.address) + '\n';
        }
        return report + "would add " + vault::count(result.added, "account", "accounts") +
               " from " + source +
               " (old number, site name, account, address above); nothing was changed\n";
    }
    // A real import pairs each old number with the number the vault gave it, then the site name.
    // For example, "12 -> 3\tmail" means old account 12 is now account 3.
    for (const vault::ImportedAccount& account : result.accounts) {
        report += std::to_string(account.oldNumber) + " -> " + std::to_string(account.number) +
                  '\t' + escapeForLine(account.site) + '\n';
    }
    return report + "added " + vault::count(result.added, "account", "accounts") + " from " +
           source + " (old number -> new number, site name above)\n";
}

// The report of a CSV import: what a dry run would add, or what was added.
std::string csvReport(const vault::ImportResult& result, bool dryRun) {
    // result.format names the CSV source. The report reads "a <format> export".
    const std::string source = result.format + " export";
    // A clause is added only when rows from the recycle bin were skipped. With none skipped it is
    // empty and adds nothing to either report.
    const std::string skipped = result.skippedDeleted == 0
                                    ? std::string()
                                    : "; skipped " +
                                          vault::count(result.skippedDeleted, "entry", "entries") +
                                          " in KeePassXC's recycle bin";
    if (dryRun) {
        std::string listing;
        for (const vault::ImportedAccount& account : result.accounts) {
            listing += escapeForLine(account.site) + '\t' + escapeForLine(account.account) + '\t' +
                       escapeForLine(account.address) + '\n';
        }
        // The dry-run listing carries no numbers, because a CSV row has no old number that is
        // kept.
        return listing + "would add " + vault::count(result.added, "account", "accounts") +
               " from a " + source + skipped + "; nothing was changed\n";
    }
    return "added " + vault::count(result.added, "account", "accounts") + " from a " + source +
           skipped + "\n";
}

} // namespace

// --show-master-password does something only for an Access file. For any other FILE, recognised by
// its first bytes, it is a usage error. nullopt lets the command go on.
std::optional<int> checkImport(const Parsed& parsed) {
    if (parsed.has("--show-master-password") && !vault::isAccessFile(parsed.positionals[1])) {
        return badUsage(kImportUsage.command, "--show-master-password is for Access files only");
    }
    return std::nullopt;
}

// The import is given VAULT's path (positionals[0]), not the opened CommandVault. FILE is
// positionals[1].
int runImport(const Parsed& parsed, CommandVault&) {
    const std::string& file = parsed.positionals[1];
    const bool dryRun = parsed.has("--dry-run");
    // The masterPassword callback stays empty unless the flag is given, so the old master password
    // is never printed by default.
    vault::ImportOptions options{.dryRun = dryRun, .masterPassword = {}};
    if (parsed.has("--show-master-password")) {
        // The callback gets nullopt when the old vault has no master password, and says so instead
        // of printing an empty value.
        options.masterPassword = [](const std::optional<std::string>& password) {
            const std::string note =
                password ? "the old vault's master password is: " + escapeForLine(*password)
                         : std::string("the old vault holds no master password");
            std::fprintf(stderr, "qvault: note: %s\n", note.c_str());
        };
    }
    // Warnings are always printed. Progress lines are added only when stderr is a terminal,
    // because their carriage returns would clutter a log file.
    vault::Feedback feedback = printedWarnings();
    if (stderrIsTerminal()) {
        feedback.progress = printProgress;
    }
    vault::ImportResult result;
    std::string error;
    // On failure, error holds the one line that is reported. The usage text promises that in that
    // case no row is added.
    if (!vault::importAccounts(parsed.positionals[0], file, options, result, error, feedback)) {
        return fail(error);
    }
    // result.source picks the report. Only an Access import has old numbers to pair with new ones.
    const std::string report = result.source == vault::ImportResult::Source::AccessFile
                                   ? accessReport(result, file, dryRun)
                                   : csvReport(result, dryRun);
    // Output that cannot be written is a failure, even though the import has already been done.
    return writeStdout(report) ? kSuccess : fail("cannot write the output");
}

} // namespace qv::tool
