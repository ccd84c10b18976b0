/*
 * Drives GridControl through its public setters and through synthetic mouse and key events. It
 * checks row and column counts, cell text, column widths, moving the current cell by click and by
 * keyboard, scrolling with a fixed header row and header column, and the grid's accessible table.
 * Row 0 and column 0 act as headers, so the first cell that can become current is (1, 1).
 * currentCellChanged is expected only from user input and never from setters. makeGrid gives a
 * shown grid whose viewport height is a whole number of rows, so page and scroll checks can count
 * in rows.
 */
#include "forms/GridControl.h"

#include <QAccessible>
#include <QKeySequence>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <string>

using qv::forms::GridControl;

namespace {

// Converts row counts to pixels for viewport sizes and click offsets.
constexpr int kRow = GridControl::kRowHeight;

// A shown grid of the form's shape: `rows` rows including the header, four columns, and a
// viewport exactly `visibleDataRows` rows (plus the header row) high, wide enough for every column.
std::unique_ptr<GridControl> makeGrid(int rows, int visibleDataRows = 20) {
    // The scroll-bar policies are fixed so the viewport size does not change with the row count.
    // The height is one header row plus visibleDataRows rows plus the frame; visibleDataRows = 3
    // gives 4 * kRow + frame. Returns null if the window is never exposed, and callers QVERIFY the
    // result.
    auto grid = std::make_unique<GridControl>();
    grid->setColumnCount(4);
    grid->setRowCount(rows);
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const int frame = 2 * grid->frameWidth();
    grid->resize(400 + frame, kRow * (1 + visibleDataRows) + frame);
    grid->show();
    if (!QTest::qWaitForWindowExposed(grid.get())) {
        return nullptr;
    }
    return grid;
}

// cellRect is in viewport coordinates, which is what the mouse events are sent to. A cell scrolled
// out of view has an empty rect.
QPoint centreOf(const GridControl& grid, int row, int column) {
    return grid.cellRect(row, column).center();
}

// Packs the current cell as (row, column) into x and y, so (-1, -1) means no current cell.
QPoint currentOf(const GridControl& grid) {
    return {grid.currentRow(), grid.currentColumn()};
}

} // namespace

class GridTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsEmptyWithoutCurrentCell();
    void rowCountRules_data();
    void rowCountRules();
    void shrinkThenGrowLeavesNoStaleText();
    void columnCountRules();
    void outOfRangeCellsAreIgnored_data();
    void outOfRangeCellsAreIgnored();
    void columnWidths();
    void clickMakesDataCellCurrent_data();
    void clickMakesDataCellCurrent();
    void clickWithoutDataRowsLeavesNoCurrentCell();
    void clickBelowLastRowChangesNothing();
    void releaseOutsideGridRaisesNothing();
    void keyboardMoves_data();
    void keyboardMoves();
    void firstKeyWithoutCurrentCellEntersAtFirstCell_data();
    void firstKeyWithoutCurrentCellEntersAtFirstCell();
    void keysWithoutDataRowsDoNothing();
    void keyboardMoveScrollsCurrentCellIntoView();
    void tabStaysInGridShiftTabLeaves();
    void headersStayInViewWhileScrolling();
    void programChangesRaiseNothing();
    void hundredThousandRows();
    void accessibleTable();
    void accessibleCellsFollowTheGrid();
};

void GridTest::startsEmptyWithoutCurrentCell() {
    // A new grid holds only the header row and has no current cell. Strong focus lets both a click
    // and Tab give it the focus.
    GridControl grid;
    QCOMPARE(grid.rowCount(), 1);
    QCOMPARE(grid.currentRow(), -1);
    QCOMPARE(grid.currentColumn(), -1);
    QCOMPARE(grid.focusPolicy(), Qt::StrongFocus);
}

