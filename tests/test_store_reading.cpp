// Reading through a record set: the password table, fields by name and position, values as text,
// moving, the record count and opening before a connection is bound.

#include "store/Statements.h"
#include "tests/support/CrashedVault.h"
#include "tests/support/StoreFixture.h"

using namespace qv::store;
using namespace qv::test;

class StoreReadingTest : public QObject, private StoreFixture {
    Q_OBJECT

private Q_SLOTS:
    void init() { setUpVault(); }
    void cleanup() { tearDownVault(); }

    void passwordTable_data() {
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty table") << QByteArray() << false << QByteArray();
        QTest::newRow("NULL first row")
            << QByteArray("insert into 密码 values (NULL); insert into 密码 values ('second');")
            << true << QByteArray();
        QTest::newRow("stored password")
            << QByteArray("insert into 密码 values ('主密码')") << true << QByteArray("主密码");
    }
    void passwordTable() {
        QFETCH(QByteArray, setup);
        QFETCH(bool, ok);
        QFETCH(QByteArray, text);
        if (!setup.isEmpty()) {
            execSql(path_, setup.toStdString());
        }
        OpenRecords open;
        QVERIFY(openRecords(open, "select * from 密码"));
        auto& [connection, records] = open;
        std::string out = "stale";
        QCOMPARE(records.readField(std::string("密码1"), out), ok);
        QCOMPARE(bytes(out), text);
    }

    void readField_data() {
        QTest::addColumn<int>("where");
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("position");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("text");
        const QString byPosition;
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("position 0 is the number")
            << int(FirstRow) << byPosition << 0.0 << true << QByteArray("1");
        QTest::newRow("position 9 is the third answer")
            << int(FirstRow) << byPosition << 9.0 << true << QByteArray("ans3-1");
        QTest::newRow("position 10")
            << int(FirstRow) << byPosition << 10.0 << false << QByteArray();
        QTest::newRow("position -1")
            << int(FirstRow) << byPosition << -1.0 << false << QByteArray();
        QTest::newRow("3.9 truncates to 3")
            << int(FirstRow) << byPosition << 3.9 << true << QByteArray("note1");
        QTest::newRow("-0.5 truncates to 0")
            << int(FirstRow) << byPosition << -0.5 << true << QByteArray("1");
        QTest::newRow("NaN") << int(FirstRow) << byPosition << nan << false << QByteArray();
        QTest::newRow("beyond int") << int(FirstRow) << byPosition << 1e12 << false << QByteArray();
        QTest::newRow("by name") << int(FirstRow) << QStringLiteral("网站名") << 0.0 << true
                                 << QByteArray("site1");
        QTest::newRow("unknown name")
            << int(FirstRow) << QStringLiteral("无此列") << 0.0 << false << QByteArray();
        QTest::newRow("after the end")
            << int(PastEnd) << byPosition << 1.0 << false << QByteArray();
        QTest::newRow("after moveTo(recordCount)")
            << int(AfterMoveToCount) << byPosition << 1.0 << false << QByteArray();
        QTest::newRow("after moveTo(-1)")
            << int(BeforeFirst) << byPosition << 1.0 << false << QByteArray();
        QTest::newRow("closed") << int(Closed) << byPosition << 1.0 << false << QByteArray();
        QTest::newRow("never opened")
            << int(NeverOpened) << byPosition << 1.0 << false << QByteArray();
        QTest::newRow("failed open")
            << int(FailedOpen) << byPosition << 1.0 << false << QByteArray();
        QTest::newRow("deleted row")
            << int(DeletedRow) << byPosition << 1.0 << false << QByteArray();
    }
    void readField() {
        QFETCH(int, where);
        QFETCH(QString, name);
        QFETCH(double, position);
        QFETCH(bool, ok);
        QFETCH(QByteArray, text);
        OpenRecords open;
        QVERIFY(openSeededAt(open, Where(where), kAllAccounts));
        auto& [connection, records] = open;
        std::string out = "stale";
        QCOMPARE(records.readField(makeColumn(name, position), out), ok);
        QCOMPARE(bytes(out), text);
    }

