/*
 * Builds the CSV of a vault's accounts fully in memory. It opens the account table and writes a
 * header of the known columns plus any extra ones. It then walks the select statement row by row
 * and appends one record per row. Every failure after opening empties csv, so a caller never gets
 * partial text. exportAccountsToFile creates the file only once the whole text exists, so a failed
 * export leaves no file.
 */
#include "vault/Export.h"

#include "vault/Csv.h"
#include "vault/Files.h"
#include "vault/ImportFormats.h"
#include "vault/Text.h"
#include "vault/VaultAccess.h"

#include <sqlite3.h>

#include <string_view>
#include <vector>

namespace qv::vault {

bool exportAccounts(const std::string& path, const ExportOptions& options, std::string& csv,
                    std::string& error, const Feedback& feedback) {
    store::VaultConnection vault;
    std::vector<std::string> names;
    std::vector<std::string> extra;
    if (!openAccountTable(path, vault, names, error, &extra, feedback)) {
        return false;
    }
    // Every failure from here on goes through this, so the header already written is thrown away
    // with the rest.
    const auto fail = [&](const std::string& message) {
        error = message;
        csv.clear();
        return false;
    };
    // Columns a vault may have after its ten go out too, under their own names.
    std::vector<std::string_view> header(kExportHeader.begin(), kExportHeader.end());
    header.insert(header.end(), extra.begin(), extra.end());

    // When asked for, the mark comes first and the header record follows it.
    csv = options.byteOrderMark ? kUtf8Bom : std::string_view();
    appendCsvRecord(csv, header);
    // The returned object lives until the function returns, so every read below happens while it
    // is held.
    const auto reading = beginCheckedReading(vault.handle(), path, error);
    if (!reading) {
        return fail(error);
    }
    store::StatementPtr select = selectAccounts(vault.handle(), path, "", error);
    if (!select) {
        return fail(error);
    }
    std::vector<std::string_view> fields(header.size());
    const int columns = static_cast<int>(header.size());
    // fields is filled by header position, so the select must give exactly as many columns as the
    // header; a table read with another count stops the export.
    if (sqlite3_column_count(select.get()) != columns) {
        return fail(path + ": the account table changed while it was read; nothing exported");
    }
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
        for (int i = 0; i < columns; ++i) {
            const int type = sqlite3_column_type(select.get(), i);
            // The text is fetched before its byte count, so the size is that of the text form; a
            // NULL value gives a null pointer and becomes an empty field.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), i));
            const auto size = static_cast<size_t>(sqlite3_column_bytes(select.get(), i));
            const std::string_view value = text ? std::string_view(text, size) : std::string_view();
            // CSV carries text only; a value it cannot carry stops the export rather than being
            // changed on the way out.
            if (type == SQLITE_BLOB || !isValidUtf8(value)) {
                // Column 0 is read as a number to name the account in the message.
                return fail(path + ": account " +
                            std::to_string(sqlite3_column_int64(select.get(), 0)) + ", column " +
                            std::string(header[static_cast<size_t>(i)]) +
                            ": holds binary data, not UTF-8 text; nothing exported");
            }
            // These views point into the statement's current row, which the next step replaces, so
            // the record is appended before stepping again.
            fields[static_cast<size_t>(i)] = value;
        }
        appendCsvRecord(csv, fields);
    }
    // Only SQLITE_DONE means every row was read; any other code ended the loop early.
    if (rc != SQLITE_DONE) {
        return fail(path + ": reading the accounts failed: " + engineMessage(vault.handle()));
    }
    return true;
}

bool exportAccountsToFile(const std::string& path, const std::string& file,
                          const ExportOptions& options, std::string& error,
                          const Feedback& feedback) {
    std::string csv;
    // The file is created only after the export succeeded.
    return exportAccounts(path, options, csv, error, feedback) && writeNewFile(file, csv, error);
}

} // namespace qv::vault
