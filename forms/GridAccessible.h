// The grid as assistive technology sees it: a table whose cells, the header row and column
// included, are reachable by (row, column) and named by their text. Cell objects are made only
// when a client asks for one, so a grid of 100,000 rows costs nothing until it is read.
#pragma once

#include <QAccessibleWidget>
#include <QHash>

namespace qv::forms {

class GridControl;

class GridAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit GridAccessible(GridControl* grid);
    ~GridAccessible() override;

    GridControl* grid() const;

    // QAccessibleInterface
    void* interface_cast(QAccessible::InterfaceType type) override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    // QAccessibleTableInterface
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int selectedCellCount() const override { return 0; }
    QList<QAccessibleInterface*> selectedCells() const override { return {}; }
    QString columnDescription(int column) const override;
    QString rowDescription(int row) const override;
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    int columnCount() const override;
    int rowCount() const override;
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    // The grid has no selection: clicks and keys only move its current cell.
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent* event) override;

    // The cell object if a client has asked for it before, else nullptr (nothing is made).
    QAccessibleInterface* existingCell(int row, int column) const;

private:
    // Cell objects made so far, by row * columns + column.
    mutable QHash<qint64, QAccessible::Id> cells_;
    qint64 key(int row, int column) const;
    void dropCells(int fromRow);
};

// Makes the program's own widgets known to assistive technology: the grid as a table, and a
// form's window as a window (a plain QWidget would pass for a mere panel).
void InstallAccessibility();

} // namespace qv::forms
