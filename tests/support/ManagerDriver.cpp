#include "tests/support/ManagerDriver.h"

#include "forms/ControlNames.h"
#include "tests/support/VaultFixture.h"

#include <QPushButton>
#include <QTest>

namespace qv::test {

const QList<const char16_t*> kDetailBoxes{
    forms::manager::kNumberBox,   forms::manager::kSiteBox,      forms::manager::kAccountBox,
    forms::manager::kNoteBox,     forms::manager::kUrlBox,       forms::manager::kPasswordBox,
    forms::manager::kEmailBox,    forms::manager::kQuestion1Box, forms::manager::kQuestion2Box,
    forms::manager::kQuestion3Box};

ManagerDriver::ManagerDriver(const std::string& setup) {
    dir.enter();
    if (!setup.empty()) {
        execSql(dir.vault(), setup);
    }
    app::LoadWindow(app::WindowKind::AccountManager);
    window = app::LoadedWindow(app::WindowKind::AccountManager);
    grid = window->grid(forms::manager::kGrid);
}

void ManagerDriver::click(const char16_t* button) const {
    QTest::mouseClick(window->button(button), Qt::LeftButton);
}

void ManagerDriver::clickCell(int row, int column) const {
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(row, column).center());
}

QStringList ManagerDriver::column(int c) const {
    QStringList texts;
    for (int r = 1; r < grid->rowCount(); ++r) {
        texts.append(grid->cellText(r, c));
    }
    return texts;
}

QStringList ManagerDriver::details() const {
    QStringList texts;
    for (const char16_t* box : kDetailBoxes) {
        texts.append(window->text(box));
    }
    return texts;
}

void ManagerDriver::fill(const QStringList& texts) const {
    for (int k = 1; k < kDetailBoxes.size(); ++k) {
        window->setText(kDetailBoxes[k], texts[k - 1]);
    }
}

Rows ManagerDriver::stored(const std::string& sql) const {
    return querySql(dir.vault(), sql);
}

} // namespace qv::test
