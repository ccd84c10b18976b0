#pragma once

#include "forms/GridCells.h"

#include <QAbstractScrollArea>
#include <QRect>
#include <QString>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::forms {

class GridAccessible;

class GridControl : public QAbstractScrollArea {
    Q_OBJECT

public:
    static constexpr int kRowHeight = 24;
    static constexpr int kDefaultColumnWidth = 60;

    explicit GridControl(QWidget* parent = nullptr);

    int rowCount() const { return m_cells.rowCount(); }
    // Counts of 0 or less and the present count are ignored. A dropped current row or column
    // leaves no current cell.
    void setRowCount(int count);
    int columnCount() const { return m_cells.columnCount(); }
    void setColumnCount(int count);

    // Cells outside the grid are ignored on write and read as "".
    void setCellText(int row, int column, const QString& text);
    // The same with UTF-8 text, as the vault holds it: no conversion on the way in.
    void setCellText(int row, int column, std::string_view utf8);
    // The same without a copy: the text lies in storage that `owner` keeps alive and unchanged
    // (a record set's rows). Writing a cell's present text again costs next to nothing.
    void setCellText(int row, int column, std::string_view utf8,
                     const std::shared_ptr<const void>& owner);
    // A whole number as its decimal digits, kept in the cell itself when they fit.
    void setCellNumber(int row, int column, long long number);
    QString cellText(int row, int column) const;

    // Columns outside the grid are ignored on write and read as 0.
    void setColumnWidth(int column, int width);
    int columnWidth(int column) const;

    // -1 when there is no current cell.
    int currentRow() const { return m_current.row; }
    int currentColumn() const { return m_current.column; }
    // Moves the current cell by program (scrolled into view, no signal); anything other than a
    // data cell clears it.
    void setCurrentCell(int row, int column);

    // Visible part of a cell in viewport coordinates; empty when the cell is out of view.
    QRect cellRect(int row, int column) const;
    // The cell (row, column) under a point of the viewport; (-1, -1) for none.
    std::pair<int, int> cellUnder(const QPoint& pos) const;

Q_SIGNALS:
    void currentCellChanged();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct CellPos {
        int row = -1;
        int column = -1;
        bool valid() const { return row >= 0; }
        bool operator==(const CellPos&) const = default;
    };

    bool hasDataCells() const { return rowCount() > 1 && columnCount() > 1; }
    int headerColumnWidth() const { return m_widths[0]; }
    int firstVisibleDataRow() const;
    int fullyVisibleDataRows() const;
    int dataColumnOffset(int column) const;
    QRect cellGeometry(int row, int column) const;
    QRect visibleAreaOf(int row, int column) const;
    CellPos cellAt(const QPoint& pos) const;
    void updateScrollBars();
    void scrollIntoView(CellPos cell);
    void paintCell(QPainter& painter, const QRect& rect, std::string_view text, bool header) const;
    // Tells assistive technology that the current cell moved (it is the focused cell while the
    // grid has the focus), and about rows that came or went.
    void announceCurrentCell();
    void announceRowCount(int before, bool droppedCurrent);
    void announceCellText(int row, int column);
    // After a write to a cell: a changed text is announced and, when in view, drawn.
    void cellChanged(int row, int column, bool changed);

    friend class GridAccessible;
    // The grid's table for assistive technology, once a client has asked for it.
    GridAccessible* m_accessibleTable = nullptr;

    GridCells m_cells;
    std::vector<int> m_widths;
    CellPos m_current;
    // Current cell when the mouse button went down; the release compares against it.
    CellPos m_pressCell;
    bool m_pressActive = false;
};

} // namespace qv::forms
