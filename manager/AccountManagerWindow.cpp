#include "manager/AccountManagerWindow.h"

#include "forms/ControlNames.h"
#include "forms/GridControl.h"
#include "store/Keys.h"
#include "store/Schema.h"
#include "store/Statements.h"

#include <array>

namespace qv::manager {

namespace {

struct ListColumn {
    const char16_t* header; // the leading blanks are part of the header text
    int width;
};
constexpr std::array<ListColumn, 4> kListColumns{{
    {u"编号", 50},
    {u"    网站名", 160},
    {u"账号", 160},
    {u"   备注", 210},
}};

// The detail box that shows each record column; columns 1 to 9 are saved from theirs.
constexpr std::array<forms::EditBox, store::kAccountColumnCount> kBoxOfColumn{
    forms::manager::kNumberBox,    forms::manager::kSiteBox,      forms::manager::kAccountBox,
    forms::manager::kNoteBox,      forms::manager::kUrlBox,       forms::manager::kPasswordBox,
    forms::manager::kEmailBox,     forms::manager::kQuestion1Box, forms::manager::kQuestion2Box,
    forms::manager::kQuestion3Box,
};

// The boxes a row selection fills from the record set, in the order they are filled.
constexpr std::array<int, 7> kColumnsReadOnSelection{
    store::kNoteColumn,      store::kEmailColumn,     store::kUrlColumn,
    store::kPasswordColumn,  store::kQuestion1Column, store::kQuestion2Column,
    store::kQuestion3Column,
};

QString readText(const store::VaultRecordSet& recordSet, int column) {
    std::string text;
    recordSet.readField(column, text);
    return app::TextFromStore(text);
}

// The same as the record set holds it, UTF-8 and uncopied, for the grid to take as it is.
std::string_view readUtf8(const store::VaultRecordSet& recordSet, int column) {
    std::string_view text;
    recordSet.readField(column, text);
    return text;
}

// The record's value in a column as stored, NULL as nothing; false when it cannot be read.
bool readStored(const store::VaultRecordSet& recordSet, int column,
                std::optional<std::string>& out) {
    std::string text;
    const bool read = recordSet.readField(column, text);
    out = recordSet.isNull(column) ? std::nullopt : std::optional<std::string>(text);
    return read;
}

// Whether a box that the selection filled from this stored value would store it again: an empty
// box stores NULL, so it leaves only a NULL as it was, not an empty text.
bool storesAgain(const QString& box, const std::optional<std::string>& shown) {
    return box.isEmpty() ? !shown : shown && box == app::TextFromStore(*shown);
}

// The grid shows four columns of each record: 编号, site name, account and note.
constexpr int kGridColumns = 4;

// Cell (row, c) of the grid given the record's stored value of column c: a text is shared
// with the record set's storage, a number kept as its digits, anything else read as text.
void setCell(forms::GridControl& grid, int row, int c, const store::StoredField& field,
             const store::VaultRecordSet& list, const std::shared_ptr<const void>& storage) {
    switch (field.kind) {
    case store::StoredField::Kind::Text:
        grid.setCellText(row, c, field.text, storage);
        break;
    case store::StoredField::Kind::Number:
        grid.setCellNumber(row, c, field.number);
        break;
    case store::StoredField::Kind::Other:
        grid.setCellText(row, c, readUtf8(list, c));
        break;
    }
}

} // namespace

AccountManagerWindow::AccountManagerWindow(forms::FormWindow& window) : WindowHandlers(window) {
    const auto bind = [&](forms::Control<QPushButton> button,
                          void (AccountManagerWindow::*handler)()) {
        connect(window.control(button), &QPushButton::clicked, this, handler);
    };
    bind(forms::manager::kSearchButton, &AccountManagerWindow::search);
    bind(forms::manager::kLoadAllButton, &AccountManagerWindow::loadAll);
    bind(forms::manager::kClearButton, &AccountManagerWindow::clear);
    bind(forms::manager::kAddButton, &AccountManagerWindow::addRecord);
    bind(forms::manager::kSaveButton, &AccountManagerWindow::saveRecord);
    bind(forms::manager::kDeleteButton, &AccountManagerWindow::deleteRecord);
    connect(&grid(), &forms::GridControl::currentCellChanged, this,
            &AccountManagerWindow::showSelectedRecord);
}

forms::GridControl& AccountManagerWindow::grid() const {
    return *window_.control(forms::manager::kGrid);
}

store::VaultRecordSet& AccountManagerWindow::list() const {
    return window_.recordSet(forms::manager::kRecordSet);
}

void AccountManagerWindow::creationFinished() {
    for (int c = 0; c < int(kListColumns.size()); ++c) {
        grid().setCellText(0, c, QString::fromUtf16(kListColumns[c].header));
        grid().setColumnWidth(c, kListColumns[c].width);
    }
    const QString path = app::ConcatTexts({app::WorkingDirectory(), app::kVaultFileTail});
    auto& connection = window_.connection(forms::manager::kConnection);
    connection.connect(app::StoreText(path), store::kDatabasePassword);
    list().bindConnection(&connection);
    window_.recordSet(forms::manager::kSaveRecordSet).bindConnection(&connection);
    loadAccountList();
}

void AccountManagerWindow::loadAccountList() {
    list().openQuery(store::selectAllStatement(store::kAccountTable));
    fillAccountGrid();
}

void AccountManagerWindow::fillAccountGrid() {
    // Looked up by name once, not once per cell.
    forms::GridControl& grid = this->grid();
    store::VaultRecordSet& list = this->list();
    const int n = list.recordCount();
    grid.setRowCount(n + 1);
    // The grid shares the record set's texts instead of copying them: a cell whose text did not
    // change since the last fill costs a comparison. A record's four values are read in one go.
    const std::shared_ptr<const void> storage = list.storage();
    std::array<store::StoredField, kGridColumns> fields;
    for (int i = 1; i <= n; ++i) {
        const bool stored = list.readStoredFields(fields);
        for (int c = 0; c < kGridColumns; ++c) {
            if (stored) {
                setCell(grid, i, c, fields[size_t(c)], list, storage);
            } else {
                grid.setCellText(i, c, readUtf8(list, c));
            }
        }
        list.moveNext();
    }
}

void AccountManagerWindow::search() {
    const QString s = window_.text(forms::manager::kSearchBox);
    list().openQuery(store::searchStatement(app::StoreText(s)));
    fillAccountGrid();
}

void AccountManagerWindow::loadAll() {
    loadAccountList();
}

void AccountManagerWindow::clear() {
    grid().setRowCount(1);
}

void AccountManagerWindow::showSelectedRecord() {
    // The grid raises its event only for a data cell; anything else has nothing to show.
    if (grid().currentRow() < 1) {
        return;
    }
    shown_.known = list().moveTo(grid().currentRow() - 1);
    for (int k = store::kSiteColumn; k < store::kAccountColumnCount; ++k) {
        readStored(list(), k, shown_.values[size_t(k)]);
    }
    for (int k : kColumnsReadOnSelection) {
        window_.setText(kBoxOfColumn[k], readText(list(), k));
    }
    window_.setText(forms::manager::kSiteBox, grid().cellText(grid().currentRow(), 1));
    window_.setText(forms::manager::kAccountBox, grid().cellText(grid().currentRow(), 2));
    window_.setText(forms::manager::kNumberBox, grid().cellText(grid().currentRow(), 0));
    shown_.number = window_.text(forms::manager::kNumberBox);
}

void AccountManagerWindow::reportRefusal(const store::VaultRecordSet& recordSet) const {
    switch (recordSet.lastFault()) {
    case store::ChangeFault::Engine:
        app::ShowErrorMessage(app::TextFromStore(recordSet.lastError()));
        break;
    case store::ChangeFault::Changed:
        app::ShowErrorMessage(kChangedElsewhereText);
        break;
    // Nothing to change (no row, a list that did not open) or a record already deleted
    // elsewhere: nothing the user did is lost.
    case store::ChangeFault::None:
    case store::ChangeFault::NotPossible:
    case store::ChangeFault::Gone:
        break;
    }
}

void AccountManagerWindow::addRecord() {
    list().addNew();
    list().writeField(store::kSiteColumn, std::string());
    if (!list().update()) {
        reportRefusal(list());
    }
    loadAccountList();
}

void AccountManagerWindow::saveRecord() {
    const QString n = window_.text(forms::manager::kNumberBox);
    auto& saved = window_.recordSet(forms::manager::kSaveRecordSet);
    saved.openQuery(store::accountByNumberStatement(app::StoreText(n)));
    // A box that would store what the record held when it was shown is not written, so a save
    // never puts back a value that another program has changed since; a column the save does
    // change whose value another program changed too refuses the whole save. An empty box
    // stores NULL, also over an empty text. Without a shown record (nothing selected) every box
    // is written.
    const bool known = shown_.known && shown_.number == n;
    std::array<bool, store::kAccountColumnCount> written{};
    bool changedElsewhere = false;
    for (int k = store::kSiteColumn; k < store::kAccountColumnCount; ++k) {
        const QString box = window_.text(kBoxOfColumn[k]);
        if (known && storesAgain(box, shown_.values[size_t(k)])) {
            continue;
        }
        std::optional<std::string> stored;
        if (known && readStored(saved, k, stored) && stored != shown_.values[size_t(k)]) {
            changedElsewhere = true;
        }
        written[size_t(k)] = saved.writeField(k, app::StoreText(box));
    }
    if (changedElsewhere) {
        saved.close();
        app::ShowErrorMessage(kChangedElsewhereText);
    } else if (!saved.update()) {
        reportRefusal(saved);
    } else if (known) {
        // What was saved is now what the boxes show.
        for (int k = store::kSiteColumn; k < store::kAccountColumnCount; ++k) {
            if (written[size_t(k)]) {
                readStored(saved, k, shown_.values[size_t(k)]);
            }
        }
    }
    loadAccountList();
}

void AccountManagerWindow::deleteRecord() {
    if (grid().currentRow() == -1) {
        return;
    }
    list().moveTo(grid().currentRow() - 1);
    if (!list().deleteCurrent()) {
        reportRefusal(list());
    }
    loadAccountList();
}

void RegisterAccountManagerWindow() {
    app::RegisterWindowKind(app::WindowKind::AccountManager, forms::kAccountManagerForm,
                            [](forms::FormWindow& w) { return new AccountManagerWindow(w); });
}

} // namespace qv::manager
