// Writing through a record set: refused writes, edits written back with optimistic locking,
// new rows and their numbers, changes made elsewhere, and deletes.

#include "tests/support/StoreFixture.h"

using namespace qv::store;
using namespace qv::test;

// Qt Test suite for writing through a VaultRecordSet, each data-driven slot running once per row
// of its _data table, with init and cleanup setting up and tearing down the vault around every
// test function. writeField only stages a value on the current or added row, and update writes it
// to the file. update succeeds only if the row still matches what the set read, and a failed
// update drops the staged change. addNew stages a new row that update inserts and numbers.
// deleteCurrent removes a row at once, but only as it was read. Results are checked by querying
// path_ directly and comparing dumps with snapshots taken before the action.
class StoreWritingTest : public QObject, private StoreFixture {
    Q_OBJECT

private Q_SLOTS:
    void init() { setUpVault(); }
    void cleanup() { tearDownVault(); }

    // Cases where writeField must be refused: the 编号 column by name or by position 0, an unknown
    // name, position 10 beyond the ten fields, a set with no usable current row, a closed set or a
    // failed open, and a result that is a column list rather than select *.
    void writeFieldRefused_data() {
        QTest::addColumn<int>("where");
        QTest::addColumn<QByteArray>("statement");
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("position");
        const QByteArray all(kAllAccounts);
        // A null name marks the rows that write by position instead of by column name.
        const QString byPosition;
        QTest::newRow("编号 by name") << int(FirstRow) << all << QStringLiteral("编号") << 0.0;
        QTest::newRow("编号 by position") << int(FirstRow) << all << byPosition << 0.0;
        QTest::newRow("unknown name") << int(FirstRow) << all << QStringLiteral("无此列") << 0.0;
        QTest::newRow("position 10") << int(FirstRow) << all << byPosition << 10.0;
        QTest::newRow("after the end") << int(PastEnd) << all << byPosition << 1.0;
        QTest::newRow("no current row") << int(AfterMoveToCount) << all << byPosition << 1.0;
        QTest::newRow("deleted row") << int(DeletedRow) << all << byPosition << 1.0;
        QTest::newRow("closed") << int(Closed) << all << byPosition << 1.0;
        QTest::newRow("failed open") << int(FailedOpen) << all << byPosition << 1.0;
        // Position 1 is writable after select * but must be refused here, where the result is only
        // a list of columns.
        QTest::newRow("result of a column list")
            << int(FirstRow) << QByteArray("select 编号, 网站名 from qvacct") << byPosition << 1.0;
    }
    void writeFieldRefused() {
        QFETCH(int, where);
        QFETCH(QString, name);
        QFETCH(double, position);
        OpenRecords open;
        QVERIFY(openSeededAtRow(open));
        auto& [connection, records] = open;
        const Rows before = accounts();
        QVERIFY(!records.writeField(makeColumn(name, position), "changed"));
        // update is called anyway, and its result ignored, to show the refused write left nothing
        // pending to reach the file.
        records.update();
        QCOMPARE(dump(accounts()), dump(before));
        // On the first row the set must still read site1, so the refused write left no pending
        // value behind.
        if (where == FirstRow) {
            QCOMPARE(bytes(read(records, 1.0)), QByteArray("site1"));
        }
    }

    void editRowWritesBackOnUpdate() {
        seed();
        OpenRecords open;
        QVERIFY(openRecords(open, "select * from qvacct where 编号=2"));
        auto& [connection, records] = open;
        // Later checks show the result: 网站名 of row 2 is NULL in the file, and readField returns
        // true with an empty out.
        QVERIFY(records.writeField(1.0, "")); // an empty text stores NULL
        QVERIFY(records.writeField(2.0, "新账号"));
        QVERIFY(!records.writeField(std::string("编号"), "9"));
        // 密保3 is the last of the ten fields, read back below at position 9.
        QVERIFY(records.writeField(std::string("密保3"), "答案"));
        // Nothing reaches the file before update; the set shows its own pending values.
        QCOMPARE(dump(querySql(path_, "select 网站名 from qvacct where 编号=2")),
                 QByteArray("o'b site|\n"));
        // Before update the set already shows its pending value while the file still holds the old
        // one.
        QCOMPARE(bytes(read(records, 2.0)), QByteArray("新账号"));
        QVERIFY(records.update());

        // Only row 2 changes: a NULL 网站名, the new account and 答案 in 密保3. Rows 1 and 3 stay as
        // seeded.
        Rows expected = {
            {"1", "site1", "acct1", "note1", "url1", "pw1", "mail1", "ans1-1", "ans2-1", "ans3-1"},
            {"2", std::nullopt, "新账号", "note2", "url2", "pw2", "mail2", "ans1-2", "ans2-2",
             "答案"},
            {"3", "网站三", "acct3", "note3", "url3", "pw3", "mail3", "ans1-3", "ans2-3", "ans3-3"},
        };
        QCOMPARE(dump(accounts()), dump(expected));
        // Starting from stale shows that reading a NULL field succeeds and clears out.
        std::string out = "stale";
        QVERIFY(records.readField(1.0, out));
        QCOMPARE(bytes(out), QByteArray());
        QCOMPARE(bytes(read(records, 9.0)), QByteArray("答案"));

        // The saved row is the new base: a second edit of it is not a conflict.
        QVERIFY(records.writeField(3.0, "again"));
        QVERIFY(records.update());
        QCOMPARE(dump(querySql(path_, "select 备注 from qvacct where 编号=2")),
                 QByteArray("again|\n"));
    }

