/*
 * Reads the old program's Access file into a LegacyVault. readLegacyVault opens the file with
 * JetFile and goes on to readVault only when it opened as a supported version. readVault checks
 * that both tables exist, reads the master password from the first row of 密码, checks the shape of
 * qvacct and reads its rows in order, stopping at the first value that cannot be read. A last
 * comparison with the table's row count catches a walk that ended early, so a vault is either read
 * whole or not at all.
 */
#include "vault/JetImport.h"

#include "store/Schema.h"
#include "vault/JetPages.h"

#include <algorithm>
#include <string_view>

namespace qv::vault {

namespace {

// Column indexes in the old table, the same as in the vault's account table.
constexpr int kAccountNumber = store::kNumberColumn;
constexpr int kFirstText = store::kSiteColumn;

std::string columnList(const JetTable& table) {
    std::string list;
    for (const JetColumn& column : table.columns()) {
        list += (list.empty() ? "" : ", ") + column.name;
    }
    return list;
}

// The old program's account table: 编号, a whole number, then nine texts with 网站名 first.
bool accountColumnsFit(const JetTable& table) {
    // The table must have exactly the vault's column count, with 编号 a number at its index and 网站名
    // at the first text's index; the other text columns are checked only for kind, not name.
    const std::vector<JetColumn>& columns = table.columns();
    if (columns.size() != store::kAccountColumnCount) {
        return false;
    }
    if (columns[kAccountNumber].name != store::kAccountColumns[kAccountNumber] ||
        columns[kAccountNumber].kind != JetColumn::Kind::Number) {
        return false;
    }
    if (columns[kFirstText].name != store::kAccountColumns[kFirstText]) {
        return false;
    }
    for (unsigned int i = kFirstText; i < store::kAccountColumnCount; ++i) {
        if (columns[i].kind != JetColumn::Kind::Text) {
            return false;
        }
    }
    return true;
}

std::string damagedAt(const std::string& path, const std::string& where) {
    return path + ": " + where + " is damaged; the file cannot be read whole";
}

bool readVault(const std::string& path, JetFile& file, LegacyVault& vault, std::string& error) {
    const auto tables = file.tables();
    if (!tables) {
        error = damagedAt(path, "the list of tables");
        return false;
    }
    // Both tables must exist before either is opened.
    for (const char* name : {store::kAccountTable, store::kMasterTable}) {
        if (std::find(tables->begin(), tables->end(), name) == tables->end()) {
            error = path + ": has no table " + name + "; it is not the old program's vault";
            return false;
        }
    }

    {
        const auto passwords = file.table(store::kMasterTable);
        if (!passwords) {
            error = damagedAt(path, "the definition of table 密码");
            return false;
        }
        const auto masterColumn = passwords->column(store::kMasterColumn);
        if (!masterColumn || passwords->columns()[*masterColumn].kind != JetColumn::Kind::Text) {
            error = path + ": table 密码 has no text column 密码1 (it has " +
                    columnList(*passwords) + "); it is not the old program's vault";
            return false;
        }
        // Only the first row is read; a table with no rows leaves masterPassword empty, which the
        // caller receives as no password.
        if (passwords->next() && !passwords->text(*masterColumn, vault.masterPassword)) {
            error = damagedAt(path, "the master password");
            return false;
        }
        // Checked after reading, since a read can succeed and still leave the table marked
        // damaged.
        if (passwords->damaged()) {
            error = damagedAt(path, "table 密码");
            return false;
        }
    }

    const auto accounts = file.table(store::kAccountTable);
    if (!accounts) {
        error = damagedAt(path, "the definition of table qvacct");
        return false;
    }
    if (!accountColumnsFit(*accounts)) {
        error = path + ": table qvacct has the columns " + columnList(*accounts) +
                "; the old program's has 编号 and nine texts, 网站名 first";
        return false;
    }
    while (accounts->next()) {
        LegacyAccount account;
        // The record is counted from 1 here, since its 编号 could not be read to name it.
        if (!accounts->number(kAccountNumber, account.number)) {
            error =
                damagedAt(path, "the number of record " +
                                    std::to_string(vault.accounts.size() + 1) + " of table qvacct");
            return false;
        }
        for (unsigned int i = kFirstText; i < store::kAccountColumnCount; ++i) {
            // The text columns follow the number, so column i goes into texts[i - kFirstText].
            if (!accounts->text(i, account.texts[i - kFirstText])) {
                error = damagedAt(path, "column " + accounts->columns()[i].name + " of account " +
                                            std::to_string(account.number));
                return false;
            }
        }
        vault.accounts.push_back(std::move(account));
    }
    // A page that cannot be read ends libmdb's walk early, as if the table ended there.
    if (accounts->damaged() || vault.accounts.size() != accounts->rowCount()) {
        error = path + ": table qvacct holds " + std::to_string(accounts->rowCount()) +
                " accounts, but " + std::to_string(vault.accounts.size()) +
                " could be read; the file is damaged (Access's \"compact and repair\" may mend it)";
        return false;
    }
    return true;
}

} // namespace

bool readLegacyVault(const std::string& path, LegacyVault& vault, std::string& error) {
    // The vault is reset first, so a failure never leaves part of a previous read.
    vault = LegacyVault();
    JetFile file;
    switch (file.open(path, error)) {
    case JetFile::Opened::Yes:
        return readVault(path, file, vault, error);
    case JetFile::Opened::Ace:
    case JetFile::Opened::Jet3:
        // These versions are recognised but refused; open's own message is extended with what can
        // be imported.
        error += "; only the old program's Access 2000 (Jet 4) files can be imported";
        return false;
    case JetFile::Opened::OtherVersion:
        error += "; only Access 2000 (Jet 4) files can be imported";
        return false;
    case JetFile::Opened::NotAccess:
    case JetFile::Opened::Damaged:
        // open has already written the error, which is returned unchanged.
        return false;
    }
    // Reached only for a value outside the listed ones.
    return false;
}

} // namespace qv::vault
