// The account manager over real vault files: the list, search and clear, row selection, and the
// add, save and delete buttons.
#include "forms/ControlNames.h"
#include "forms/GridControl.h"
#include "manager/AccountManagerWindow.h"
#include "store/Keys.h"
#include "store/Schema.h"
#include "store/VaultRecordSet.h"
#include "tests/support/GuiFixture.h"
#include "tests/support/ManagerDriver.h"
#include "tests/support/VaultFixture.h"

#include <QPushButton>
#include <QTest>

using namespace qv;
using app::WindowKind;
using test::Rows;

namespace {

// Five accounts in insert order, so the tests expect them as 编号 1 to 5. The third doubles its
// quotes to store O'Brien's shop and leaves most columns NULL. The fifth has a NULL site name,
// which the search tests rely on to tell an empty text from NULL.
const std::string kFiveAccounts =
    std::string("insert into ") + qv::store::kAccountTable + " (" +
    qv::store::accountTextColumns() +
    ") values"
    " ('京东', 'zhang', '购物', 'https://jd.com', 'p1', 'z@x.cn', 'a1', 'b1', 'c1'),"
    " ('GitHub', 'octo', 'code', 'https://github.com', 'p2', 'o@x.cn', 'a2', 'b2', 'c2'),"
    " ('O''Brien''s shop', 'ob', NULL, NULL, 'p3', NULL, NULL, NULL, NULL),"
    " ('100% 折扣', 'pct', 'note4', 'u4', 'p4', 'e4', 'a4', 'b4', 'c4'),"
    " (NULL, 'nameless', 'note5', 'u5', 'p5', 'e5', 'a5', 'b5', 'c5');";

// The account manager over the five accounts above, or an empty vault (nullptr).
struct Manager : test::ManagerDriver {
    // With no argument the vault gets the five accounts. A nullptr becomes the empty string, which
    // leaves an empty vault. The default points into a namespace-scope string, which lives for the
    // whole run.
    explicit Manager(const char* setup = kFiveAccounts.c_str())
        : ManagerDriver(setup ? setup : "") {}
    // `where` must be empty or begin with "where". For example, stored("where 编号=2") runs "select
    // * from qvacct where 编号=2 order by 编号". The ordering makes index r of the result match grid
    // row r + 1.
    Rows stored(const std::string& where = "") const {
        return ManagerDriver::stored("select * from qvacct " + where + " order by 编号");
    }
};

// The literals hold Chinese text, so each one is decoded as UTF-8 rather than taken as Latin-1.
QStringList strings(std::initializer_list<const char*> utf8) {
    QStringList list;
    for (const char* s : utf8) {
        list.append(QString::fromUtf8(s));
    }
    return list;
}

// The grid's four columns as a fill from nothing shows them: every record's value read on a
// connection of its own, as text.
QList<QStringList> freshGrid(const std::string& vault) {
    // A connection and record set of their own, so the result cannot come from anything the
    // manager keeps between refills. On failure a one-row sentinel is returned, so a comparison
    // with the grid fails instead of matching an empty list.
    store::VaultConnection connection;
    store::VaultRecordSet fresh;
    if (!connection.connect(vault, store::kDatabasePassword) ||
        !fresh.bindConnection(&connection) || !fresh.openQuery("select * from qvacct")) {
        return {{QStringLiteral("cannot read the vault")}};
    }
    QList<QStringList> rows;
    // The count is taken once from recordCount, and moveNext runs in the loop step. Each record
    // gives its first four fields as text, the same columns the grid shows.
    for (int row = 0; row < fresh.recordCount(); ++row, fresh.moveNext()) {
        QStringList texts;
        for (int c = 0; c < 4; ++c) {
            std::string text;
            fresh.readField(c, text);
            texts.append(QString::fromStdString(text));
        }
        rows.append(texts);
    }
    return rows;
}

// Row 0 is the header row, so data rows start at 1. The same four columns are read as in
// freshGrid, so the two lists compare cell by cell.
QList<QStringList> gridRows(const test::ManagerDriver& m) {
    QList<QStringList> rows;
    for (int r = 1; r < m.grid->rowCount(); ++r) {
        QStringList texts;
        for (int c = 0; c < 4; ++c) {
            texts.append(m.grid->cellText(r, c));
        }
        rows.append(texts);
    }
    return rows;
}

} // namespace

class ManagerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The shell and the manager's window kind must be set up before any test loads the account
    // manager.
    void initTestCase() {
        app::InitShell();
        manager::RegisterAccountManagerWindow();
    }
    // Each test then starts with no window left over from the one before.
    void cleanup() { test::destroyAllWindows(); }

    // The headers keep their leading spaces as shown. Six rows are the header plus five records,
    // and NULL cells show as empty text. A currentRow of -1 means no record is chosen on opening.
    void listOnOpening() {
        Manager m;
        QVERIFY(m.boxes.shown().isEmpty());
        const QStringList headers{QStringLiteral("编号"), QStringLiteral("    网站名"),
                                  QStringLiteral("账号"), QStringLiteral("   备注")};
        const QList<int> widths{50, 160, 160, 210};
        for (int c = 0; c < 4; ++c) {
            QCOMPARE(m.grid->cellText(0, c), headers[c]);
            QCOMPARE(m.grid->columnWidth(c), widths[c]);
        }
        QCOMPARE(m.grid->rowCount(), 6);
        QCOMPARE(m.column(0), strings({"1", "2", "3", "4", "5"}));
        QCOMPARE(m.column(1), strings({"京东", "GitHub", "O'Brien's shop", "100% 折扣", ""}));
        QCOMPARE(m.column(3), strings({"购物", "code", "", "note4", "note5"}));
        QCOMPARE(m.grid->currentRow(), -1);
    }

    void emptyAndMissingVault() {
        {
            // Kept in its own block so this manager is gone before the windows are destroyed and
            // the missing-vault case loads another.
            Manager m(nullptr);
            QCOMPARE(m.grid->rowCount(), 1);
            QVERIFY(m.boxes.shown().isEmpty());
        }
        test::destroyAllWindows();
        test::ProgramDir dir;
        dir.enter();
        // With the vault file removed, loading shows one error box titled 错误 with style 0. The
        // window still opens, with only its header row.
        QVERIFY(QFile::remove(QString::fromStdString(dir.vault())));
        test::MessageRecorder boxes;
        app::LoadWindow(WindowKind::AccountManager);
        QCOMPARE(boxes.shown().size(), 1);
        QCOMPARE(boxes.shown()[0].title, QStringLiteral("错误"));
        QCOMPARE(boxes.shown()[0].style, 0);
        QCOMPARE(app::LoadedWindow(WindowKind::AccountManager)
                     ->control(forms::manager::kGrid)
                     ->rowCount(),
                 1);
    }

    // The empty text and "%" both list records 1 to 4 but not 5, whose site name is NULL.
    // "O'Brien" checks that a quote in the search text still matches.
    void search_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("numbers");
        QTest::newRow("substring") << QStringLiteral("Hub") << strings({"2"});
        QTest::newRow("chinese") << QStringLiteral("京") << strings({"1"});
        QTest::newRow("quote") << QStringLiteral("O'Brien") << strings({"3"});
        QTest::newRow("empty lists non-NULL") << QString() << strings({"1", "2", "3", "4"});
        QTest::newRow("percent is a wildcard")
            << QStringLiteral("%") << strings({"1", "2", "3", "4"});
        QTest::newRow("no match") << QStringLiteral("zzz") << QStringList();
    }
    // After a search, grid row 1 is the first found record, not record 1, so its number box must
    // show the first expected number. Load all then brings back all five.
    void search() {
        QFETCH(QString, text);
        QFETCH(QStringList, numbers);
        Manager m;
        m.window->setText(forms::manager::kSearchBox, text);
        m.click(forms::manager::kSearchButton);
        QVERIFY(m.boxes.shown().isEmpty());
        QCOMPARE(m.column(0), numbers);
        // The found records are what selection addresses.
        if (!numbers.isEmpty()) {
            m.clickCell(1, 1);
            QCOMPARE(m.window->text(forms::manager::kNumberBox), numbers.first());
        }
        m.click(forms::manager::kLoadAllButton);
        QCOMPARE(m.column(0), strings({"1", "2", "3", "4", "5"}));
    }

    // Clear empties the grid to its header row and leaves no current row. The detail boxes keep
    // the record last shown.
    void clearLeavesDetailsAndList() {
        Manager m;
        m.clickCell(2, 2);
        const QStringList shown = m.details();
        QCOMPARE(shown[0], QStringLiteral("2"));
        m.click(forms::manager::kClearButton);
        QCOMPARE(m.grid->rowCount(), 1);
        QCOMPARE(m.grid->currentRow(), -1);
        QCOMPARE(m.details(), shown);
        // No current row: delete does nothing.
        m.click(forms::manager::kDeleteButton);
        QCOMPARE(m.stored().size(), size_t(5));
        m.click(forms::manager::kLoadAllButton);
        QCOMPARE(m.grid->rowCount(), 6);
    }

    // A click on a header cell moves to the nearest data cell. Column 0 becomes column 1, row 0
    // becomes row 1, and the corner becomes (1, 1).
    void selection_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("currentRow");
        QTest::addColumn<int>("currentColumn");
        QTest::newRow("data cell") << 2 << 3 << 2 << 3;
        QTest::newRow("header column") << 4 << 0 << 4 << 1;
        QTest::newRow("header row") << 0 << 2 << 1 << 2;
        QTest::newRow("corner") << 0 << 0 << 1 << 1;
    }
    // Every box, the number included, must match the stored record of the current row, with NULL
    // shown as empty. Row r is record index r - 1 because stored() is ordered by 编号.
    void selection() {
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(int, currentRow);
        QFETCH(int, currentColumn);
        Manager m;
        m.clickCell(row, column);
        QCOMPARE(m.grid->currentRow(), currentRow);
        QCOMPARE(m.grid->currentColumn(), currentColumn);
        const Rows record = m.stored();
        QStringList expected;
        for (const auto& value : record[size_t(currentRow - 1)]) {
            expected.append(QString::fromStdString(value.value_or("")));
        }
        QCOMPARE(m.details(), expected);
    }

    // Focus is set first so the key presses reach the grid.
    void arrowKeysRefillOnEveryMove() {
        Manager m;
        m.grid->setFocus();
        m.clickCell(1, 1);
        QCOMPARE(m.window->text(forms::manager::kNumberBox), QStringLiteral("1"));
        QTest::keyClick(m.grid, Qt::Key_Down);
        QCOMPARE(m.window->text(forms::manager::kNumberBox), QStringLiteral("2"));
        QCOMPARE(m.window->text(forms::manager::kPasswordBox), QStringLiteral("p2"));
        QTest::keyClick(m.grid, Qt::Key_Up);
        QCOMPARE(m.window->text(forms::manager::kNumberBox), QStringLiteral("1"));
        // At the edge nothing moves, so typed texts stay.
        m.window->setText(forms::manager::kPasswordBox, QStringLiteral("typed"));
        QTest::keyClick(m.grid, Qt::Key_Up);
        QCOMPARE(m.window->text(forms::manager::kPasswordBox), QStringLiteral("typed"));
        // Another column of the same row refills from the stored record.
        QTest::keyClick(m.grid, Qt::Key_Right);
        QCOMPARE(m.window->text(forms::manager::kPasswordBox), QStringLiteral("p1"));
    }

    // A keyboard-only user: the manager opens with no current cell, and the first key in the
    // grid shows the first record exactly as a click on its first cell does.
    void firstKeyShowsTheFirstRecordAsAClickWould() {
        // Each key gets a fresh manager, and its windows are destroyed at the end of the turn, so
        // the next key again starts with no current cell.
        for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_End, Qt::Key_PageDown}) {
            Manager m;
            m.grid->setFocus();
            QCOMPARE(m.grid->currentRow(), -1);
            QTest::keyClick(m.grid, key);
            QCOMPARE(m.grid->currentRow(), 1);
            QCOMPARE(m.grid->currentColumn(), 1);
            const Rows records = m.stored();
            QStringList expected;
            for (const auto& value : records[0]) {
                expected.append(QString::fromStdString(value.value_or("")));
            }
            QCOMPARE(m.details(), expected);
            test::destroyAllWindows();
        }
    }

    // Row 2 is record 2. The emptied third security-question box stores NULL, while the note,
    // address, password and other columns the save left alone keep their values.
    void saveSelectedRecord() {
        Manager m;
        m.clickCell(2, 1);
        m.window->setText(forms::manager::kSiteBox, QStringLiteral("GitLab"));
        m.window->setText(forms::manager::kAccountBox, QStringLiteral("tanuki"));
        m.window->setText(forms::manager::kQuestion3Box, QString());
        m.click(forms::manager::kSaveButton);
        QVERIFY(m.boxes.shown().isEmpty());
        QCOMPARE(m.grid->cellText(2, 1), QStringLiteral("GitLab"));
        QCOMPARE(m.grid->cellText(2, 2), QStringLiteral("tanuki"));
        const Rows row = m.stored("where 编号=2");
        QCOMPARE(row, (Rows{{"2", "GitLab", "tanuki", "code", "https://github.com", "p2", "o@x.cn",
                             "a2", "b2", std::nullopt}}));
    }

    void saveEveryBoxEmptyStoresNulls() {
        Manager m;
        m.clickCell(1, 1);
        // Nine empty texts fill the boxes after the number box. The stored row keeps 编号 1, and all
        // nine other columns become NULL.
        m.fill(QStringList(9, QString()));
        m.click(forms::manager::kSaveButton);
        Rows expected{{"1"}};
        expected[0].resize(10, std::nullopt);
        QCOMPARE(m.stored("where 编号=1"), expected);
    }

    // An empty box stores NULL, also where the record held an empty text: a save of the record
    // as it was shown turns its empty texts into NULLs and leaves every other value alone. A
    // column another program changed since to what the box would store again is not written.
    void saveStoresNullForEveryEmptyBox() {
        // Record 1 mixes '' and NULL. The details show both as empty boxes, so the first save
        // turns every '' into NULL, and a second save finds nothing to change.
        Manager m("insert into qvacct (网站名, 账号, 备注, 网址, 密码, 邮箱账号, 密保1, 密保2,"
                  " 密保3) values ('site', '', NULL, '', 'pw', NULL, '', 'b', NULL);");
        m.clickCell(1, 1);
        QCOMPARE(m.details(), strings({"1", "site", "", "", "", "pw", "", "", "b", ""}));
        const Rows saved{{"1", "site", std::nullopt, std::nullopt, std::nullopt, "pw", std::nullopt,
                          std::nullopt, "b", std::nullopt}};
        m.click(forms::manager::kSaveButton);
        QVERIFY(m.boxes.shown().isEmpty());
        QCOMPARE(test::dumpRows(m.stored("where 编号=1")), test::dumpRows(saved));
        m.click(forms::manager::kSaveButton);
        QVERIFY(m.boxes.shown().isEmpty());
        QCOMPARE(test::dumpRows(m.stored("where 编号=1")), test::dumpRows(saved));

        // Now 账号 holds '' while its box, unchanged, would store NULL. The expected row keeps ''
        // there and changes only the note, so the save writes just the column whose box was
        // edited.
        test::execSql(m.dir.vault(), "update qvacct set 账号 = '' where 编号 = 1;");
        m.window->setText(forms::manager::kNoteBox, QStringLiteral("note"));
        m.click(forms::manager::kSaveButton);
        QVERIFY(m.boxes.shown().isEmpty());
        Rows expected = saved;
        expected[0][2] = "";
        expected[0][3] = "note";
        QCOMPARE(test::dumpRows(m.stored("where 编号=1")), test::dumpRows(expected));
    }

    // With nothing selected the save statement cannot be opened. One error box is shown and the
    // stored rows stay as before.
    void saveWithoutSelectionOrRecord() {
        Manager m;
        const Rows before = m.stored();
        m.fill(QStringList(9, QStringLiteral("x")));
        m.click(forms::manager::kSaveButton);
        QCOMPARE(m.boxes.shown().size(), 1); // the statement ends in "=" and cannot be opened
        QCOMPARE(m.boxes.shown()[0].title, QStringLiteral("错误"));
        QCOMPARE(m.stored(), before);

        // The record was deleted elsewhere meanwhile: nothing saved, nothing said.
        m.boxes.clear();
        // Record 3 is chosen, then removed behind the window's back. The save then shows no box,
        // adds nothing back, and the grid is left with the header plus four rows.
        m.clickCell(3, 1);
        test::execSql(m.dir.vault(), "delete from qvacct where 编号=3;");
        m.window->setText(forms::manager::kSiteBox, QStringLiteral("back from the dead"));
        m.click(forms::manager::kSaveButton);
        QVERIFY(m.boxes.shown().isEmpty());
        QCOMPARE(m.stored().size(), size_t(4));
        QCOMPARE(m.grid->rowCount(), 5);
    }

    // After the delete, current row 3 holds record 4, but the boxes still show the deleted
    // record's texts. The second delete therefore removes record 4, leaving 1, 2 and 5.
    void deleteRowThreeOfFiveTwice() {
        Manager m;
        m.clickCell(3, 2);
        const QStringList shown = m.details();
        m.click(forms::manager::kDeleteButton);
        QCOMPARE(m.column(0), strings({"1", "2", "4", "5"}));
        QCOMPARE(m.grid->currentRow(), 3);
        QCOMPARE(m.details(), shown);
        m.click(forms::manager::kDeleteButton);
        QCOMPARE(m.column(0), strings({"1", "2", "5"}));
        QCOMPARE(m.stored().size(), size_t(3));
    }

    // Deleting the last row leaves no current row, so the second delete removes nothing and four
    // records stay stored.
    void deleteLastRow() {
        Manager m;
        m.clickCell(5, 1);
        m.click(forms::manager::kDeleteButton);
        QCOMPARE(m.grid->rowCount(), 5);
        QCOMPARE(m.grid->currentRow(), -1);
        m.click(forms::manager::kDeleteButton);
        QCOMPARE(m.stored().size(), size_t(4));
    }

    // A refill after each change writes only what changed, yet the grid must end exactly as a
    // fill from nothing: whole numbers, reals and bytes where texts belong, NULLs, and rows
    // changed by another program in between.
    void gridAfterChangesIsAFreshFill() {
        // Records 6 and 7 put a whole number, a real and a blob in site, account and address, plus
        // -7 with an empty account and a NULL address. After each step the grid is compared with a
        // fresh fill.
        Manager m((kFiveAccounts + "insert into qvacct (网站名, 账号, 网址) values (42, 1.5, "
                                   "x'41'), (-7, '', NULL);")
                      .c_str());
        const auto same = [&] { return gridRows(m) == freshGrid(m.dir.vault()); };
        QVERIFY(same());
        m.select(2);
        m.window->setText(forms::manager::kSiteBox, QStringLiteral("改过的"));
        m.click(forms::manager::kSaveButton);
        QVERIFY(same());
        m.click(forms::manager::kAddButton);
        QVERIFY(same());
        m.select(6);
        m.click(forms::manager::kDeleteButton);
        QVERIFY(same());
        // Another connection changes record 1's account to the real 2.25 and deletes record 3.
        // Load all must show "2.25" in row 1 and drop record 3.
        test::execSql(m.dir.vault(), "update qvacct set 账号 = 2.25 where 编号 = 1;"
                                     "delete from qvacct where 编号 = 3;");
        m.click(forms::manager::kLoadAllButton);
        QCOMPARE(m.grid->cellText(1, 2), QStringLiteral("2.25"));
        QVERIFY(same());
        m.click(forms::manager::kSearchButton);
        m.click(forms::manager::kLoadAllButton);
        QVERIFY(same());
    }

    // In an empty vault each add stores a record with only its number, so nine NULLs follow "1"
    // and "2".
    void addBlankRecords() {
        Manager m(nullptr);
        m.click(forms::manager::kAddButton);
        m.click(forms::manager::kAddButton);
        QCOMPARE(m.column(0), strings({"1", "2"}));
        QCOMPARE(m.column(1), strings({"", ""}));
        Rows expected(2, std::vector<std::optional<std::string>>(10));
        expected[0][0].emplace("1"); // not = "1": gcc 12 -O3 warns falsely (-Wrestrict)
        expected[1][0].emplace("2");
        QCOMPARE(m.stored(), expected);
        m.click(forms::manager::kSearchButton); // search for the empty text: NULL site names are
                                                // not found
        QCOMPARE(m.grid->rowCount(), 1);
        m.click(forms::manager::kLoadAllButton);
        // Once record 2 has a site name, the search for the empty text finds it alone, since
        // record 1's site name is still NULL.
        m.clickCell(2, 1);
        m.window->setText(forms::manager::kSiteBox, QStringLiteral("新网站"));
        m.click(forms::manager::kSaveButton);
        m.click(forms::manager::kSearchButton);
        QCOMPARE(m.column(0), strings({"2"}));
    }

    // The last case is 102400 copies of one character, sent through a single box.
    void textsRoundTrip_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("chinese") << QStringLiteral("中文网站 名称");
        QTest::newRow("emoji and rare") << QStringLiteral("😀𠀀 ✓ Ω");
        QTest::newRow("quotes and percent") << QStringLiteral("it's \"100%\" _x_ \\n");
        QTest::newRow("non-breaking space") << QString(QChar(0x00A0)) + QStringLiteral("x");
        QTest::newRow("100 KB") << QString(100 * 1024, QChar(u'笔'));
    }
    // Each box k gets the text followed by k, and the note (k = 3) is given several lines. After
    // the save the boxes are emptied and refilled by a click on another column of row 1. So the
    // boxes must come back from the vault, not from what was typed.
    void textsRoundTrip() {
        QFETCH(QString, text);
        Manager m;
        m.clickCell(1, 1);
        QStringList texts;
        for (int k = 1; k <= 9; ++k) {
            texts.append(text + QString::number(k));
        }
        texts[2] = text + QStringLiteral("\nsecond line\n\nfourth"); // the note is multi-line
        m.fill(texts);
        m.click(forms::manager::kSaveButton);
        QVERIFY(m.boxes.shown().isEmpty());
        m.fill(QStringList(9, QString()));
        m.clickCell(1, 2);
        QCOMPARE(m.details().mid(1), texts);
        const Rows row = m.stored("where 编号=1");
        for (int k = 1; k <= 9; ++k) {
            QCOMPARE(QString::fromStdString(row[0][size_t(k)].value_or("")), texts[k - 1]);
        }
    }
};

// The windows are real widgets, so the full application object is created rather than a GUI-less
// one.
QTEST_MAIN(ManagerTest)
#include "test_manager.moc"