void GridTest::rowCountRules_data() {
    // Each row starts from 6 rows with current cell (4, 2). Shrinking to 5 keeps row 4 because 4 <
    // 5; shrinking to 4 drops it and clears the current cell. A count of zero or less is ignored.
    QTest::addColumn<int>("newCount");
    QTest::addColumn<int>("expectedCount");
    QTest::addColumn<QPoint>("expectedCurrent"); // (row, column)

    // Start: 6 rows, each cell "r,c", current cell (4, 2).
    QTest::newRow("zero ignored") << 0 << 6 << QPoint(4, 2);
    QTest::newRow("negative ignored") << -1 << 6 << QPoint(4, 2);
    QTest::newRow("equal changes nothing") << 6 << 6 << QPoint(4, 2);
    QTest::newRow("shrink keeps current row") << 5 << 5 << QPoint(4, 2);
    QTest::newRow("shrink drops current row") << 4 << 4 << QPoint(-1, -1);
    QTest::newRow("shrink to header only") << 1 << 1 << QPoint(-1, -1);
    QTest::newRow("grow appends rows") << 9 << 9 << QPoint(4, 2);
}

void GridTest::rowCountRules() {
    QFETCH(int, newCount);
    QFETCH(int, expectedCount);
    QFETCH(QPoint, expectedCurrent);

    GridControl grid;
    grid.setColumnCount(4);
    grid.setRowCount(6);
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 4; ++c) {
            grid.setCellText(r, c, QStringLiteral("%1,%2").arg(r).arg(c));
        }
    }
    grid.setCurrentCell(4, 2);
    // The spy is attached after setup, so it sees only what setRowCount raises, which must be
    // nothing.
    QSignalSpy changed(&grid, &GridControl::currentCellChanged);

    grid.setRowCount(newCount);

    QCOMPARE(grid.rowCount(), expectedCount);
    QCOMPARE(currentOf(grid), expectedCurrent);
    QCOMPARE(changed.count(), 0);
    // Surviving cells keep their "r,c" text and dropped rows read as empty.
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 4; ++c) {
            const QString expected =
                r < expectedCount ? QStringLiteral("%1,%2").arg(r).arg(c) : QString();
            QCOMPARE(grid.cellText(r, c), expected);
        }
    }
    // Rows added by growing start empty; for the grow row these are rows 6 to 8.
    for (int r = 6; r < expectedCount; ++r) {
        for (int c = 0; c < 4; ++c) {
            QCOMPARE(grid.cellText(r, c), QString());
        }
    }
}

void GridTest::shrinkThenGrowLeavesNoStaleText() {
    // Text in dropped rows is discarded, not hidden. After shrinking to 2 and growing back to 6,
    // both row 5 and row 2 read empty, and writing to a cell still works.
    GridControl grid;
    grid.setColumnCount(4);
    grid.setRowCount(6);
    grid.setCellText(5, 3, QStringLiteral("old"));
    grid.setCellText(2, 1, QStringLiteral("kept"));
    grid.setRowCount(2);
    grid.setRowCount(6);
    QCOMPARE(grid.cellText(5, 3), QString());
    QCOMPARE(grid.cellText(2, 1), QString());
    grid.setCellText(1, 1, QStringLiteral("a"));
    QCOMPARE(grid.cellText(1, 1), QStringLiteral("a"));
}

void GridTest::columnCountRules() {
    // A column count of zero is ignored. Shrinking to 3 drops column 3, so the current cell (2, 3)
    // is cleared. Growing back leaves column 3 empty, and the new column 4 gets
    // kDefaultColumnWidth.
    GridControl grid;
    grid.setRowCount(3);
    grid.setColumnCount(4);
    grid.setCellText(2, 1, QStringLiteral("keep"));
    grid.setCellText(2, 3, QStringLiteral("drop"));
    grid.setCurrentCell(2, 3);

    grid.setColumnCount(0);
    QCOMPARE(grid.columnCount(), 4);

    grid.setColumnCount(3);
    QCOMPARE(grid.columnCount(), 3);
    QCOMPARE(currentOf(grid), QPoint(-1, -1));
    QCOMPARE(grid.cellText(2, 1), QStringLiteral("keep"));
    QCOMPARE(grid.cellText(2, 3), QString());

    grid.setColumnCount(5);
    QCOMPARE(grid.cellText(2, 1), QStringLiteral("keep"));
    QCOMPARE(grid.cellText(2, 3), QString());
    QCOMPARE(grid.columnWidth(4), GridControl::kDefaultColumnWidth);
}

