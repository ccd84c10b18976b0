// Two programs on one vault: a save made on a record that another program has saved since it was
// read is refused and discarded, leaving the other's values whole; a program holding the write
// lock makes the window's operations fail cleanly within the busy timeout, never hang, and never
// damage what either side saved.
#include "ReliabilityFixture.h"
#include "forms/ControlNames.h"
#include "forms/GridControl.h"
#include "manager/AccountManagerWindow.h"
#include "tests/support/GuiFixture.h"
#include "tests/support/ManagerDriver.h"
#include "tests/support/ProgramWindows.h"
#include "tests/support/VaultFixture.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

using namespace qv;
using app::WindowKind;
using test::Rows;

namespace {

constexpr const char* kThreeAccounts =
    "insert into qvacct (网站名, 账号, 密码) values ('site1', 'a1', 'p1'), ('site2', 'a2', 'p2'),"
    " ('site3', 'a3', 'p3');";
constexpr const char* kRecordTwo = "select * from qvacct where 编号=2";

// The nine texts one side saves into record 2, tagged with who saved them.
std::vector<std::string> texts(const std::string& who) {
    std::vector<std::string> values;
    for (int k = 1; k <= 9; ++k) {
        values.push_back(who + "-" + std::to_string(k));
    }
    return values;
}

Rows recordTwo(const std::vector<std::string>& values) {
    Rows rows{{"2"}};
    for (const auto& value : values) {
        rows[0].emplace_back(value);
    }
    return rows;
}

// Stages the nine texts in the agent's current row; the update is sent separately.
bool agentWrites(reliability::Agent& agent, const std::vector<std::string>& values) {
    for (int k = 1; k <= 9; ++k) {
        if (agent.write(k, values[size_t(k - 1)]) != QStringLiteral("ok")) {
            return false;
        }
    }
    return true;
}

// The account manager over the three accounts above.
struct Manager : test::ManagerDriver {
    Manager() : ManagerDriver(kThreeAccounts) {}
    void type(const std::vector<std::string>& values) const {
        QStringList texts;
        for (const std::string& value : values) {
            texts.append(QString::fromStdString(value));
        }
        fill(texts);
    }
    Rows stored(const std::string& sql = "select * from qvacct order by 编号") const {
        return ManagerDriver::stored(sql);
    }
};

} // namespace

class TwoInstancesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::startProgramShell(); }
    void cleanup() { test::destroyAllWindows(); }

    // Both sides have read record 2; the first saves; the second's save is refused, its change
    // discarded, and the record holds the first one's texts.
    void secondSaveIsRefused_data() {
        QTest::addColumn<bool>("windowFirst");
        QTest::newRow("another program saves first") << false;
        QTest::newRow("the window saves first") << true;
    }
    void secondSaveIsRefused() {
        QFETCH(bool, windowFirst);
        Manager m;
        reliability::Agent second(QString::fromStdString(m.dir.vault()));
        QVERIFY(second.ready());
        QCOMPARE(second.open(kRecordTwo), QStringLiteral("ok"));
        std::vector<std::string> first;
        if (windowFirst) {
            first = texts("window");
            m.select(2);
            m.type(first);
            m.click(forms::manager::kSaveButton);
            QCOMPARE(m.grid->cellText(2, 1), QStringLiteral("window-1"));
        } else {
            first = texts("first");
            reliability::Agent other(QString::fromStdString(m.dir.vault()));
            QVERIFY(other.ready());
            QCOMPARE(other.open(kRecordTwo), QStringLiteral("ok"));
            QVERIFY(agentWrites(other, first));
            QCOMPARE(other.send(QStringLiteral("update")), QStringLiteral("ok"));
        }
        QVERIFY(agentWrites(second, texts("second")));
        QCOMPARE(second.send(QStringLiteral("update")), QStringLiteral("fail"));
        QCOMPARE(m.stored(kRecordTwo), recordTwo(first));
        // Discarded: the second program's row is back to what it read.
        QCOMPARE(second.read(1), std::optional<std::string>("site2"));
        // Read afresh, its save goes through.
        QCOMPARE(second.open(kRecordTwo), QStringLiteral("ok"));
        QVERIFY(agentWrites(second, texts("second")));
        QCOMPARE(second.send(QStringLiteral("update")), QStringLiteral("ok"));
        QCOMPARE(m.stored(kRecordTwo), recordTwo(texts("second")));
        QCOMPARE(m.stored().size(), size_t(3));
        QVERIFY(m.boxes.shown().isEmpty());
    }

    // Both show record 2; another program saves one column of it; the window, whose boxes
    // still show the old texts, changes the account and saves. A save writes only the boxes
    // the user changed, so the other program's text stays; when both changed the same text the
    // window's save is refused whole and says so, and its boxes keep what was typed.
    void saveKeepsWhatAnotherProgramChanged_data() {
        QTest::addColumn<int>("otherColumn");
        QTest::addColumn<bool>("refused");
        QTest::newRow("another text changed elsewhere") << 5 << false;
        QTest::newRow("another text changed elsewhere to empty") << 1 << false;
        QTest::newRow("the same text changed elsewhere") << 2 << true;
    }
    void saveKeepsWhatAnotherProgramChanged() {
        QFETCH(int, otherColumn);
        QFETCH(bool, refused);
        Manager m;
        m.select(2);
        reliability::Agent other(QString::fromStdString(m.dir.vault()));
        QVERIFY(other.ready());
        QCOMPARE(other.open(kRecordTwo), QStringLiteral("ok"));
        const std::string otherText = otherColumn == 1 ? "" : "other";
        QCOMPARE(other.write(otherColumn, otherText), QStringLiteral("ok"));
        QCOMPARE(other.send(QStringLiteral("update")), QStringLiteral("ok"));

        m.window->setText(forms::manager::kAccountBox, QStringLiteral("window"));
        m.click(forms::manager::kSaveButton);
        Rows expected{{"2", "site2", "a2", std::nullopt, std::nullopt, "p2", std::nullopt,
                       std::nullopt, std::nullopt, std::nullopt}};
        expected[0][size_t(otherColumn)] =
            otherText.empty() ? std::nullopt : std::optional<std::string>(otherText);
        if (!refused) {
            expected[0][2] = "window";
        }
        QCOMPARE(test::dumpRows(m.stored(kRecordTwo)), test::dumpRows(expected));
        QCOMPARE(m.window->text(forms::manager::kAccountBox), QStringLiteral("window"));
        if (refused) {
            QCOMPARE(m.boxes.shown().size(), 1);
            QCOMPARE(m.boxes.shown()[0].text, manager::kChangedElsewhereText);
            QCOMPARE(m.boxes.shown()[0].title, QStringLiteral("错误"));
            QCOMPARE(m.boxes.shown()[0].style, 0);
            QCOMPARE(m.grid->cellText(2, 2), QStringLiteral("other"));
        } else {
            QVERIFY(m.boxes.shown().isEmpty());
            QCOMPARE(m.grid->cellText(2, 2), QStringLiteral("window"));
            // A second save from the same boxes changes nothing that was not typed.
            m.window->setText(forms::manager::kNoteBox, QStringLiteral("note"));
            m.click(forms::manager::kSaveButton);
            expected[0][3] = "note";
            QCOMPARE(test::dumpRows(m.stored(kRecordTwo)), test::dumpRows(expected));
            QVERIFY(m.boxes.shown().isEmpty());
        }
    }

    // The window's list was read before another program changed record 2: deleting that row
    // is refused, so the other program's change is not lost with it, and the window says so.
    void deleteOfRecordChangedElsewhereIsRefused() {
        Manager m;
        m.select(2);
        reliability::Agent other(QString::fromStdString(m.dir.vault()));
        QVERIFY(other.ready());
        QCOMPARE(other.open(kRecordTwo), QStringLiteral("ok"));
        QVERIFY(agentWrites(other, texts("other")));
        QCOMPARE(other.send(QStringLiteral("update")), QStringLiteral("ok"));
        m.click(forms::manager::kDeleteButton);
        QCOMPARE(m.stored(kRecordTwo), recordTwo(texts("other")));
        QCOMPARE(m.grid->rowCount(), 4);
        QCOMPARE(m.grid->cellText(2, 1), QStringLiteral("other-1"));
        QCOMPARE(m.boxes.texts(), QStringList{manager::kChangedElsewhereText});
    }

    // Another program holds the write lock. While it holds it, the window's operations return
    // (the lock is still held when they are done) having changed nothing, and each refused
    // change says so; reading goes on where the lock allows it. Once it lets go, both sides'
    // saves are there, whole.
    void busyWriter_data() {
        QTest::addColumn<QString>("lock");
        QTest::addColumn<int>("refusals");
        // Save and add are refused when they write.
        QTest::newRow("reserved: readers go on") << QStringLiteral("immediate") << 2;
        // Nothing opens: the save's record, and the list after each of the two changes.
        QTest::newRow("exclusive: nothing opens") << QStringLiteral("exclusive") << 3;
    }
    void busyWriter() {
        QFETCH(QString, lock);
        QFETCH(int, refusals);
        Manager m;
        const Rows before = m.stored();
        reliability::Agent holder(QString::fromStdString(m.dir.vault()));
        QVERIFY(holder.ready());
        QCOMPARE(holder.send(QStringLiteral("lock ") + lock), QStringLiteral("locked"));
        QCOMPARE(holder.exec("insert into qvacct (网站名) values ('held')"), QStringLiteral("ok"));

        m.select(1);
        m.type(texts("window"));
        m.click(forms::manager::kSaveButton);
        m.click(forms::manager::kAddButton);
        // Every box is the engine's: the lock is reported, never waited for without end.
        for (const auto& box : m.boxes.shown()) {
            QCOMPARE(box.title, QStringLiteral("错误"));
            QCOMPARE(box.style, 0);
            QCOMPARE(box.text, QStringLiteral("database is locked"));
        }
        QCOMPARE(m.boxes.shown().size(), refusals);
        QCOMPARE(m.grid->cellText(1, 1), QStringLiteral("site1"));
        QCOMPARE(holder.send(QStringLiteral("status")), QStringLiteral("locked"));

        QCOMPARE(holder.send(QStringLiteral("unlock")), QStringLiteral("unlocked"));
        Rows expected = before;
        expected.push_back({"4", "held"});
        expected.back().resize(10);
        QCOMPARE(m.stored(), expected);
        m.boxes.clear();
        m.click(forms::manager::kLoadAllButton);
        QCOMPARE(m.grid->rowCount(), 5);
        m.select(1);
        m.type(texts("window"));
        m.click(forms::manager::kSaveButton);
        QCOMPARE(m.grid->cellText(1, 1), QStringLiteral("window-1"));
        QVERIFY(m.boxes.shown().isEmpty());
        QCOMPARE(m.stored("PRAGMA integrity_check"), (Rows{{"ok"}}));
    }

    // A lock let go within the busy timeout is waited for: the operation succeeds.
    void shortLockIsWaitedFor() {
        Manager m;
        reliability::Agent holder(QString::fromStdString(m.dir.vault()));
        QVERIFY(holder.ready());
        QCOMPARE(holder.send(QStringLiteral("lock exclusive 300")), QStringLiteral("locked"));
        m.select(1);
        m.type(texts("window"));
        m.click(forms::manager::kSaveButton);
        QVERIFY(m.boxes.shown().isEmpty());
        QCOMPARE(m.grid->cellText(1, 1), QStringLiteral("window-1"));
        QCOMPARE(holder.send(QStringLiteral("status")), QStringLiteral("unlocked"));
    }

    // A lock held past one busy timeout and let go soon after: the save must either be reported
    // as failed or really be saved, never pass in silence and be dropped.
    void lockOutlastingTheTimeoutNeverDropsASaveSilently() {
        Manager m;
        reliability::Agent holder(QString::fromStdString(m.dir.vault()));
        QVERIFY(holder.ready());
        QCOMPARE(holder.send(QStringLiteral("lock exclusive 3000")), QStringLiteral("locked"));
        m.select(1);
        m.type(texts("window"));
        m.click(forms::manager::kSaveButton);
        const bool saved = m.stored("select 网站名 from qvacct where 编号=1") == Rows{{"window-1"}};
        QVERIFY2(saved || !m.boxes.shown().isEmpty(), "the save was dropped without a word");
    }

    // The start-up window meets a vault another program holds locked: the store waits for the
    // lock as long as it waits for any, then its box says so, and the window goes without
    // offering a new password (there may well be one). Nothing is stored; once the lock is gone
    // a new start reads the vault as it is.
    void startUpOnLockedVault_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("a password is stored") << QStringLiteral("pw");
        QTest::newRow("no password yet") << QString();
    }
    void startUpOnLockedVault() {
        QFETCH(QString, stored);
        test::ProgramDir dir;
        dir.enter();
        if (!stored.isEmpty()) {
            test::execSql(dir.vault(), "insert into 密码 values ('" + stored.toStdString() + "');");
        }
        const Rows before = test::querySql(dir.vault(), "select * from 密码");
        test::MessageRecorder boxes;
        reliability::Agent holder(QString::fromStdString(dir.vault()));
        QVERIFY(holder.ready());
        QCOMPARE(holder.send(QStringLiteral("lock exclusive")), QStringLiteral("locked"));
        QElapsedTimer waited;
        waited.start();
        app::LoadWindow(WindowKind::SetPassword);
        // Two seconds, the store's wait for another program's lock (a lower bound only).
        QVERIFY2(waited.elapsed() >= 1900, qPrintable(QString::number(waited.elapsed())));
        QCOMPARE(boxes.shown().size(), 1);
        QCOMPARE(boxes.shown()[0].title, QStringLiteral("错误"));
        QCOMPARE(boxes.shown()[0].style, 0);
        QCOMPARE(boxes.shown()[0].text, QStringLiteral("database is locked"));
        QVERIFY(!app::LoadedWindow(WindowKind::Login));
        test::turnEventLoop();
        QVERIFY(!app::LoadedWindow(WindowKind::SetPassword));
        QVERIFY(!app::LoadedWindow(WindowKind::Login));
        QCOMPARE(holder.send(QStringLiteral("status")), QStringLiteral("locked"));
        QCOMPARE(holder.send(QStringLiteral("unlock")), QStringLiteral("unlocked"));
        QCOMPARE(test::querySql(dir.vault(), "select * from 密码"), before);

        boxes.clear();
        app::LoadWindow(WindowKind::SetPassword);
        test::turnEventLoop();
        QVERIFY(boxes.shown().isEmpty());
        QCOMPARE(bool(app::LoadedWindow(WindowKind::Login)), !stored.isEmpty());
        QCOMPARE(bool(app::LoadedWindow(WindowKind::SetPassword)), stored.isEmpty());
        if (stored.isEmpty()) {
            forms::FormWindow* start = app::LoadedWindow(WindowKind::SetPassword);
            start->setText(forms::setpassword::kPasswordBox, QStringLiteral("pw"));
            start->setText(forms::setpassword::kRepeatBox, QStringLiteral("pw"));
            QTest::mouseClick(start->control(forms::gates::kOkButton), Qt::LeftButton);
            QCOMPARE(boxes.texts(), QStringList{QStringLiteral("成功设置密码")});
            QCOMPARE(test::querySql(dir.vault(), "select * from 密码"), (Rows{{"pw"}}));
        }
    }

    // A lock let go within the store's wait is simply waited for at start-up too.
    void startUpWaitsForAShortLock() {
        test::ProgramDir dir;
        dir.enter();
        test::execSql(dir.vault(), "insert into 密码 values ('pw');");
        test::MessageRecorder boxes;
        reliability::Agent holder(QString::fromStdString(dir.vault()));
        QVERIFY(holder.ready());
        QCOMPARE(holder.send(QStringLiteral("lock exclusive 300")), QStringLiteral("locked"));
        app::LoadWindow(WindowKind::SetPassword);
        test::turnEventLoop();
        QVERIFY(boxes.shown().isEmpty());
        QVERIFY(app::LoadedWindow(WindowKind::Login));
        QCOMPARE(holder.send(QStringLiteral("status")), QStringLiteral("unlocked"));
    }
};

QTEST_MAIN(TwoInstancesTest)
#include "test_two_instances.moc"
