/*
 * Drives the account manager window as a user would. ManagerWindow finds the loaded window and its
 * grid through attach, then clicks, scrolls, keys and reads cells and detail boxes through those
 * two pointers, so attach must have succeeded before any other member is used. ManagerDriver
 * enters a fresh program directory, runs optional setup SQL on its vault, loads the window and
 * attaches to it, and reads the vault file directly for comparison.
 */
#include "tests/support/ManagerDriver.h"

#include "forms/ControlNames.h"
#include "tests/support/VaultFixture.h"

#include <QPushButton>
#include <QScrollBar>
#include <QTest>

namespace qv::test {

// The order is shared by details and fill: details reads all ten boxes, while fill skips index 0.
const QList<forms::EditBox> kDetailBoxes{
    forms::manager::kNumberBox,   forms::manager::kSiteBox,      forms::manager::kAccountBox,
    forms::manager::kNoteBox,     forms::manager::kUrlBox,       forms::manager::kPasswordBox,
    forms::manager::kEmailBox,    forms::manager::kQuestion1Box, forms::manager::kQuestion2Box,
    forms::manager::kQuestion3Box};

bool ManagerWindow::attach() {
    window = app::LoadedWindow(app::WindowKind::AccountManager);
    // With no loaded window the grid stays null, so attach reports false instead of the window
    // being dereferenced.
    grid = window ? window->control(forms::manager::kGrid) : nullptr;
    return grid != nullptr;
}

void ManagerWindow::click(forms::Control<QPushButton> button) const {
    QTest::mouseClick(window->control(button), Qt::LeftButton);
}

void ManagerWindow::clickCell(int row, int column) const {
    // The point is the cell's centre in viewport coordinates, so an off-screen cell is clicked
    // outside the view; select scrolls first for that reason.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(row, column).center());
}

void ManagerWindow::select(int row) const {
    // A click outside the view would hit nothing: scroll as the grid scrolls to a current row,
    // through the scroll bars a user would drag. Data row r sits at scroll position r - 1.
    QScrollBar* vertical = grid->verticalScrollBar();
    if (row - 1 < vertical->value()) {
        vertical->setValue(row - 1);
    } else if (row - 1 >= vertical->value() + vertical->pageStep()) {
        vertical->setValue(row - vertical->pageStep());
    }
    // The site-name cell's rect is empty when it is scrolled out sideways; scrolling fully left
    // brings column 1 back.
    if (grid->cellRect(row, 1).isEmpty()) {
        grid->horizontalScrollBar()->setValue(0);
    }
    clickCell(row, 1);
}

bool ManagerWindow::selectByKey(int row) const {
    // Column 2 is made current so that a single Left lands on column 1; the result is true only if
    // the key handling really moved there.
    grid->setCurrentCell(row, 2);
    QTest::keyClick(grid, Qt::Key_Left);
    return grid->currentRow() == row && grid->currentColumn() == 1;
}

QStringList ManagerWindow::column(int c) const {
    QStringList texts;
    // Row 0 is the header, so collection starts at 1.
    for (int r = 1; r < grid->rowCount(); ++r) {
        texts.append(grid->cellText(r, c));
    }
    return texts;
}

QStringList ManagerWindow::details() const {
    QStringList texts;
    for (forms::EditBox box : kDetailBoxes) {
        texts.append(window->text(box));
    }
    return texts;
}

void ManagerWindow::fill(const QStringList& texts) const {
    // k starts at 1 so the first box is never typed into; texts[k - 1] means texts must hold at
    // least nine entries.
    for (int k = 1; k < kDetailBoxes.size(); ++k) {
        window->setText(kDetailBoxes[k], texts[k - 1]);
    }
}

ManagerDriver::ManagerDriver(const std::string& setup) {
    // The directory is entered before setup and loading, so both the SQL and the window work on
    // this directory's vault.
    dir.enter();
    if (!setup.empty()) {
        execSql(dir.vault(), setup);
    }
    app::LoadWindow(app::WindowKind::AccountManager);
    attach();
}

Rows ManagerDriver::stored(const std::string& sql) const {
    return querySql(dir.vault(), sql);
}

} // namespace qv::test