void GridTest::outOfRangeCellsAreIgnored_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");

    // The grid is 3 rows by 4 columns; a flat store would spill these into neighbouring cells.
    QTest::newRow("negative row") << -1 << 0;
    QTest::newRow("negative column") << 1 << -1;
    QTest::newRow("row past end") << 3 << 0;
    QTest::newRow("column past end") << 1 << 4;
    QTest::newRow("both past end") << 3 << 4;
}

// Neither the addressed cell nor any real cell may hold text afterwards. In a flat row-major store
// with 4 columns, (1, 4) would land on index 1 * 4 + 4 = 8, which is cell (2, 0).
void GridTest::outOfRangeCellsAreIgnored() {
    QFETCH(int, row);
    QFETCH(int, column);

    GridControl grid;
    grid.setColumnCount(4);
    grid.setRowCount(3);
    grid.setCellText(row, column, QStringLiteral("x"));

    QCOMPARE(grid.cellText(row, column), QString());
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            QCOMPARE(grid.cellText(r, c), QString());
        }
    }
}

void GridTest::columnWidths() {
    // setColumnWidth ignores columns outside the grid, and columnWidth returns 0 for them.
    GridControl grid;
    grid.setColumnCount(4);
    for (int c = 0; c < 4; ++c) {
        QCOMPARE(grid.columnWidth(c), GridControl::kDefaultColumnWidth);
    }
    grid.setColumnWidth(3, 210);
    grid.setColumnWidth(4, 99);
    grid.setColumnWidth(-1, 99);
    QCOMPARE(grid.columnWidth(3), 210);
    QCOMPARE(grid.columnWidth(2), GridControl::kDefaultColumnWidth);
    QCOMPARE(grid.columnWidth(4), 0);
}

void GridTest::clickMakesDataCellCurrent_data() {
    QTest::addColumn<QPoint>("before"); // current cell before the click, (-1, -1) for none
    QTest::addColumn<QPoint>("clicked");
    QTest::addColumn<QPoint>("expected");
    // signals is the expected number of currentCellChanged emissions after the release.
    QTest::addColumn<int>("signals");

    // A click on a header cell picks the nearest data cell: in the header column it picks column 1
    // of that row, in the header row it picks row 1 of that column, and in the corner it picks (1,
    // 1). When that target is already current, nothing changes and nothing is emitted.
    QTest::newRow("data cell") << QPoint(-1, -1) << QPoint(2, 2) << QPoint(2, 2) << 1;
    QTest::newRow("header column") << QPoint(-1, -1) << QPoint(3, 0) << QPoint(3, 1) << 1;
    QTest::newRow("header row") << QPoint(-1, -1) << QPoint(0, 2) << QPoint(1, 2) << 1;
    QTest::newRow("corner") << QPoint(-1, -1) << QPoint(0, 0) << QPoint(1, 1) << 1;
    QTest::newRow("other column same row") << QPoint(2, 2) << QPoint(2, 3) << QPoint(2, 3) << 1;
    QTest::newRow("same cell again") << QPoint(2, 2) << QPoint(2, 2) << QPoint(2, 2) << 0;
    QTest::newRow("header row over current") << QPoint(1, 2) << QPoint(0, 2) << QPoint(1, 2) << 0;
    QTest::newRow("header column over current")
        << QPoint(3, 1) << QPoint(3, 0) << QPoint(3, 1) << 0;
}

void GridTest::clickMakesDataCellCurrent() {
    QFETCH(QPoint, before);
    QFETCH(QPoint, clicked);
    QFETCH(QPoint, expected);
    QFETCH(int, signals);

    auto grid = makeGrid(5);
    QVERIFY(grid);
    grid->setCurrentCell(before.x(), before.y());
    QSignalSpy changed(grid.get(), &GridControl::currentCellChanged);
    const QPoint at = centreOf(*grid, clicked.x(), clicked.y());

    // The current cell moves on the press, but the signal comes only with the release.
    QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(currentOf(*grid), expected);
    QCOMPARE(changed.count(), 0); // raised on release, not on press

    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(currentOf(*grid), expected);
    QCOMPARE(changed.count(), signals);
}

