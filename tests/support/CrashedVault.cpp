#include "tests/support/CrashedVault.h"

#include "tests/support/VaultFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "store/Keys.h"
#include "store/Sqlite.h"

#include <sqlite3.h>

#include <fstream>
#include <stdexcept>

#ifndef QV_HALF_SAVE
#error "QV_HALF_SAVE must name the half_save executable"
#endif

namespace qv::test {

void addNumberedAccounts(const std::string& vault, int count) {
    execSql(vault, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                       std::to_string(count) +
                       ") INSERT INTO qvacct (网站名, 账号, 密码, 备注) SELECT 'site ' || i, "
                       "'user ' || i, 'password ' || i, 'note ' || i FROM n");
}

void leaveHotJournal(const std::string& vault) {
    QProcess save;
    save.start(QStringLiteral(QV_HALF_SAVE), {QString::fromStdString(vault)});
    if (!save.waitForFinished(120000) || save.exitStatus() != QProcess::CrashExit) {
        throw std::runtime_error("the half save was not killed: " +
                                 save.readAllStandardError().toStdString());
    }
    if (QFileInfo(QString::fromStdString(vault + "-journal")).size() == 0) {
        throw std::runtime_error("the half save left no journal beside " + vault);
    }
}

std::string makeDamagedVault(const std::string& dir, int accounts) {
    const std::string vault = makeVault(dir);
    addNumberedAccounts(vault, accounts);
    leaveHotJournal(vault);
    if (!QFile::remove(QString::fromStdString(vault + "-journal"))) {
        throw std::runtime_error("cannot remove the journal beside " + vault);
    }
    // The fault it shows: the engine finds the tree broken only when asked, and a plain read
    // returns part of the table as if that were all.
    const auto found = querySql(vault, "PRAGMA integrity_check");
    const auto counted = querySql(vault, "SELECT count(*) FROM qvacct");
    if ((found.size() == 1 && found[0][0] == "ok") ||
        std::stoi(counted.at(0).at(0).value()) >= accounts) {
        throw std::runtime_error("the vault is whole without its journal: " + vault +
                                 " shows nothing");
    }
    return vault;
}

void loseJournalMidChange(const std::string& path, const std::string& change) {
    std::string midway;
    {
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        const store::SqlitePtr db(raw);
        if (rc != SQLITE_OK || !store::applyKeyForFile(db.get(), path, store::kDatabasePassword)) {
            throw std::runtime_error("cannot open vault " + path);
        }
        // With a cache of a few pages the engine writes changed pages into the file long before
        // the commit, keeping their old contents in the journal.
        const std::string sql = "PRAGMA cache_size = 5; BEGIN; " + change;
        char* message = nullptr;
        if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            const std::string text = message ? message : "unknown engine error";
            sqlite3_free(message);
            throw std::runtime_error("statement failed: " + text + " in: " + change);
        }
        midway = fileBytes(path);
        // Rolled back and closed: the journal is played back and removed.
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file.write(midway.data(), static_cast<std::streamsize>(midway.size())) || !file.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

} // namespace qv::test