    void valueToText_data() {
        QTest::addColumn<QByteArray>("literal");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("NULL") << QByteArray("NULL") << QByteArray();
        QTest::newRow("empty text") << QByteArray("''") << QByteArray();
        QTest::newRow("integer") << QByteArray("42") << QByteArray("42");
        QTest::newRow("smallest integer")
            << QByteArray("-9223372036854775807 - 1") << QByteArray("-9223372036854775808");
        QTest::newRow("real") << QByteArray("1.5") << QByteArray("1.50000000");
        QTest::newRow("negative real") << QByteArray("-0.125") << QByteArray("-0.12500000");
        QTest::newRow("large real")
            << QByteArray("1e20") << QByteArray("100000000000000000000.00000000");
        QTest::newRow("text") << QByteArray("'文本'") << QByteArray("文本");
        QTest::newRow("blob") << QByteArray("x'00ff'") << QByteArray("[BLOB]");
        QTest::newRow("empty blob") << QByteArray("zeroblob(0)") << QByteArray("[BLOB]");
    }
    void valueToText() {
        QFETCH(QByteArray, literal);
        QFETCH(QByteArray, text);
        execSql(path_, "create table kinds (v); insert into kinds values (" +
                           literal.toStdString() + ");");
        OpenRecords open;
        QVERIFY(openRecords(open, "select * from kinds"));
        auto& [connection, records] = open;
        std::string out = "stale";
        QVERIFY(records.readField(0.0, out));
        QCOMPARE(bytes(out), text);
        // Only NULL is NULL, though the empty text reads the same; a pending change counts.
        QCOMPARE(records.isNull(0.0), literal == "NULL");
        QVERIFY(records.writeField(0.0, ""));
        QVERIFY(records.isNull(0.0));
        QVERIFY(records.writeField(0.0, "x"));
        QVERIFY(!records.isNull(0.0));
        QVERIFY(!records.isNull(1.0));
    }

