// The account manager driven as a user drives it: what the window tests, the reliability tests
// and the benchmark all need to reach it.
#pragma once

#include "forms/FormWindow.h"
#include "forms/GridControl.h"
#include "tests/support/GuiFixture.h"

#include <QList>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// The ten detail boxes in record-column order, 编号 first.
extern const QList<forms::EditBox> kDetailBoxes;

// An account manager window that is open already, however it was opened.
struct ManagerWindow {
    forms::FormWindow* window = nullptr;
    forms::GridControl* grid = nullptr;

    // Takes the account manager the program has loaded; false when none is.
    bool attach();

    void click(forms::Control<QPushButton> button) const;
    void clickCell(int row, int column) const;
    // Selects a grid row by a click on its site name, scrolled into view first when it is not
    // on screen.
    void select(int row) const;
    // Selects a grid row from the keyboard: the cell beside its site name is made current by
    // program, then Left moves onto the site name. False when the row did not become current.
    bool selectByKey(int row) const;
    // The texts of one grid column, the header row left out.
    QStringList column(int c) const;
    // The numbers of the listed accounts.
    QStringList listed() const { return column(0); }
    // The texts of the ten detail boxes.
    QStringList details() const;
    // Types the nine texts into the detail boxes after 编号.
    void fill(const QStringList& texts) const;
};

// The account manager opened directly in a throw-away program directory, with every message box
// it shows recorded.
struct ManagerDriver : ManagerWindow {
    ProgramDir dir;
    MessageRecorder boxes;

    // Runs setup (SQL, none when empty) on the fresh vault, then opens the account manager.
    explicit ManagerDriver(const std::string& setup);

    // The result of a query on the vault file, read apart from the window.
    Rows stored(const std::string& sql) const;
};

} // namespace qv::test