    // Per row: an optional setup statement, writes as position=text, and the 编号 and 网站名 the added
    // row must get.
    void addNewAssignsNumber_data() {
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<QStringList>("writes"); // "position=text"
        QTest::addColumn<QByteArray>("number");
        QTest::addColumn<QByteArray>("site");
        // Writing an empty text at position 1 stores NULL, so the expected site is empty.
        QTest::newRow("empty text at position 1")
            << QByteArray() << QStringList{QStringLiteral("1=")} << QByteArray("4") << QByteArray();
        // Even with no field written, update must insert a row and number it 4.
        QTest::newRow("nothing written")
            << QByteArray() << QStringList() << QByteArray("4") << QByteArray();
        QTest::newRow("some fields")
            << QByteArray() << QStringList{QStringLiteral("1=新站"), QStringLiteral("5=密码")}
            << QByteArray("4") << QByteArray("新站");
        // A number is never handed out twice, or a save by number could hit the wrong record.
        QTest::newRow("highest number deleted before")
            << QByteArray("delete from qvacct where 编号=3") << QStringList{QStringLiteral("1=x")}
            << QByteArray("4") << QByteArray("x");
    }
    void addNewAssignsNumber() {
        QFETCH(QByteArray, setup);
        QFETCH(QStringList, writes);
        QFETCH(QByteArray, number);
        QFETCH(QByteArray, site);
        seed();
        if (!setup.isEmpty()) {
            execSql(path_, setup.toStdString());
        }
        OpenRecords open;
        QVERIFY(openRecords(open, kAllAccounts));
        auto& [connection, records] = open;
        // The count is taken before addNew so the test can show that update grows it by exactly
        // one and leaves the new row current with its assigned number.
        const int count = records.recordCount();
        QVERIFY(records.addNew());
        for (const QString& write : writes) {
            // parts[0] is the position, read as a double; parts[1] is the text, which "1=" leaves
            // empty.
            const auto parts = write.split(QLatin1Char('='));
            QVERIFY(records.writeField(parts[0].toDouble(), parts[1].toStdString()));
        }
        QVERIFY(records.update());
        QCOMPARE(records.recordCount(), count + 1);
        QCOMPARE(bytes(read(records, 0.0)), number);
        QCOMPARE(bytes(read(records, 1.0)), site);

        const Rows stored =
            querySql(path_, "select 编号, 网站名 from qvacct where 编号=" + number.toStdString());
        QCOMPARE(stored.size(), size_t(1));
        // has_value is false exactly when the site was left empty, meaning NULL was stored.
        QCOMPARE(stored[0][1].has_value(), !site.isEmpty());

        QVERIFY(records.openQuery(kAllAccounts));
        // After reopening, the new row is expected in the last place, at recordCount() - 1.
        QVERIFY(records.moveTo(records.recordCount() - 1));
        QCOMPARE(bytes(read(records, 0.0)), number);
        QCOMPARE(bytes(read(records, 1.0)), site);
    }

    void passwordRowInserted() {
        // How a first run stores the master password: a new row with only 密码1 set.
        OpenRecords open;
        // No seed and no insert here, so the 密码 table is opened with no rows and the row comes
        // only from addNew.
        QVERIFY(openRecords(open, "select * from 密码"));
        auto& [connection, records] = open;
        QVERIFY(records.addNew());
        QVERIFY(records.writeField(std::string("密码1"), "主密码"));
        QVERIFY(records.update());
        QCOMPARE(dump(querySql(path_, "select * from 密码")), QByteArray("主密码|\n"));
    }