void GridTest::clickWithoutDataRowsLeavesNoCurrentCell() {
    // With only the header row there is no data cell to move to, so header clicks make nothing
    // current.
    auto grid = makeGrid(1);
    QVERIFY(grid);
    QSignalSpy changed(grid.get(), &GridControl::currentCellChanged);
    for (const QPoint cell : {QPoint(0, 0), QPoint(0, 2)}) {
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                          centreOf(*grid, cell.x(), cell.y()));
        QCOMPARE(currentOf(*grid), QPoint(-1, -1));
    }
    QCOMPARE(changed.count(), 0);
}

void GridTest::clickBelowLastRowChangesNothing() {
    auto grid = makeGrid(3);
    QVERIFY(grid);
    grid->setCurrentCell(2, 2);
    QSignalSpy changed(grid.get(), &GridControl::currentCellChanged);
    // Three rows below the last row's centre is empty space that still lies inside the 20-row
    // viewport.
    const QPoint below = centreOf(*grid, 2, 3) + QPoint(0, 3 * kRow);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, below);
    QCOMPARE(currentOf(*grid), QPoint(2, 2));
    QCOMPARE(changed.count(), 0);
}

void GridTest::releaseOutsideGridRaisesNothing() {
    auto grid = makeGrid(5);
    QVERIFY(grid);
    QSignalSpy changed(grid.get(), &GridControl::currentCellChanged);
    // The press makes (2, 2) current at once. Releasing outside the viewport then emits nothing.
    QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, centreOf(*grid, 2, 2));
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {},
                        QPoint(grid->viewport()->width() + 50, 10));
    QCOMPARE(currentOf(*grid), QPoint(2, 2));
    QCOMPARE(changed.count(), 0);

    // The next click elsewhere over the grid reports as usual.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centreOf(*grid, 3, 3));
    QCOMPARE(changed.count(), 1);
}

void GridTest::keyboardMoves_data() {
    // The grid has data rows 1 to 10, data columns 1 to 3 and three rows per page. PageDown from
    // row 2 lands on row 5, and from row 9 it stops at row 10. Tab moves to column 1 of the next
    // row at the end of a row, and stays put at the last cell.
    QTest::addColumn<QPoint>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QPoint>("expected");

    // 10 data rows, data columns 1..3, 3 data rows in view (one page).
    const int none = Qt::NoModifier;
    const int ctrl = Qt::ControlModifier;
    QTest::newRow("right") << QPoint(1, 1) << int(Qt::Key_Right) << none << QPoint(1, 2);
    QTest::newRow("right at last column")
        << QPoint(1, 3) << int(Qt::Key_Right) << none << QPoint(1, 3);
    QTest::newRow("left") << QPoint(4, 2) << int(Qt::Key_Left) << none << QPoint(4, 1);
    QTest::newRow("left at first column")
        << QPoint(4, 1) << int(Qt::Key_Left) << none << QPoint(4, 1);
    QTest::newRow("down") << QPoint(1, 1) << int(Qt::Key_Down) << none << QPoint(2, 1);
    QTest::newRow("down at last row")
        << QPoint(10, 2) << int(Qt::Key_Down) << none << QPoint(10, 2);
    QTest::newRow("up") << QPoint(5, 3) << int(Qt::Key_Up) << none << QPoint(4, 3);
    QTest::newRow("up at first row") << QPoint(1, 3) << int(Qt::Key_Up) << none << QPoint(1, 3);
    QTest::newRow("tab") << QPoint(1, 1) << int(Qt::Key_Tab) << none << QPoint(1, 2);
    QTest::newRow("tab wraps to next row")
        << QPoint(1, 3) << int(Qt::Key_Tab) << none << QPoint(2, 1);
    QTest::newRow("tab at last cell") << QPoint(10, 3) << int(Qt::Key_Tab) << none << QPoint(10, 3);
    QTest::newRow("page down") << QPoint(2, 2) << int(Qt::Key_PageDown) << none << QPoint(5, 2);
    QTest::newRow("page down stops at last row")
        << QPoint(9, 2) << int(Qt::Key_PageDown) << none << QPoint(10, 2);
    QTest::newRow("page down at last row")
        << QPoint(10, 2) << int(Qt::Key_PageDown) << none << QPoint(10, 2);
    QTest::newRow("page up") << QPoint(8, 1) << int(Qt::Key_PageUp) << none << QPoint(5, 1);
    QTest::newRow("page up stops at first row")
        << QPoint(2, 2) << int(Qt::Key_PageUp) << none << QPoint(1, 2);
    QTest::newRow("page up at first row")
        << QPoint(1, 2) << int(Qt::Key_PageUp) << none << QPoint(1, 2);
    QTest::newRow("home") << QPoint(4, 3) << int(Qt::Key_Home) << none << QPoint(4, 1);
    QTest::newRow("home at first column")
        << QPoint(4, 1) << int(Qt::Key_Home) << none << QPoint(4, 1);
    QTest::newRow("end") << QPoint(4, 1) << int(Qt::Key_End) << none << QPoint(4, 3);
    QTest::newRow("end at last column") << QPoint(4, 3) << int(Qt::Key_End) << none << QPoint(4, 3);
    QTest::newRow("ctrl+home") << QPoint(6, 3) << int(Qt::Key_Home) << ctrl << QPoint(1, 1);
    QTest::newRow("ctrl+end") << QPoint(2, 1) << int(Qt::Key_End) << ctrl << QPoint(10, 3);
    QTest::newRow("return does nothing")
        << QPoint(4, 2) << int(Qt::Key_Return) << none << QPoint(4, 2);
    QTest::newRow("enter does nothing")
        << QPoint(4, 2) << int(Qt::Key_Enter) << none << QPoint(4, 2);
}

