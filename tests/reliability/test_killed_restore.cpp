// qvault restore killed at each of its renames, links, unlinks and syncs in turn (strace's fault
// injection sends SIGKILL at the Nth call), with a hot journal left by a killed save beside the
// old vault. After every kill the vault's name leads to a whole vault holding exactly the old
// accounts or exactly the restored ones; so does every old vault that restore kept aside, and so
// do both after a second restore run to completion.
#include "tests/support/CrashedVault.h"
#include "tests/support/ToolTest.h"
#include "tests/support/VaultFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <map>

#ifndef QV_QVAULT_PATH
#error "QV_QVAULT_PATH must name the qvault executable"
#endif

namespace {

// Every call that changes a name or makes a change durable, by each name the C library may use
// for it, with the kind of call it is.
struct SystemCall {
    const char* kind;
    const char* name;
};
constexpr SystemCall kSystemCalls[] = {
    {"rename", "rename"},   {"rename", "renameat"}, {"rename", "renameat2"},
    {"link", "link"},       {"link", "linkat"},     {"unlink", "unlink"},
    {"unlink", "unlinkat"}, {"sync", "fsync"},      {"sync", "fdatasync"},
};
// More calls of one kind than any restore makes: the loop stops at the first run that ends.
constexpr int kMostCalls = 100;

} // namespace

class KilledRestoreTest : public qv::test::ToolTest {
    Q_OBJECT

public:
    KilledRestoreTest() : ToolTest(QStringLiteral(QV_QVAULT_PATH)) {}

private:
    std::string oldAccounts_;
    std::string newAccounts_;

    static std::string accountsOf(const QString& vault) {
        return qv::test::dumpRows(qv::test::querySql(
            vault.toStdString(), "select 编号, 网站名, 账号, 备注 from qvacct order by 编号"));
    }

    // The vault passes check and holds the old or the restored accounts.
    void verifyWhole(const QString& vault, const QString& when) {
        const qv::test::ToolRun check = qvault({QStringLiteral("check"), vault});
        QVERIFY2(check.exitCode == 0,
                 qPrintable(when + QStringLiteral(": ") + vault + QStringLiteral(": ") +
                            QString::fromUtf8(check.err)));
        const std::string accounts = accountsOf(vault);
        QVERIFY2(accounts == oldAccounts_ || accounts == newAccounts_,
                 qPrintable(when + QStringLiteral(": ") + vault +
                            QStringLiteral(" holds neither the old nor the restored accounts")));
    }

    // VAULT and every old vault kept aside beside it are whole.
    void verifyEveryVault(const QString& dir, const QString& when) {
        verifyWhole(dir + QStringLiteral("/qv.mdb"), when);
        const QStringList kept =
            QDir(dir).entryList({QStringLiteral("qv.mdb.before-restore-*")}, QDir::Files);
        for (const QString& name : kept) {
            if (!name.endsWith(QStringLiteral("-journal"))) {
                verifyWhole(dir + QLatin1Char('/') + name, when);
            }
        }
    }

private Q_SLOTS:
    void everyKillLeavesAWholeVault() {
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        QVERIFY2(!strace.isEmpty(), "strace is missing (scripts/install-deps --test installs it)");

        // The backup holds the restored accounts; the vault, changed since, the old ones, and a
        // save of it was cut off by a kill.
        qv::test::addNumberedAccounts(vault_, 3000);
        const QString backup = inDir(QStringLiteral("backup.mdb"));
        QCOMPARE(qvault({QStringLiteral("backup"), vault(), backup}).exitCode, 0);
        qv::test::execSql(vault_, "DELETE FROM qvacct WHERE 编号 % 7 = 0;"
                                  "UPDATE qvacct SET 账号 = 'changed' WHERE 编号 % 5 = 0");
        oldAccounts_ = accountsOf(vault());
        newAccounts_ = accountsOf(backup);
        qv::test::leaveHotJournal(vault_);

        std::map<QString, int> kills;
        for (const SystemCall& call : kSystemCalls) {
            const QString name = QString::fromLatin1(call.name);
            bool finished = false;
            for (int n = 1; n <= kMostCalls && !finished; ++n) {
                const QString when = QStringLiteral("killed at %1 number %2").arg(name).arg(n);
                const QString dir = inDir(QStringLiteral("%1-%2").arg(name).arg(n));
                QVERIFY(QDir().mkpath(dir));
                for (const QString& file :
                     {QStringLiteral("qv.mdb"), QStringLiteral("qv.mdb-journal"),
                      QStringLiteral("backup.mdb")}) {
                    QVERIFY(QFile::copy(inDir(file), dir + QLatin1Char('/') + file));
                }
                QProcess restore;
                restore.start(
                    strace, {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
                             QStringLiteral("/dev/null"), QStringLiteral("-e"),
                             QStringLiteral("trace=") + name, QStringLiteral("-e"),
                             QStringLiteral("inject=%1:signal=SIGKILL:when=%2").arg(name).arg(n),
                             QStringLiteral(QV_QVAULT_PATH), QStringLiteral("restore"),
                             dir + QStringLiteral("/backup.mdb"), dir + QStringLiteral("/qv.mdb")});
                QVERIFY(restore.waitForFinished(120000));
                finished = restore.exitStatus() == QProcess::NormalExit && restore.exitCode() == 0;
                if (!finished) {
                    // strace ends as its child did: killed, never a refusal.
                    QVERIFY2(restore.exitStatus() == QProcess::CrashExit ||
                                 restore.exitCode() == 128 + SIGKILL,
                             qPrintable(when + QStringLiteral(": ") +
                                        QString::fromUtf8(restore.readAllStandardError())));
                    ++kills[QString::fromLatin1(call.kind)];
                }
                verifyEveryVault(dir, when);
                if (QTest::currentTestFailed()) {
                    return;
                }

                // Run to the end, restore puts the backup in place and keeps whole old vaults.
                const qv::test::ToolRun again =
                    qvault({QStringLiteral("restore"), dir + QStringLiteral("/backup.mdb"),
                            dir + QStringLiteral("/qv.mdb")});
                QVERIFY2(again.exitCode == 0,
                         qPrintable(when + QStringLiteral(", then restored: ") +
                                    QString::fromUtf8(again.err)));
                QCOMPARE(accountsOf(dir + QStringLiteral("/qv.mdb")), newAccounts_);
                verifyEveryVault(dir, when + QStringLiteral(", then restored"));
                if (QTest::currentTestFailed()) {
                    return;
                }
                QDir(dir).removeRecursively();
            }
            QVERIFY2(finished, qPrintable(name + QStringLiteral(": restore never finished")));
        }
        for (const auto& [kind, count] : kills) {
            qInfo("%d kills at a %s", count, qPrintable(kind));
        }
        // The calls that move the vault and settle its journal were all reached.
        for (const char* kind : {"rename", "link", "unlink", "sync"}) {
            QVERIFY2(kills[QString::fromLatin1(kind)] > 0, kind);
        }
    }
};

QTEST_GUILESS_MAIN(KilledRestoreTest)
#include "test_killed_restore.moc"
