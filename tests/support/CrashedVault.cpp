#include "tests/support/CrashedVault.h"

#include "tests/support/VaultFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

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

} // namespace qv::test
