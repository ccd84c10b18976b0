/*
 * Presents the grid to assistive technology as a table of lazily made cell objects, and a form's
 * window as a window. GridAccessible answers table queries from the grid's live counts and texts.
 * It makes a GridCellAccessible for a (row, column) only on first request, registers it with Qt
 * and keeps just its Id under a packed row/column key. Cells are deleted when the table goes, on a
 * model reset, or from the first removed row onward. The factory that builds these objects is
 * installed once by InstallAccessibility.
 */
#include "forms/GridAccessible.h"

#include "forms/FormWindow.h"
#include "forms/GridControl.h"

#include <QPointer>

#include <algorithm>
#include <limits>

namespace qv::forms {

namespace {

// One cell, header cells included. It holds its place, not its text: the text is read from the
// grid whenever a client asks, so a cell object never goes stale.
class GridCellAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    // The grid is held through a QPointer, so once the grid is destroyed every query on the cell
    // finds it invalid instead of reaching a dead widget.
    GridCellAccessible(GridControl* grid, int row, int column)
        : grid_(grid), row_(row), column_(column) {}

    bool isValid() const override {
        // Checked against the grid's current counts, so a cell past the end after rows shrink
        // turns invalid rather than reading another row's text.
        return grid_ && row_ < grid_->rowCount() && column_ < grid_->columnCount();
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return table() ? table()->window() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return table(); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    // Name and Value both give the grid's text at this moment; every other text kind is empty.
    QString text(QAccessible::Text t) const override {
        if (!isValid() || (t != QAccessible::Name && t != QAccessible::Value)) {
            return QString();
        }
        return grid_->cellText(row_, column_);
    }
    void setText(QAccessible::Text, const QString&) override {} // read-only cells

    QRect rect() const override {
        if (!isValid()) {
            return {};
        }
        // cellRect is in viewport coordinates and is mapped to the screen, where clients work; an
        // empty rect gives an empty result.
        const QRect local = grid_->cellRect(row_, column_);
        if (local.isEmpty()) {
            return {};
        }
        return QRect(grid_->viewport()->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::Role role() const override {
        // Row 0 is tested first, so the corner cell (0, 0) counts as a column header.
        if (row_ == 0) {
            return QAccessible::ColumnHeader;
        }
        return column_ == 0 ? QAccessible::RowHeader : QAccessible::Cell;
    }

    QAccessible::State state() const override {
        QAccessible::State state;
        state.readOnly = true;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        // Only cells with both row and column from 1 are reported focusable; header cells never
        // are.
        const bool dataCell = row_ >= 1 && column_ >= 1;
        state.focusable = dataCell;
        state.selectable = false;
        // The current cell is always active, but focused only while the grid itself has keyboard
        // focus.
        const bool current = grid_->currentRow() == row_ && grid_->currentColumn() == column_;
        state.focused = current && grid_->hasFocus();
        state.active = current;
        // A cell with no rectangle in the viewport is reported both invisible and offscreen.
        if (grid_->cellRect(row_, column_).isEmpty()) {
            state.invisible = true;
            state.offscreen = true;
        }
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::TableCellInterface
                   ? static_cast<QAccessibleTableCellInterface*>(this)
                   : nullptr;
    }

    // QAccessibleTableCellInterface: row 0 heads every column, column 0 every row.
    bool isSelected() const override { return false; }
    QList<QAccessibleInterface*> columnHeaderCells() const override {
        return headerCell(0, column_);
    }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return headerCell(row_, 0); }
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override {
        return grid_ ? QAccessible::queryAccessibleInterface(grid_.data()) : nullptr;
    }

private:
    // Goes through the table's cellAt, so a header cell is the one registered object every caller
    // gets, made on first request.
    QList<QAccessibleInterface*> headerCell(int row, int column) const {
        QAccessibleInterface* owner = table();
        QAccessibleInterface* cell = owner && owner->tableInterface()
                                         ? owner->tableInterface()->cellAt(row, column)
                                         : nullptr;
        return cell ? QList<QAccessibleInterface*>{cell} : QList<QAccessibleInterface*>{};
    }

    QPointer<GridControl> grid_;
    int row_;
    int column_;
};

// Consulted for an object that has no interface yet; nullptr leaves every other class to the
// default factories.
QAccessibleInterface* accessibleFactory(const QString&, QObject* object) {
    if (auto* grid = qobject_cast<GridControl*>(object)) {
        return new GridAccessible(grid);
    }
    if (auto* window = qobject_cast<FormWindow*>(object)) {
        return new QAccessibleWidget(window, QAccessible::Window);
    }
    return nullptr;
}

} // namespace

GridAccessible::GridAccessible(GridControl* grid) : QAccessibleWidget(grid, QAccessible::Table) {
    // The grid keeps a pointer back to its table object.
    grid->m_accessibleTable = this;
}

GridAccessible::~GridAccessible() {
    // A grid being destroyed is already gone from object(); one that lives on forgets its table.
    if (auto* grid = qobject_cast<GridControl*>(object())) {
        grid->m_accessibleTable = nullptr;
    }
    // Deletes every cell object made for this table, so none outlives it.
    dropCells(0);
}

GridControl* GridAccessible::grid() const {
    return static_cast<GridControl*>(widget());
}

void* GridAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TableInterface) {
        return static_cast<QAccessibleTableInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(type);
}

qint64 GridAccessible::key(int row, int column) const {
    // Row in the upper 32 bits, the column's bits in the lower: row 3, column 2 gives
    // 0x0000000300000002, and dropCells recovers the row with >> 32.
    return (static_cast<qint64>(row) << 32) | static_cast<quint32>(column);
}

int GridAccessible::rowCount() const {
    return grid()->rowCount();
}

int GridAccessible::columnCount() const {
    return grid()->columnCount();
}

// Children are the cells, row by row: index = row * columns + column.
int GridAccessible::childCount() const {
    // Multiplied in 64 bits and clamped: 100,000 rows by 30,000 columns is 3,000,000,000, beyond
    // int, so INT_MAX is reported.
    const qint64 count = static_cast<qint64>(rowCount()) * columnCount();
    return static_cast<int>(std::min<qint64>(count, std::numeric_limits<int>::max()));
}

QAccessibleInterface* GridAccessible::child(int index) const {
    const int columns = columnCount();
    if (index < 0 || columns <= 0) {
        return nullptr;
    }
    // With 4 columns, index 9 is row 2, column 1; an index past the last row gives nullptr through
    // cellAt's bounds check.
    return cellAt(index / columns, index % columns);
}

int GridAccessible::indexOfChild(const QAccessibleInterface* child) const {
    if (!child) {
        return -1;
    }
    // const_cast because tableCellInterface() is not const; a cell of another table gives -1.
    auto* cell = const_cast<QAccessibleInterface*>(child)->tableCellInterface();
    if (!cell || cell->table() != this) {
        return -1;
    }
    return cell->rowIndex() * columnCount() + cell->columnIndex();
}

QAccessibleInterface* GridAccessible::cellAt(int row, int column) const {
    if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) {
        return nullptr;
    }
    if (QAccessibleInterface* made = existingCell(row, column)) {
        return made;
    }
    auto* cell = new GridCellAccessible(grid(), row, column);
    // The registry takes the cell and returns its Id; only the Id is kept, and existingCell looks
    // the object up again by it.
    cells_.insert(key(row, column), QAccessible::registerAccessibleInterface(cell));
    return cell;
}

