#pragma once

#include <QAbstractScrollArea>
#include <QRect>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::forms {

// Text cells of the grid as UTF-8, the texts of each row back to back in one string. Filling
// 100,000 rows from the vault then copies each text once, converts nothing, and costs about
// the size of the texts; only the cells on screen are ever turned into QStrings.
class GridCells {
public:
    GridCells(int rows, int columns);

    int rowCount() const { return m_rows; }
    int columnCount() const { return m_columns; }
    bool contains(int row, int column) const {
        return row >= 0 && row < m_rows && column >= 0 && column < m_columns;
    }
    // Callers check contains() first. The view is valid until the row is next changed.
    std::string_view text(int row, int column) const;
    void setText(int row, int column, std::string_view utf8);
    // Dropped rows or columns take their texts with them; new ones start empty.
    void setRowCount(int rows);
    void setColumnCount(int columns);

private:
    std::size_t index(int row, int column) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(m_columns) +
               static_cast<std::size_t>(column);
    }
    std::size_t offset(int row, int column) const;

    int m_rows;
    int m_columns;
    std::vector<std::string> m_rowTexts;
    // Byte length of every cell, row by row.
    std::vector<std::uint32_t> m_sizes;
};

// Read-only table of text cells. Row 0 and column 0 are headers that stay in view while the data
// area scrolls; only data cells (row >= 1, column >= 1) ever become current. Changes made by the
// program never raise currentCellChanged, only mouse and keyboard moves do.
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