    // The guarded table rejects NULL and texts over 3 characters. toolong (7) breaks the CHECK, an
    // empty text stores NULL, and an added row with nothing set leaves a NULL.
    void failedUpdateDiscardsPendingChange_data() {
        QTest::addColumn<bool>("add");
        QTest::addColumn<QByteArray>("value"); // a null array writes nothing
        QTest::newRow("edit too long") << false << QByteArray("toolong");
        QTest::newRow("edit to NULL") << false << QByteArray("");
        QTest::newRow("add with nothing set") << true << QByteArray();
        QTest::newRow("add too long") << true << QByteArray("toolong");
    }
    void failedUpdateDiscardsPendingChange() {
        QFETCH(bool, add);
        QFETCH(QByteArray, value);
        // One row, with a = 'abc', is the state every failed update must leave in place.
        execSql(path_, "create table guarded (id INTEGER PRIMARY KEY,"
                       " a TEXT NOT NULL CHECK (length(a) <= 3));"
                       "insert into guarded (a) values ('abc');");
        const Rows before = querySql(path_, "select * from guarded");
        OpenRecords open;
        QVERIFY(openRecords(open, "select * from guarded"));
        auto& [connection, records] = open;
        if (add) {
            QVERIFY(records.addNew());
        }
        if (!value.isNull()) {
            QVERIFY(records.writeField(std::string("a"), value.toStdString()));
        }
        // update must fail and the file stay as it was. The set must still hold one record reading
        // abc, so an added row is dropped as well.
        QVERIFY(!records.update());
        QCOMPARE(dump(querySql(path_, "select * from guarded")), dump(before));
        QCOMPARE(records.recordCount(), 1);
        QCOMPARE(bytes(read(records, std::string("a"))), QByteArray("abc"));
        // The change is gone, not waiting for the next update.
        QVERIFY(records.update());
        QCOMPARE(dump(querySql(path_, "select * from guarded")), dump(before));
    }

    // update with nothing staged must succeed and leave the file byte for byte unchanged, not just
    // its rows.
    void updateWithNothingPendingChangesNothing() {
        seed();
        const Rows before = accounts();
        const std::string fileBefore = fileBytes(path_);
        OpenRecords open;
        QVERIFY(openRecords(open, "select * from qvacct where 编号=1"));
        auto& [connection, records] = open;
        QVERIFY(records.update());
        QCOMPARE(dump(accounts()), dump(before));
        QVERIFY(fileBytes(path_) == fileBefore);
    }

    // Two connections each open a set on row 2. The first save changes the row, so the second
    // set's save no longer matches what it read.
    void secondSaveOfTheSameRowFails() {
        seed();
        VaultConnection first;
        VaultConnection second;
        QVERIFY(connectVault(first));
        QVERIFY(connectVault(second));
        VaultRecordSet firstRecords;
        VaultRecordSet secondRecords;
        QVERIFY(firstRecords.bindConnection(&first));
        QVERIFY(secondRecords.bindConnection(&second));
        QVERIFY(firstRecords.openQuery("select * from qvacct where 编号=2"));
        QVERIFY(secondRecords.openQuery("select * from qvacct where 编号=2"));

        QVERIFY(firstRecords.writeField(1.0, "first"));
        QVERIFY(firstRecords.update());
        QVERIFY(secondRecords.writeField(1.0, "second"));
        QVERIFY(secondRecords.writeField(2.0, "second account"));
        QVERIFY(!secondRecords.update());

        const Rows stored = querySql(path_, "select 网站名, 账号 from qvacct where 编号=2");
        // 账号 is still acct2: neither of the second set's two writes reached the file, not even in
        // part.
        QCOMPARE(dump(stored), QByteArray("first|acct2|\n"));
        // The losing set keeps what it read; its change is discarded, not retried.
        QCOMPARE(bytes(read(secondRecords, 1.0)), QByteArray("o'b site"));
        QCOMPARE(bytes(read(secondRecords, 2.0)), QByteArray("acct2"));
        // With its change discarded, the second set's next update succeeds and writes nothing.
        QVERIFY(secondRecords.update());
        QCOMPARE(dump(querySql(path_, "select 网站名, 账号 from qvacct where 编号=2")),
                 dump(stored));
        // Only reopening the query shows the first set's saved value.
        QVERIFY(secondRecords.openQuery("select * from qvacct where 编号=2"));
        QCOMPARE(bytes(read(secondRecords, 1.0)), QByteArray("first"));
    }

