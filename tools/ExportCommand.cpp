// qvault export: a vault's accounts as CSV, our own header first.

#include "tools/Commands.h"
#include "tools/Csv.h"
#include "tools/ImportFormats.h"
#include "tools/JetImport.h"
#include "tools/VaultAccess.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>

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

std::optional<int> checkExport(const Parsed& parsed) {
    const auto output = parsed.options.find("--output");
    if (output != parsed.options.end() && output->second.empty()) {
        return badUsage(kExportUsage.command, "--output needs a file name");
    }
    return std::nullopt;
}

int runExport(const Parsed& parsed, CommandVault& vault) {
    const std::string& path = vault.path;
    const auto output = parsed.options.find("--output");
    const std::vector<std::string>& extra = vault.extra;
    std::string error;
    // Columns a vault may have after its ten go out too, under their own names.
    std::vector<std::string_view> header(kExportHeader.begin(), kExportHeader.end());
    header.insert(header.end(), extra.begin(), extra.end());

    // The whole file is made first, so a problem in any row leaves no partial export behind.
    std::string csv(parsed.has("--bom") ? kUtf8Bom : std::string_view());
    appendCsvRecord(csv, header);
    {
        const VaultReading reading(vault.handle(), path);
        if (reading.failed()) {
            return fail(reading.failure());
        }
        store::StatementPtr select = selectAccounts(vault.handle(), path, "", error);
        if (!select) {
            return fail(error);
        }
        std::vector<std::string_view> fields(header.size());
        const int columns = static_cast<int>(header.size());
        if (sqlite3_column_count(select.get()) != columns) {
            return fail(path + ": the account table changed while it was read; nothing exported");
        }
        int rc = SQLITE_OK;
        while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
            for (int i = 0; i < columns; ++i) {
                const int type = sqlite3_column_type(select.get(), i);
                const auto* text =
                    reinterpret_cast<const char*>(sqlite3_column_text(select.get(), i));
                const auto size = static_cast<size_t>(sqlite3_column_bytes(select.get(), i));
                const std::string_view value =
                    text ? std::string_view(text, size) : std::string_view();
                // CSV carries text only; a value it cannot carry stops the export rather than
                // being changed on the way out.
                if (type == SQLITE_BLOB || !isValidUtf8(value)) {
                    return fail(path + ": account " +
                                std::to_string(sqlite3_column_int64(select.get(), 0)) +
                                ", column " + std::string(header[static_cast<size_t>(i)]) +
                                ": holds binary data, not UTF-8 text; nothing exported");
                }
                fields[static_cast<size_t>(i)] = value;
            }
            appendCsvRecord(csv, fields);
        }
        if (rc != SQLITE_DONE) {
            return fail(path + ": reading the accounts failed: " + engineMessage(vault.handle()));
        }
    }
    vault.connection.disconnect();

    const std::string warning =
        "the export holds every password in plain text; keep it safe and delete it when done";
    if (output != parsed.options.end() && output->second != "-") {
        if (!writeNewFile(output->second, csv, error)) {
            return fail(error);
        }
        warn(warning);
        return kSuccess;
    }
    warn(warning);
    return writeStdout(csv) ? kSuccess : fail("cannot write the output");
}

} // namespace qv::tool
