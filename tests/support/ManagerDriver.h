// The account manager in a throw-away program directory, driven as a user drives it: what the
// window tests, the reliability tests and the benchmark's checks all need to reach it.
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
extern const QList<const char16_t*> kDetailBoxes;

struct ManagerDriver {
    ProgramDir dir;
    MessageRecorder boxes;
    forms::FormWindow* window = nullptr;
    forms::GridControl* grid = nullptr;

    // Runs setup (SQL, none when empty) on the fresh vault, then opens the account manager.
    explicit ManagerDriver(const std::string& setup);

    void click(const char16_t* button) const;
    void clickCell(int row, int column) const;
    // Selects a grid row by a click on its site name.
    void select(int row) const { clickCell(row, 1); }
    // The texts of one grid column, the header row left out.
    QStringList column(int c) const;
    // The numbers of the listed accounts.
    QStringList listed() const { return column(0); }
    // The texts of the ten detail boxes.
    QStringList details() const;
    // Types the nine texts into the detail boxes after 编号.
    void fill(const QStringList& texts) const;
    // The result of a query on the vault file, read apart from the window.
    Rows stored(const std::string& sql) const;
};

} // namespace qv::test