void GridTest::keyboardMoves() {
    QFETCH(QPoint, start);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QPoint, expected);

    auto grid = makeGrid(11, 3);
    QVERIFY(grid);
    grid->setCurrentCell(start.x(), start.y());
    QCOMPARE(currentOf(*grid), start);
    QSignalSpy changed(grid.get(), &GridControl::currentCellChanged);

    QTest::keyClick(grid.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    QCOMPARE(currentOf(*grid), expected);
    // Exactly one signal is emitted when the cell moves, and none when a key leaves it in place.
    QCOMPARE(changed.count(), expected == start ? 0 : 1);
}

void GridTest::firstKeyWithoutCurrentCellEntersAtFirstCell_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    const int none = Qt::NoModifier;
    for (const Qt::Key key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right, Qt::Key_Tab,
                              Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End}) {
        // Each row is named after its key's text from QKeySequence.
        QTest::addRow("%s", qPrintable(QKeySequence(key).toString())) << int(key) << none;
    }
    QTest::newRow("ctrl+end") << int(Qt::Key_End) << int(Qt::ControlModifier);
}

void GridTest::firstKeyWithoutCurrentCellEntersAtFirstCell() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    auto grid = makeGrid(11, 3);
    QVERIFY(grid);
    // With no current cell, the first navigation key must not move relative to this scroll
    // position.
    grid->verticalScrollBar()->setValue(5); // scrolled away from the first row by the mouse
    QSignalSpy changed(grid.get(), &GridControl::currentCellChanged);
    // Keys that do not move the current cell still do nothing.
    for (const Qt::Key other : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_A, Qt::Key_Space}) {
        QTest::keyClick(grid.get(), other);
    }
    QCOMPARE(currentOf(*grid), QPoint(-1, -1));
    QCOMPARE(changed.count(), 0);

    QTest::keyClick(grid.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // Any navigation key, Ctrl+End included, lands on (1, 1) and scrolls it back into view, which
    // is why its rect is not empty.
    QCOMPARE(currentOf(*grid), QPoint(1, 1));
    QCOMPARE(changed.count(), 1);
    QVERIFY(!grid->cellRect(1, 1).isEmpty());

    // From there on the keys move as always.
    QTest::keyClick(grid.get(), Qt::Key_Down);
    QCOMPARE(currentOf(*grid), QPoint(2, 1));
    QCOMPARE(changed.count(), 2);
}