QAccessibleInterface* GridAccessible::existingCell(int row, int column) const {
    const auto found = cells_.constFind(key(row, column));
    return found == cells_.constEnd() ? nullptr : QAccessible::accessibleInterface(*found);
}

QAccessibleInterface* GridAccessible::childAt(int x, int y) const {
    const GridControl* g = grid();
    // The screen point is mapped into the viewport; a negative row from cellUnder means no cell
    // lies there.
    const auto [row, column] = g->cellUnder(g->viewport()->mapFromGlobal(QPoint(x, y)));
    return row < 0 ? nullptr : cellAt(row, column);
}

QAccessibleInterface* GridAccessible::focusChild() const {
    const GridControl* g = grid();
    // A negative current row means there is no current cell, so there is no focus child.
    if (g->currentRow() < 0) {
        return nullptr;
    }
    return cellAt(g->currentRow(), g->currentColumn());
}

QString GridAccessible::columnDescription(int column) const {
    // Row 0 holds the column headings, column 0 the row headings.
    return grid()->cellText(0, column);
}

QString GridAccessible::rowDescription(int row) const {
    return grid()->cellText(row, 0);
}

void GridAccessible::modelChange(QAccessibleTableModelChangeEvent* event) {
    switch (event->modelChangeType()) {
    case QAccessibleTableModelChangeEvent::ModelReset:
        dropCells(0);
        break;
    case QAccessibleTableModelChangeEvent::RowsRemoved:
        // From firstRow on, each place now shows another row or is gone, so those cells are
        // deleted and made afresh when next asked for; rows above keep theirs.
        dropCells(event->firstRow());
        break;
    default:
        break;
    }
}

void GridAccessible::dropCells(int fromRow) {
    for (auto it = cells_.begin(); it != cells_.end();) {
        // The key's upper half is the row; deleting through the registry while erasing the entry
        // keeps both in step.
        if ((it.key() >> 32) >= fromRow) {
            QAccessible::deleteAccessibleInterface(it.value());
            it = cells_.erase(it);
        } else {
            ++it;
        }
    }
}

void InstallAccessibility() {
    // A function-local static is initialised once, so repeated calls install the factory only
    // once.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    (void)installed;
}

} // namespace qv::forms
