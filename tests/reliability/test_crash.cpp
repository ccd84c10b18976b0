// A writer killed at random moments never leaves a vault that is damaged, torn or missing a save
// it had reported: after every SIGKILL the vault opens with its key, the engine's integrity check
// passes, and every record holds all of its old texts or all of its new ones. A sync of two
// copies killed at random moments leaves each copy as it was or merged, never a mixture, and the
// base never ahead of the copies; the next sync finishes the work.
#include "CrashPayload.h"
#include "WholeRecords.h"
#include "store/Keys.h"
#include "store/Protection.h"
#include "store/Schema.h"
#include "store/Sqlite.h"
#include "store/VaultRecordSet.h"
#include "tests/support/SeededRandom.h"
#include "tests/support/ToolRun.h"
#include "tests/support/VaultFixture.h"

#include <sqlite3.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#ifndef QV_CRASH_WRITER
#error "QV_CRASH_WRITER must name the crash writer executable"
#endif
#ifndef QV_QVAULT
#error "QV_QVAULT must name the vault tool"
#endif

using namespace qv;
using reliability::Stamp;

namespace {

constexpr int kKills = 200;
// Each of these derives a key or two from a password, on purpose slow.
constexpr int kPasswordKills = 24;

using reliability::VaultState;

bool readVault(const std::string& path, VaultState& state) {
    std::string problem;
    if (!reliability::readVault(path, state, problem)) {
        qWarning("%s", problem.c_str());
        return false;
    }
    return true;
}

// What a record must hold after the kill: at least the generation last reported saved, with the
// salt it was made with (unknown for a record whose addition is all the writer reported).
struct Expected {
    std::uint64_t generation = 0;
    std::optional<std::uint64_t> salt;
};

// Applies the changes the writer reported as saved, and raises highestId to every record number
// reported added. A line cut short by the kill is ignored: its change may or may not have reached
// the file, which the comparison allows for.
std::map<long long, Expected> applyReports(const VaultState& before, const QByteArray& output,
                                           long long& highestId) {
    std::map<long long, Expected> expected;
    for (const auto& [id, stamp] : before) {
        expected[id] = Expected{stamp.generation, stamp.salt};
    }
    QList<QByteArray> lines = output.split('\n');
    lines.removeLast(); // empty after the last newline, or the line the kill cut short
    for (const QByteArray& line : lines) {
        const QList<QByteArray> words = line.split(' ');
        const long long id = words.value(1).toLongLong();
        if (words[0] == "U" && words.size() == 3) {
            expected[id].generation = words[2].toULongLong();
        } else if (words[0] == "I") {
            expected[id] = Expected{1, std::nullopt};
            highestId = std::max(highestId, id);
        } else if (words[0] == "D") {
            expected.erase(id);
        }
    }
    return expected;
}

// The accounts of a vault file, every text as stored: what a copy holds.
std::string accountsOf(const std::string& path) {
    return test::dumpRows(test::querySql(path, "select * from qvacct order by 编号"));
}

void copyInto(const QString& from, const QString& to) {
    QFile::remove(to);
    QVERIFY(QFile::copy(from, to));
}

} // namespace

class CrashTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void killedWriterLeavesVaultWhole() {
        std::mt19937_64 random = test::seededRandom("QV_CRASH_SEED");

        QTemporaryDir dir;
        const std::string vault = test::makeVault(dir.path().toStdString());
        const std::string journal = vault + "-journal";
        VaultState state;
        {
            store::VaultConnection connection;
            store::VaultRecordSet records;
            QVERIFY(connection.connect(vault, store::kDatabasePassword));
            records.bindConnection(&connection);
            QVERIFY(records.openQuery("select * from qvacct"));
            for (int i = 0; i < 6; ++i) {
                records.addNew();
                for (int k = 1; k <= 9; ++k) {
                    records.writeField(k, reliability::payload(k, Stamp{1, quint64(i)}));
                }
                QVERIFY(records.update());
            }
        }
        QVERIFY(readVault(vault, state));