void GridTest::keysWithoutDataRowsDoNothing() {
    // With the header row only, no key can create a current cell.
    auto grid = makeGrid(1, 3);
    QVERIFY(grid);
    QSignalSpy changed(grid.get(), &GridControl::currentCellChanged);
    for (const Qt::Key key :
         {Qt::Key_Down, Qt::Key_Right, Qt::Key_Tab, Qt::Key_PageDown, Qt::Key_End, Qt::Key_Home}) {
        QTest::keyClick(grid.get(), key);
        QCOMPARE(currentOf(*grid), QPoint(-1, -1));
    }
    QCOMPARE(changed.count(), 0);
}

void GridTest::keyboardMoveScrollsCurrentCellIntoView() {
    auto grid = makeGrid(11, 3);
    QVERIFY(grid);
    grid->setColumnWidth(3, 600); // wider than the view: its start is shown
    grid->setCurrentCell(1, 1);
    QTest::keyClick(grid.get(), Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(currentOf(*grid), QPoint(10, 3));
    // After Ctrl+End the last cell is fully in view vertically. Its left edge sits just right of
    // the header column, so the start of the 600-pixel column is shown.
    const QRect last = grid->cellRect(10, 3);
    QVERIFY(!last.isEmpty());
    QCOMPARE(last.height(), kRow);
    QCOMPARE(last.left(), grid->columnWidth(0));

    QTest::keyClick(grid.get(), Qt::Key_Home, Qt::ControlModifier);
    // Ctrl+Home scrolls back so that (1, 1) sits just below the header row and just right of the
    // header column.
    QCOMPARE(grid->cellRect(1, 1).top(), kRow);
    QCOMPARE(grid->cellRect(1, 1).left(), grid->columnWidth(0));
}

void GridTest::tabStaysInGridShiftTabLeaves() {
    // The line edit comes before the grid in the layout, so Shift+Tab from the grid has a widget
    // to go back to.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit(&window);
    auto* grid = new GridControl(&window);
    layout->addWidget(edit);
    layout->addWidget(grid);
    grid->setColumnCount(4);
    grid->setRowCount(3);
    window.resize(400, 300);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // A click gives the grid the focus.
    edit->setFocus();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(2, 3).center());
    QVERIFY(grid->hasFocus());
    QCOMPARE(currentOf(*grid), QPoint(2, 3));

    QSignalSpy changed(grid, &GridControl::currentCellChanged);
    QTest::keyClick(grid, Qt::Key_Tab); // last cell: stays, and the focus stays too
    QVERIFY(grid->hasFocus());
    QCOMPARE(currentOf(*grid), QPoint(2, 3));
    QCOMPARE(changed.count(), 0);

    // Shift+Tab is the one key that leaves the grid. The current cell is kept while the focus
    // moves away.
    QTest::keyClick(grid, Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY(edit->hasFocus());
    QCOMPARE(currentOf(*grid), QPoint(2, 3));

    // Without a current cell Tab is still taken by the grid.
    grid->setRowCount(1);
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Tab);
    QVERIFY(grid->hasFocus());
    QCOMPARE(changed.count(), 0);
}

