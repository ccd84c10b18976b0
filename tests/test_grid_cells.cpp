// The grid's cells on their own: texts shared with their source live exactly as long as a cell
// shows them, numbers and long texts read back exactly, and nothing is kept that no cell uses.
#include "forms/GridCells.h"

#include <QTest>

#include <cstdint>
#include <memory>
#include <string>

class GridCellsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sharedTextsKeepTheirStoreAlive();
    void numbersAndLongTextsInCells();
};

// A fill from a record set shares its storage: the store lives exactly as long as a cell shows a
// text from it, and the texts read back unchanged whatever is written around them.
void GridCellsTest::sharedTextsKeepTheirStoreAlive() {
    qv::forms::GridCells cells(1, 4);
    cells.setRowCount(3);
    auto first = std::make_shared<std::string>("alpha,beta,gamma");
    const std::weak_ptr<std::string> firstAlive = first;
    const std::string_view firstText = *first;
    cells.setSharedText(1, 1, firstText.substr(0, 5), first);
    cells.setSharedText(1, 2, firstText.substr(6, 4), first);
    cells.setSharedText(2, 1, firstText.substr(11), first);
    cells.setText(0, 1, "header");
    first.reset(); // the grid alone keeps it now
    QVERIFY(!firstAlive.expired());
    QCOMPARE(cells.text(1, 1), std::string_view("alpha"));
    QCOMPARE(cells.text(2, 1), std::string_view("gamma"));
    QCOMPARE(cells.storesInUse(), size_t(2)); // the shared store and the grid's own block

    // Writing the same view again changes nothing; another store takes cells one by one.
    const char* before = cells.text(1, 1).data();
    cells.setSharedText(1, 1, cells.text(1, 1), firstAlive.lock());
    QCOMPARE(cells.text(1, 1).data(), before);
    auto second = std::make_shared<std::string>(std::string(70000, 'x') + "delta");
    const std::string_view secondText = *second;
    cells.setSharedText(1, 1, secondText.substr(70000), second);
    cells.setText(1, 2, secondText); // a copy larger than a block
    QVERIFY(!firstAlive.expired());  // (2, 1) still shows "gamma"
    QCOMPARE(cells.text(1, 2).size(), secondText.size());
    cells.setRowCount(2); // drops row 2, and with it the last text of the first store
    QVERIFY(firstAlive.expired());
    QCOMPARE(cells.text(1, 1), std::string_view("delta"));
    QCOMPARE(cells.text(0, 1), std::string_view("header"));

    cells.setColumnCount(2); // drops column 2's copied text
    cells.setText(0, 1, "");
    cells.setSharedText(1, 1, "", second);
    QCOMPARE(cells.text(1, 1), std::string_view());
    second.reset();
    QCOMPARE(cells.storesInUse(), size_t(0));
}

// A number short enough lives in its cell, a longer one and a text longer than a cell can count
// are copies; each reads back exactly and keeps no store alive it does not use.
void GridCellsTest::numbersAndLongTextsInCells() {
    qv::forms::GridCells cells(3, 2);
    struct Case {
        long long number;
        const char* text;
        std::size_t stores;
    };
    for (const Case& c : {Case{0, "0", 0}, Case{42, "42", 0}, Case{-1234567, "-1234567", 0},
                          Case{99999999, "99999999", 0}, Case{123456789, "123456789", 1},
                          Case{INT64_MIN, "-9223372036854775808", 1}}) {
        QVERIFY(cells.setNumber(1, 0, c.number));
        QCOMPARE(cells.text(1, 0), std::string_view(c.text));
        QCOMPARE(cells.storesInUse(), c.stores);
        QVERIFY(!cells.setNumber(1, 0, c.number)); // the same again changes nothing
        QVERIFY(!cells.setText(1, 0, c.text));
        QVERIFY(cells.setText(1, 0, "x"));
        QVERIFY(cells.setNumber(1, 0, c.number));
        QVERIFY(!cells.setNumber(1, 0, c.number));
        QCOMPARE(cells.text(1, 0), std::string_view(c.text));
        // The same digits as a copied text are the same text too.
        QVERIFY(cells.setText(1, 0, "x") && cells.setText(1, 0, c.text));
        QVERIFY(!cells.setNumber(1, 0, c.number));
    }
    auto large = std::make_shared<std::string>(70000, 'y');
    const std::weak_ptr<std::string> largeAlive = large;
    QVERIFY(cells.setSharedText(2, 1, *large, large));
    large.reset();
    QVERIFY(largeAlive.expired()); // copied, not shared: a cell cannot count its length
    QCOMPARE(cells.text(2, 1), std::string_view(std::string(70000, 'y')));
    QCOMPARE(cells.text(1, 0), std::string_view("-9223372036854775808"));
    cells.setRowCount(1);
    QCOMPARE(cells.storesInUse(), size_t(0));
}

QTEST_APPLESS_MAIN(GridCellsTest)
#include "test_grid_cells.moc"