        long long highestId = state.rbegin()->first;
        int hotJournals = 0;
        for (int kill = 0; kill < kKills; ++kill) {
            QProcess writer;
            writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            writer.start(QStringLiteral(QV_CRASH_WRITER),
                         {QString::fromStdString(vault), QString::number(random())});
            QByteArray output;
            while (!output.contains("ready\n") && writer.waitForReadyRead(30000)) {
                output += writer.readAllStandardOutput();
            }
            QVERIFY2(output.startsWith("ready\n"), "the writer did not start");
            // Let it save for a few milliseconds: long enough to land anywhere in a write.
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 15000));
            ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
            QVERIFY(writer.waitForFinished(30000));
            QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
            output += writer.readAllStandardOutput();

            // A journal left by the kill must not show the texts it protects.
            if (QFile::exists(QString::fromStdString(journal))) {
                ++hotJournals;
                QVERIFY2(test::fileBytes(journal).find(reliability::kPayloadMarker) ==
                             std::string::npos,
                         "the journal holds record text in clear");
            }

            const auto expected = applyReports(state, output.mid(6), highestId);
            VaultState found;
            QVERIFY2(readVault(vault, found), qPrintable(QStringLiteral("kill %1").arg(kill)));

            // Every reported save is there; one more change, cut off before its report, may be
            // there too: an update one generation on, a new record, or a deleted one.
            int unreported = 0;
            for (const auto& [id, stamp] : found) {
                const auto known = expected.find(id);
                if (known == expected.end()) {
                    // Numbers are never reused: a number seen before and not expected now
                    // belongs to a deleted record.
                    QVERIFY2(id > highestId, "a deleted record came back");
                    QVERIFY2(stamp.generation == 1, "an unknown record appeared");
                    ++unreported;
                    continue;
                }
                if (known->second.salt) {
                    QCOMPARE(stamp.salt, *known->second.salt);
                }
                if (stamp.generation != known->second.generation) {
                    QCOMPARE(stamp.generation, known->second.generation + 1);
                    ++unreported;
                }
            }
            for (const auto& [id, stamp] : expected) {
                if (!found.contains(id)) {
                    ++unreported;
                }
            }
            QVERIFY2(
                unreported <= 1,
                qPrintable(
                    QStringLiteral("kill %1: %2 changes unreported").arg(kill).arg(unreported)));
            state = found;
            if (!found.empty()) {
                highestId = std::max(highestId, found.rbegin()->first);
            }
        }
        qInfo("%d of %d kills left a journal to roll back", hotJournals, kKills);
        // Without kills inside writes the run would prove nothing.
        QVERIFY(hotJournals > 0);
    }
    void killedSyncLeavesEachCopyOldOrMerged() {
        std::mt19937_64 random = test::seededRandom("QV_CRASH_SEED");
        constexpr int kSyncKills = 40;
        const QString tool = QStringLiteral(QV_QVAULT);

        // Two copies of one vault, synced once, then changed on both sides: changes, a
        // conflict, additions under one number, deletions.
        QTemporaryDir dir;
        const QString templates = dir.filePath(QStringLiteral("templates"));
        QVERIFY(QDir().mkpath(templates));
        const std::string vault = test::makeVault(templates.toStdString());
        const QString vaultPath = QString::fromStdString(vault);
        const QString otherPath = templates + QStringLiteral("/other.mdb");
        const QString basePath = vaultPath + QStringLiteral(".sync-base");
        {
            std::string sql = "BEGIN; insert into 密码 values ('master');";
            for (int i = 0; i < 1500; ++i) {
                sql += "insert into qvacct (网站名, 账号, 备注) values ('site " +
                       std::to_string(i) + "', 'account " + std::to_string(i) +
                       "', printf('%.400c', 'n'));";
            }
            test::execSql(vault, sql + "COMMIT;");
        }
        copyInto(vaultPath, otherPath);
        const auto sync = [&](const QString& a, const QString& b) {
            QProcess process;
            process.start(tool, {QStringLiteral("sync"), a, b});
            return process.waitForFinished(120000) &&
                   process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        };
        QVERIFY(sync(vaultPath, otherPath));
        test::execSql(vault, "update qvacct set 账号 = 'mine' where 编号 % 7 = 0;"
                             "update qvacct set 网址 = 'mine' where 编号 % 11 = 0;"
                             "delete from qvacct where 编号 % 13 = 0;"
                             "insert into qvacct (网站名) values ('added here');");
        test::execSql(otherPath.toStdString(),
                      "update qvacct set 账号 = 'theirs' where 编号 % 5 = 0;"
                      "delete from qvacct where 编号 % 17 = 0;"
                      "insert into qvacct (网站名) values ('added there');");

        // The whole sync once, for the merged result and its duration.
        const std::string before[] = {accountsOf(vault), accountsOf(otherPath.toStdString()),
                                      accountsOf(basePath.toStdString())};
        const QString work = dir.filePath(QStringLiteral("work"));
        const auto lay = [&] {
            QDir(work).removeRecursively();
            QVERIFY(QDir().mkpath(work));
            for (const QString& file : {vaultPath, otherPath, basePath}) {
                copyInto(file, work + QLatin1Char('/') + QFileInfo(file).fileName());
            }
        };
        const std::string workVault = (work + QStringLiteral("/qv.mdb")).toStdString();
        const std::string workOther = (work + QStringLiteral("/other.mdb")).toStdString();
        const std::string workBase = workVault + ".sync-base";
        lay();
        QElapsedTimer timer;
        timer.start();
        QVERIFY(sync(QString::fromStdString(workVault), QString::fromStdString(workOther)));
        const qint64 duration = timer.elapsed();
        const std::string merged = accountsOf(workVault);
        QCOMPARE(accountsOf(workOther), merged);
        QCOMPARE(accountsOf(workBase), merged);
        QVERIFY(merged != before[0] && merged != before[1]);

        // After a kill each file is whole, and either as it was or merged; the next sync
        // finishes what the killed one began, to exactly the same accounts.
        std::map<std::string, int> outcomes;
        const auto verifyKilled = [&](const QString& when) {
            const std::string now[] = {accountsOf(workVault), accountsOf(workOther),
                                       accountsOf(workBase)};
            bool isMerged[3] = {};
            for (int i = 0; i < 3; ++i) {
                isMerged[i] = now[i] == merged;
                QVERIFY2(isMerged[i] || now[i] == before[i],
                         qPrintable(when +
                                    QStringLiteral(": file %1 is neither old nor merged").arg(i)));
            }
            // The vault is replaced first, the other copy next, the base last.
            QVERIFY2(!isMerged[1] || isMerged[0], "the other copy was replaced before the vault");
            QVERIFY2(!isMerged[2] || (isMerged[0] && isMerged[1]),
                     "the base is ahead of the copies");
            ++outcomes[std::string(isMerged[0] ? "merged" : "old") + "/" +
                       (isMerged[1] ? "merged" : "old") + "/" + (isMerged[2] ? "merged" : "old")];
            QVERIFY2(sync(QString::fromStdString(workVault), QString::fromStdString(workOther)),
                     qPrintable(when + QStringLiteral(": the next sync failed")));
            QCOMPARE(accountsOf(workVault), merged);
            QCOMPARE(accountsOf(workOther), merged);
        };
        for (int kill = 0; kill < kSyncKills; ++kill) {
            lay();
            QProcess process;
            process.start(tool, {QStringLiteral("sync"), QString::fromStdString(workVault),
                                 QString::fromStdString(workOther)});
            QVERIFY(process.waitForStarted(30000));
            // Half the kills anywhere in the run, half near its end, where the files are swapped.
            const qint64 at =
                kill % 2 == 0 ? qint64(random() % quint64(duration + 20))
                              : duration * 8 / 10 + qint64(random() % quint64(duration / 4 + 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(at));
            ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
            QVERIFY(process.waitForFinished(30000));
            verifyKilled(QStringLiteral("kill %1").arg(kill));
            if (QTest::currentTestFailed()) {
                return;
            }
        }

        // And killed exactly at each rename and each fsync it makes (strace's fault injection
        // sends SIGKILL at the Nth call), which is where the files are put in place.
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        QVERIFY2(!strace.isEmpty(), "strace is missing (scripts/install-deps --test installs it)");
        const QProcessEnvironment traced = test::tracedEnvironment();
        for (const char* call : {"rename", "fsync"}) {
            bool finished = false;
            for (int n = 1; n <= 50 && !finished; ++n) {
                lay();
                QProcess process;
                process.setProcessEnvironment(traced);
                process.start(strace,
                              {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
                               QStringLiteral("/dev/null"), QStringLiteral("-e"),
                               QStringLiteral("trace=%1").arg(QLatin1String(call)),
                               QStringLiteral("-e"),
                               QStringLiteral("inject=%1:signal=SIGKILL:when=%2")
                                   .arg(QLatin1String(call))
                                   .arg(n),
                               tool, QStringLiteral("sync"), QString::fromStdString(workVault),
                               QString::fromStdString(workOther)});
                QVERIFY(process.waitForFinished(120000));
                finished = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
                verifyKilled(
                    QStringLiteral("killed at %1 number %2").arg(QLatin1String(call)).arg(n));
                if (QTest::currentTestFailed()) {
                    return;
                }
            }
            QVERIFY2(finished, call);
        }
        for (const auto& [outcome, count] : outcomes) {
            qInfo("vault/other/base %s: %d kills", outcome.c_str(), count);
        }
        // Kills before the swap, between the copies' swaps, and after them.
        for (const char* outcome : {"old/old/old", "merged/old/old", "merged/merged/old"}) {
            QVERIFY2(outcomes[outcome] > 0, outcome);
        }
    }

    // The vault tool killed at random moments while it makes a vault protected, makes it
    // ordinary again or changes its master password: afterwards the vault opens with exactly
    // its old password or exactly its new one, every record whole and unchanged.
    void killedPasswordChangeLeavesOnePassword() {
        std::mt19937_64 random = test::seededRandom("QV_CRASH_SEED");

        QTemporaryDir dir;
        const std::string vault = test::makeVault(dir.path().toStdString());
        std::string master = "pw 0";
        {
            // Some megabytes, so that copying the vault takes a good part of each run.
            store::VaultConnection connection;
            QVERIFY(connection.connect(vault, store::kDatabasePassword));
            sqlite3* db = connection.handle();
            QVERIFY(store::execute(db, "BEGIN"));
            store::StatementPtr insert = store::prepare(db, store::insertAccountStatement());
            QVERIFY(insert);
            for (std::uint64_t salt = 0; salt < 1500; ++salt) {
                std::vector<std::string> texts;
                for (int k = 1; k <= 9; ++k) {
                    texts.push_back(reliability::payload(k, Stamp{1, salt}));
                    sqlite3_bind_text(insert.get(), k, texts.back().c_str(), -1, SQLITE_TRANSIENT);
                }
                QCOMPARE(sqlite3_step(insert.get()), SQLITE_DONE);
                sqlite3_reset(insert.get());
            }
            insert.reset();
            QVERIFY(
                store::execute(db, ("insert into 密码 values ('" + master + "'); COMMIT").c_str()));
        }
        VaultState records;
        QVERIFY(readVault(vault, records));

        int cut = 0;
        int inCopy = 0; // of those, cut off while the new file was being written
        int finished = 0;
        QStringList leftoversBefore;
        for (int kill = 0; kill < kPasswordKills; ++kill) {
            const bool isProtected = store::protectedSaltOf(vault).has_value();
            QString command = isProtected ? QStringLiteral("unprotect") : QStringLiteral("protect");
            std::string next = master;
            QByteArray input = QByteArray::fromStdString(master + "\n");
            if (random() % 2 == 0) {
                command = QStringLiteral("passwd");
                next = "pw " + std::to_string(kill + 1);
                input += QByteArray::fromStdString(next + "\n");
            }
            QProcess tool;
            tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            tool.start(QStringLiteral(QV_QVAULT), {command, QString::fromStdString(vault)});
            QVERIFY(tool.waitForStarted());
            tool.write(input);
            QVERIFY(tool.waitForBytesWritten(30000));
            tool.closeWriteChannel();
            // Every other run is killed at any moment (a key derivation takes about half a
            // second, then the copy and its check), the others while the new file is written
            // or checked: from the moment it appears.
            if (kill % 2 == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000000));
            } else {
                const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (tool.state() == QProcess::Running &&
                       std::chrono::steady_clock::now() < patience &&
                       QDir(dir.path())
                           .entryList({QStringLiteral("qv.mdb.rewrite.qvault-*")}, QDir::Files)
                           .isEmpty()) {
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                    tool.waitForFinished(0);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 300000));
            }
            // A process seen to have ended has no id any more (and kill(0) would hit this one).
            if (const qint64 pid = tool.processId(); pid > 0) {
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            }
            QVERIFY(tool.state() == QProcess::NotRunning || tool.waitForFinished(30000));
            if (tool.exitStatus() == QProcess::CrashExit) {
                ++cut;
            } else {
                QCOMPARE(tool.exitCode(), 0);
                ++finished;
            }
            // A copy the kill left unfinished beside the vault is removed by the next run that
            // gets as far as its own copy; one that finished leaves nothing.
            const QStringList leftovers =
                QDir(dir.path())
                    .entryList({QStringLiteral("qv.mdb.rewrite.qvault-*")}, QDir::Files);
            if (tool.exitStatus() == QProcess::CrashExit && leftovers != leftoversBefore) {
                ++inCopy;
            }
            leftoversBefore = leftovers;
            if (tool.exitStatus() == QProcess::NormalExit) {
                QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(u' ')));
            }

            std::vector<std::string> candidates{master};
            if (next != master) {
                candidates.push_back(next);
            }
            std::string problem;
            QVERIFY2(
                reliability::masterPasswordAmong(vault, candidates, master, problem),
                qPrintable(
                    QStringLiteral("kill %1: %2").arg(kill).arg(QString::fromStdString(problem))));
            // A run that finished made its change.
            if (tool.exitStatus() == QProcess::NormalExit) {
                QCOMPARE(master, next);
                QCOMPARE(store::protectedSaltOf(vault).has_value(),
                         command == QStringLiteral("passwd") ? isProtected : !isProtected);
            }
            VaultState found;
            QVERIFY2(readVault(vault, found), qPrintable(QStringLiteral("kill %1").arg(kill)));
            QVERIFY2(found == records,
                     qPrintable(QStringLiteral("kill %1: the records changed").arg(kill)));
        }
        qInfo("%d of %d runs were cut off (%d while writing the new file), %d finished", cut,
              kPasswordKills, inCopy, finished);
        QVERIFY(inCopy > 0 && finished > 0);
    }
};

QTEST_GUILESS_MAIN(CrashTest)
#include "test_crash.moc"