void GridTest::headersStayInViewWhileScrolling() {
    // There are 101 rows with five visible, and four 200-pixel columns that exceed the width, so
    // both directions can scroll.
    auto grid = makeGrid(101, 5);
    QVERIFY(grid);
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    for (int c = 0; c < 4; ++c) {
        grid->setCellText(0, c, QStringLiteral("H%1").arg(c));
        grid->setColumnWidth(c, 200);
    }
    for (int r = 1; r < 101; ++r) {
        for (int c = 0; c < 4; ++c) {
            grid->setCellText(r, c, QStringLiteral("%1/%2").arg(r).arg(c));
        }
    }
    const QRect headerRowBefore = grid->cellRect(0, 1);
    const QRect headerColumnBefore = grid->cellRect(3, 0);
    const QRect dataBefore = grid->cellRect(3, 1);
    const int w0 = grid->columnWidth(0);
    const QRect topStrip(w0, 0, 200, kRow);
    const QRect leftStrip(0, kRow, w0, 3 * kRow);
    const QImage before = grid->viewport()->grab().toImage();

    // Vertical scroll: the header row keeps its place and its pixels; data rows move up.
    grid->verticalScrollBar()->setValue(40);
    QCOMPARE(grid->cellRect(0, 1), headerRowBefore);
    QCOMPARE(grid->cellRect(3, 1), QRect());
    QCOMPARE(grid->cellRect(43, 1), dataBefore);
    QCOMPARE(grid->cellRect(43, 0), headerColumnBefore);
    QImage after = grid->viewport()->grab().toImage();
    QCOMPARE(after.copy(topStrip), before.copy(topStrip));
    QVERIFY(after.copy(leftStrip) != before.copy(leftStrip));

    // Horizontal scroll: the header column keeps its place; data columns move left.
    grid->verticalScrollBar()->setValue(0);
    // Column 1 is 200 pixels wide, so after scrolling by 150 its visible part is 200 - 150 = 50
    // pixels. That part starts at the header column's right edge instead of sliding under it.
    grid->horizontalScrollBar()->setValue(150);
    QCOMPARE(grid->cellRect(3, 0), headerColumnBefore);
    QCOMPARE(grid->cellRect(3, 1), QRect(w0, dataBefore.top(), 50, kRow));
    QCOMPARE(grid->cellRect(0, 1), QRect(w0, 0, 50, kRow));
    after = grid->viewport()->grab().toImage();
    QCOMPARE(after.copy(leftStrip), before.copy(leftStrip));
    QVERIFY(after.copy(topStrip) != before.copy(topStrip));

    // A click on a header cell still maps to its own row or column, not to what lies beneath.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(5, 0).center());
    QCOMPARE(currentOf(*grid), QPoint(5, 1));
}

void GridTest::programChangesRaiseNothing() {
    // The click creates a current cell and the spy starts after it. None of the setter calls below
    // may emit, not even the one that drops the current row.
    auto grid = makeGrid(3);
    QVERIFY(grid);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centreOf(*grid, 2, 2));
    QSignalSpy changed(grid.get(), &GridControl::currentCellChanged);
    grid->setRowCount(50);
    for (int r = 0; r < 50; ++r) {
        grid->setCellText(r, 1, QStringLiteral("x"));
    }
    grid->setColumnWidth(1, 160);
    grid->setColumnCount(5);
    grid->setCurrentCell(4, 4);
    grid->setRowCount(2); // drops the current row
    QCOMPARE(currentOf(*grid), QPoint(-1, -1));
    QCOMPARE(changed.count(), 0);
}