    // A change of every account cut off by a crash, and the journal that would undo it lost:
    // every page passes its check, yet the engine reads part of the accounts without an error.
    // Read whole in one go (a small table) or in two halves (a large one), or searched, the
    // table is refused as damaged; the connection then neither reads nor writes that vault,
    // not even its sound password table, and the file stays as it was.
    void brokenTreeIsRefused_data() {
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("noteSize");
        QTest::addColumn<QString>("changed");
        QTest::newRow("read in one go") << 40 << 1024 << QString();
        QTest::newRow("read in two halves") << 30000 << 40 << QStringLiteral(" where 编号 > 20000");
        // As the damage was first met: a save killed in another process, its journal removed.
        QTest::newRow("a killed save's journal removed") << 3000 << 0 << QString();
    }
    void brokenTreeIsRefused() {
        QFETCH(int, records);
        QFETCH(int, noteSize);
        QFETCH(QString, changed);
        if (noteSize == 0) {
            QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("killed")));
            path_ = makeDamagedVault(inDir("killed"), records);
        } else {
            execSql(path_, "with recursive n(i) as (select 1 union all select i + 1 from n where"
                           " i < " +
                               std::to_string(records) +
                               ") insert into qvacct (网站名, 备注) select 'site' || i,"
                               " printf('%." +
                               std::to_string(noteSize) + "c', 'a') from n;");
            loseJournalMidChange(path_,
                                 "update qvacct set 备注 = 备注 || 备注" + changed.toStdString());
        }
        const Rows counted = querySql(path_, "select count(*) from qvacct");
        QVERIFY2(std::stoi(counted.at(0).at(0).value_or("")) < records, "the fixture reads whole");
        QVERIFY(querySql(path_, "PRAGMA integrity_check") != Rows{{"ok"}});
        const std::string before = fileBytes(path_);

        // A search on a connection of its own.
        OpenRecords searched;
        QVERIFY(openRecords(searched));
        QVERIFY(!searched.records.openQuery(searchStatement("site")));
        QCOMPARE(searched.records.recordCount(), -1);

        OpenRecords open;
        QVERIFY(openRecords(open, "select * from 密码"));
        VaultRecordSet list;
        QVERIFY(list.bindConnection(&open.connection));
        QVERIFY(!list.openQuery(kAllAccounts));
        QCOMPARE(list.recordCount(), -1);
        // The password table was read before, and is sound: it is written no more all the same.
        QVERIFY(open.records.addNew());
        QVERIFY(open.records.writeField("密码1", "new"));
        QVERIFY(!open.records.update());
        QCOMPARE(open.records.lastFault(), ChangeFault::Engine);
        QVERIFY(!open.records.openQuery("select * from 密码"));

        QCOMPARE(reports_.size(), size_t(3));
        for (const std::string& report : reports_) {
            QVERIFY2(report.starts_with("database disk image is malformed"), report.c_str());
        }
        QCOMPARE(open.records.lastError(), reports_.back());
        QVERIFY(fileBytes(path_) == before);
    }

    void moves_data() {
        QTest::addColumn<QString>("moves"); // N = moveNext, Tn = moveTo(n)
        QTest::addColumn<bool>("lastResult");
        QTest::addColumn<QByteArray>("number"); // empty: no current row
        QTest::newRow("open stands on the first row") << QString() << true << QByteArray("1");
        QTest::newRow("moveTo(0) from the end")
            << QStringLiteral("N N N T0") << true << QByteArray("1");
        QTest::newRow("moveTo(0) from no current row")
            << QStringLiteral("T3 T0") << true << QByteArray("1");
        QTest::newRow("moveTo(last)") << QStringLiteral("T2") << true << QByteArray("3");
        QTest::newRow("moveTo(recordCount)") << QStringLiteral("T3") << false << QByteArray();
        QTest::newRow("moveTo(-1)") << QStringLiteral("T-1") << false << QByteArray();
        QTest::newRow("moveNext off the last row")
            << QStringLiteral("T2 N") << true << QByteArray();
        QTest::newRow("moveNext at the end") << QStringLiteral("T2 N N") << false << QByteArray();
        QTest::newRow("moveNext twice") << QStringLiteral("N N") << true << QByteArray("3");
    }
    void moves() {
        QFETCH(QString, moves);
        QFETCH(bool, lastResult);
        QFETCH(QByteArray, number);
        seed();
        OpenRecords open;
        QVERIFY(openRecords(open, kAllAccounts));
        auto& [connection, records] = open;
        bool result = true;
        for (const QString& move : moves.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            result = move == QStringLiteral("N") ? records.moveNext()
                                                 : records.moveTo(move.mid(1).toInt());
        }
        QCOMPARE(result, lastResult);
        std::string out = "stale";
        QCOMPARE(records.readField(0.0, out), !number.isEmpty());
        QCOMPARE(bytes(out), number);
    }

    void recordCountFollowsTheOpenResult() {
        seed();
        VaultConnection connection;
        QVERIFY(connectVault(connection));
        VaultRecordSet records;
        QCOMPARE(records.recordCount(), -1);
        QVERIFY(records.bindConnection(&connection));
        QCOMPARE(records.recordCount(), -1);
        QVERIFY(records.openQuery(kAllAccounts));
        QCOMPARE(records.recordCount(), 3);
        QCOMPARE(records.fieldCount(), 10);

        // The result was fetched at open: rows added elsewhere appear only after reopening.
        execSql(path_, "insert into qvacct (网站名) values ('later')");
        QCOMPARE(records.recordCount(), 3);
        QVERIFY(records.openQuery(kAllAccounts));
        QCOMPARE(records.recordCount(), 4);

        // An empty result stands at its end.
        QVERIFY(records.openQuery("select * from 密码"));
        QCOMPARE(records.recordCount(), 0);
        QVERIFY(!records.moveNext());
        QVERIFY(!records.moveTo(0));

        records.close();
        QCOMPARE(records.recordCount(), -1);
        QVERIFY(records.openQuery(kAllAccounts));
        QVERIFY(!records.openQuery("select * from qvacct where 编号="));
        QCOMPARE(records.recordCount(), -1);
        QVERIFY(!records.isOpen());
    }

    // A large whole table is read in two parts at once; what comes back must be exactly what one
    // plain read of the table gives: every row once, in order, with its values, whatever the
    // rowids look like, with the connection's own pending change seen, and from the file the
    // connection has open even after another file took its name.
    void largeTableReadsAsOne() {
        execSql(path_, "with recursive n(x) as (select 1 union all select x + 1 from n where "
                       "x < 60000) insert into qvacct (编号, 网站名, 账号, 备注, 网址, 密码) "
                       "select x, '站点' || x, case x % 7 when 0 then null when 1 then x else "
                       "'acc' || x end, case x % 5 when 0 then printf('%.300c', 'x') else "
                       "'' end, x * 0.5, x % 3 from n;"
                       "delete from qvacct where 编号 between 5000 and 15000;");
        const auto dump = [](VaultRecordSet& records) {
            QByteArray out = QByteArray::number(records.recordCount()) + " rows\n";
            for (int row = 0; records.moveTo(row); ++row) {
                for (int c = 0; c < records.fieldCount(); ++c) {
                    std::string text;
                    records.readField(c, text);
                    out += QByteArray::fromStdString(text) + '|';
                }
                out += '\n';
            }
            return out;
        };
        OpenRecords whole;
        OpenRecords plain;
        QVERIFY(openRecords(whole, "select * from qvacct"));
        // A condition makes it a statement of its own, read the one plain way.
        QVERIFY(openRecords(plain, "select * from qvacct where 编号 = 编号"));
        const QByteArray expected = dump(plain.records);
        QVERIFY(expected.startsWith("49999 rows\n"));
        QCOMPARE(dump(whole.records), expected);

        // This connection's own change, not yet committed, is part of what it reads.
        sqlite3* handle = whole.connection.handle();
        QCOMPARE(sqlite3_exec(handle,
                              "begin; update qvacct set 账号 = 'pending' where 编号 = 60000;",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        QVERIFY(whole.records.openQuery("select * from qvacct where 编号 >= 0"));
        QVERIFY(whole.records.openQuery("select * from qvacct"));
        QVERIFY(dump(whole.records).contains("\n60000|站点60000|pending|"));
        QCOMPARE(sqlite3_exec(handle, "rollback", nullptr, nullptr, nullptr), SQLITE_OK);

        // Another vault now under the name: the open connection still reads its own file.
        QVERIFY(QFile::rename(QString::fromStdString(path_),
                              QString::fromStdString(inDir("moved.mdb"))));
        QCOMPARE(makeVault(dir_->path().toStdString()), path_);
        execSql(path_, "insert into qvacct (网站名) values ('another vault');");
        QVERIFY(whole.records.openQuery("select * from qvacct where 编号 >= 0"));
        QVERIFY(whole.records.openQuery("select * from qvacct"));
        QCOMPARE(dump(whole.records), expected);
    }

    void openQueryBeforeBind() {
        VaultRecordSet records;
        QVERIFY(!records.openQuery(kAllAccounts));
        QVERIFY(reports_.empty());
        QCOMPARE(records.recordCount(), -1);
        QVERIFY(!records.bindConnection(nullptr));
        QVERIFY(!records.openQuery(kAllAccounts));
        QVERIFY(reports_.empty());
    }
};

QTEST_GUILESS_MAIN(StoreReadingTest)

#include "test_store_reading.moc"