    // Changing row 2 in any way after the read, setting a column to NULL or deleting the row makes
    // update fail. Changing another row, or rewriting row 2 with the values it already had, does
    // not.
    void changesElsewhereSinceRead_data() {
        QTest::addColumn<QByteArray>("elsewhere");
        QTest::addColumn<bool>("saved");
        QTest::newRow("same column changed")
            << QByteArray("update qvacct set 账号='other' where 编号=2") << false;
        QTest::newRow("another column changed")
            << QByteArray("update qvacct set 密保3='other' where 编号=2") << false;
        QTest::newRow("a column set to NULL")
            << QByteArray("update qvacct set 备注=NULL where 编号=2") << false;
        QTest::newRow("row deleted") << QByteArray("delete from qvacct where 编号=2") << false;
        QTest::newRow("another row changed")
            << QByteArray("update qvacct set 账号='other' where 编号=3") << true;
        QTest::newRow("rewritten with the same values")
            << QByteArray("update qvacct set 账号=账号 where 编号=2") << true;
    }
    void changesElsewhereSinceRead() {
        QFETCH(QByteArray, elsewhere);
        QFETCH(bool, saved);
        seed();
        OpenRecords open;
        QVERIFY(openRecords(open, "select * from qvacct where 编号=2"));
        auto& [connection, records] = open;
        QVERIFY(records.writeField(1.0, "mine"));
        // The change elsewhere runs after the write is staged but before update.
        execSql(path_, elsewhere.toStdString());
        // Expected rows are taken after the outside change. On a successful save, row index 1 (编号
        // 2) must also carry mine in 网站名.
        Rows expected = accounts();
        if (saved) {
            expected[1][1] = "mine";
        }
        QCOMPARE(records.update(), saved);
        QCOMPARE(dump(accounts()), dump(expected));
    }

    void deleteRemovesTheRowAtOnce() {
        seed();
        VaultConnection connection;
        QVERIFY(connectVault(connection));
        VaultRecordSet records;
        VaultRecordSet other;
        // Both sets share one connection, so the second set shows that sharing a connection does
        // not refresh an open set.
        QVERIFY(records.bindConnection(&connection));
        QVERIFY(other.bindConnection(&connection));
        QVERIFY(records.openQuery(kAllAccounts));
        QVERIFY(other.openQuery(kAllAccounts));
        // Index 1 is the second row, 编号 2.
        QVERIFY(records.moveTo(1));
        QVERIFY(records.deleteCurrent());

        // The row is gone from the file immediately, without any update call.
        QCOMPARE(dump(querySql(path_, "select 编号 from qvacct order by 编号")),
                 QByteArray("1|\n3|\n"));
        // The deleted row stays current but can neither be read, written nor deleted again.
        std::string out = "stale";
        QVERIFY(!records.readField(0.0, out));
        QCOMPARE(bytes(out), QByteArray());
        QVERIFY(!records.writeField(1.0, "x"));
        QVERIFY(!records.deleteCurrent());
        // The set now counts 2 rows. From the deleted row, moveNext reaches 编号 3, and index 2 no
        // longer exists.
        QCOMPARE(records.recordCount(), 2);
        QVERIFY(records.moveNext());
        QCOMPARE(bytes(read(records, 0.0)), QByteArray("3"));
        QVERIFY(records.moveTo(0));
        QCOMPARE(bytes(read(records, 0.0)), QByteArray("1"));
        QVERIFY(!records.moveTo(2));
        // Another set sees the change only once it is opened again.
        QCOMPARE(other.recordCount(), 3);
        QVERIFY(other.openQuery(kAllAccounts));
        QCOMPARE(other.recordCount(), 2);
    }

    // Cases where deleteCurrent must be refused: no usable current row, a closed set or failed
    // open, an unsaved added row, a column-list result, and a row changed or deleted after the set
    // read it.
    void deleteRefused_data() {
        QTest::addColumn<int>("where");
        QTest::addColumn<QByteArray>("statement");
        QTest::addColumn<QByteArray>("elsewhere");
        const QByteArray all(kAllAccounts);
        QTest::newRow("no current row") << int(AfterMoveToCount) << all << QByteArray();
        QTest::newRow("after the end") << int(PastEnd) << all << QByteArray();
        QTest::newRow("closed") << int(Closed) << all << QByteArray();
        QTest::newRow("failed open") << int(FailedOpen) << all << QByteArray();
        QTest::newRow("unsaved added row") << int(Adding) << all << QByteArray();
        QTest::newRow("result of a column list")
            << int(FirstRow) << QByteArray("select 网站名 from qvacct") << QByteArray();
        // A row is only deleted as it was read: never someone else's newer version of it.
        QTest::newRow("row changed elsewhere")
            << int(FirstRow) << all << QByteArray("update qvacct set 备注='new' where 编号=1");
        QTest::newRow("row deleted elsewhere")
            << int(FirstRow) << all << QByteArray("delete from qvacct where 编号=1");
    }
    void deleteRefused() {
        QFETCH(QByteArray, elsewhere);
        OpenRecords open;
        QVERIFY(openSeededAtRow(open));
        auto& [connection, records] = open;
        // The outside change comes after the set has read row 1, so the set's copy of that row is
        // out of date.
        if (!elsewhere.isEmpty()) {
            execSql(path_, elsewhere.toStdString());
        }
        // The snapshot includes the outside change, so the compare shows that the refused delete
        // removed nothing on top of it.
        const Rows before = accounts();
        QVERIFY(!records.deleteCurrent());
        QCOMPARE(dump(accounts()), dump(before));
    }
};

QTEST_GUILESS_MAIN(StoreWritingTest)

#include "test_store_writing.moc"