void GridTest::hundredThousandRows() {
    // The grid holds 100,000 data rows plus the header, including text with a line break. Ctrl+End
    // must reach the last cell, give it a rect, and still let the viewport paint.
    auto grid = makeGrid(1);
    QVERIFY(grid);
    constexpr int kRecords = 100000;
    grid->setRowCount(kRecords + 1);
    for (int r = 1; r <= kRecords; ++r) {
        grid->setCellText(r, 0, QString::number(r));
        grid->setCellText(r, 1, QStringLiteral("站点%1").arg(r));
        grid->setCellText(r, 2, QStringLiteral("user"));
        grid->setCellText(r, 3, QStringLiteral("note\nwith a line break"));
    }
    QCOMPARE(grid->rowCount(), kRecords + 1);
    QCOMPARE(grid->cellText(kRecords, 1), QStringLiteral("站点%1").arg(kRecords));

    grid->setCurrentCell(1, 1);
    QTest::keyClick(grid.get(), Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(currentOf(*grid), QPoint(kRecords, 3));
    QVERIFY(!grid->cellRect(kRecords, 3).isEmpty());
    QVERIFY(!grid->viewport()->grab().isNull());
}

// Assistive technology sees a table of every cell, headers included, named by the cell's text.
void GridTest::accessibleTable() {
    auto grid = makeGrid(4);
    QVERIFY(grid);
    for (int column = 0; column < 4; ++column) {
        grid->setCellText(0, column, QStringLiteral("head%1").arg(column));
    }
    grid->setCellText(2, 0, QStringLiteral("2"));
    grid->setCellText(2, 3, QStringLiteral("账户 b"));

    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(grid.get());
    QVERIFY(table && table->tableInterface());
    QCOMPARE(table->role(), QAccessible::Table);
    QAccessibleTableInterface* t = table->tableInterface();
    // The table has four rows by four columns, and its 16 children include the header cells.
    // cellAt returns null outside the grid.
    QCOMPARE(t->rowCount(), 4);
    QCOMPARE(t->columnCount(), 4);
    QCOMPARE(table->childCount(), 16);
    QVERIFY(!t->cellAt(4, 0));
    QVERIFY(!t->cellAt(0, 4));

    QAccessibleInterface* cell = t->cellAt(2, 3);
    QCOMPARE(cell->text(QAccessible::Name), QStringLiteral("账户 b"));
    QCOMPARE(cell->role(), QAccessible::Cell);
    QCOMPARE(t->cellAt(0, 2)->role(), QAccessible::ColumnHeader);
    QCOMPARE(t->cellAt(2, 0)->role(), QAccessible::RowHeader);
    QCOMPARE(cell->tableCellInterface()->columnHeaderCells().value(0), t->cellAt(0, 3));
    QCOMPARE(cell->tableCellInterface()->rowHeaderCells().value(0)->text(QAccessible::Name),
             QStringLiteral("2"));
    // The same cell object is returned each time it is asked for. Children are numbered row-major,
    // so (2, 3) is 2 * 4 + 3 = 11.
    QCOMPARE(t->cellAt(2, 3), cell); // asked twice, one object
    QCOMPARE(table->indexOfChild(cell), 2 * 4 + 3);
    QCOMPARE(table->child(11), cell);
    QCOMPARE(table->childAt(grid->viewport()->mapToGlobal(centreOf(*grid, 2, 3)).x(),
                            grid->viewport()->mapToGlobal(centreOf(*grid, 2, 3)).y()),
             cell);

    // The current cell is the focused one (the desktop suite hears the announcements).
    QVERIFY(!table->focusChild());
    grid->setFocus();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centreOf(*grid, 2, 3));
    QCOMPARE(table->focusChild(), cell);
    QVERIFY(cell->state().focused);
    QVERIFY(!t->cellAt(1, 3)->state().focused);
    QTest::keyClick(grid.get(), Qt::Key_Up);
    QCOMPARE(table->focusChild(), t->cellAt(1, 3));
    QVERIFY(!cell->state().focused);

    // A clear takes the focused cell's row: no cell holds the focus.
    grid->setRowCount(1);
    QVERIFY(!table->focusChild());
}

void GridTest::accessibleCellsFollowTheGrid() {
    // There are 100,001 rows of 4 cells, 400,004 children in all. A cell object reports the live
    // text of its cell.
    auto grid = makeGrid(100001);
    QVERIFY(grid);
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(grid.get());
    QAccessibleTableInterface* t = table->tableInterface();
    QCOMPARE(t->rowCount(), 100001);
    QCOMPARE(table->childCount(), 400004);

    grid->setCellText(99999, 1, QStringLiteral("old"));
    QAccessibleInterface* far = t->cellAt(99999, 1);
    const QAccessible::Id farId = QAccessible::uniqueId(far);
    QCOMPARE(far->text(QAccessible::Name), QStringLiteral("old"));
    grid->setCellText(99999, 1, QStringLiteral("new"));
    QCOMPARE(far->text(QAccessible::Name), QStringLiteral("new"));

    // A clear drops the rows; their cell objects go with them, and a refill makes new ones.
    grid->setRowCount(1);
    QCOMPARE(t->rowCount(), 1);
    QVERIFY(!t->cellAt(99999, 1));
    // After the shrink, the old cell's id no longer resolves. After growing again, cellAt returns
    // a valid new cell whose text is empty.
    QVERIFY(!QAccessible::accessibleInterface(farId));
    grid->setRowCount(100001);
    QAccessibleInterface* again = t->cellAt(99999, 1);
    QVERIFY(again && again->isValid());
    QCOMPARE(again->text(QAccessible::Name), QString());
}

// QTEST_MAIN supplies main(). It creates the application object and runs every private slot of
// GridTest.
QTEST_MAIN(GridTest)
#include "test_grid.moc"
