#pragma once

#include <QAbstractScrollArea>
#include <QRect>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::forms {

// Text cells of the grid as UTF-8. A cell is a view of its text, which lies either in storage that
// the grid shares with its source (a record set's rows: no copy at all, and writing the very same
// text again costs one comparison) or in small blocks of the grid's own; a whole number short
// enough is kept in the cell itself. Each store is kept alive exactly as long as a cell still
// shows a text from it. A cell takes 12 bytes, so a million rows of four cells take 48 MB. Only
// the cells on screen are ever turned into QStrings.
class GridCells {
public:
    GridCells(int rows, int columns);

    int rowCount() const { return m_rows; }
    int columnCount() const { return m_columns; }
    bool contains(int row, int column) const {
        return row >= 0 && row < m_rows && column >= 0 && column < m_columns;
    }
    // Callers check contains() first. The view is valid until the cell, the row count or the
    // column count next changes.
    std::string_view text(int row, int column) const;
    // Copies the text into the grid's own storage. False when the cell already held that text
    // and nothing changed.
    bool setText(int row, int column, std::string_view utf8);
    // Shares the text instead: it lies in storage that `owner` keeps alive and never changes.
    // False when the cell already showed these very bytes.
    bool setSharedText(int row, int column, std::string_view utf8,
                       const std::shared_ptr<const void>& owner);
    // A whole number's decimal digits, in the cell itself when they fit. False as above.
    bool setNumber(int row, int column, long long number);
    // Dropped rows or columns take their texts with them; new ones start empty.
    void setRowCount(int rows);
    void setColumnCount(int columns);
    // How many stores the cells keep alive, the grid's own blocks included.
    std::size_t storesInUse() const;

private:
    // A text of a store: its first byte's address, its length (kLongLength: the length lies in
    // the 8 bytes before the text, for a copy longer than that) and the store. A number's digits
    // kept in the cell: the digits from the start, their count as the length, kInCell as the
    // store. Empty: all zero.
    struct Cell {
        unsigned char where[8] = {};
        std::uint16_t length = 0;
        std::uint16_t store = 0; // index into m_stores; 0: empty, no store
    };
    static constexpr std::uint16_t kLongLength = 0xFFFF;
    static constexpr std::uint16_t kInCell = 0xFFFF;
    static constexpr std::size_t kMostStores = kInCell - 1;
    struct Store {
        std::shared_ptr<const void> keep;
        std::size_t cells = 0;
    };
    static const char* address(const Cell& cell) {
        const char* data = nullptr;
        std::memcpy(&data, cell.where, sizeof data);
        return data;
    }

    std::size_t index(int row, int column) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(m_columns) +
               static_cast<std::size_t>(column);
    }
    std::uint16_t storeOf(const std::shared_ptr<const void>& owner);
    void assign(Cell& cell, const char* data, std::size_t length, std::uint16_t store);
    void release(Cell& cell);
    // A new block of the grid's own of at least size bytes, as a store.
    char* newOwnBlock(std::size_t size, std::uint16_t& store);

    int m_rows;
    int m_columns;
    std::vector<Cell> m_cellViews;
    std::vector<Store> m_stores{Store{}};
    std::vector<std::uint16_t> m_freeStores;
    std::uint16_t m_lastStore = 0; // the store used last: fills use one store for every cell
    // The grid's own block that copied texts are appended to, and its unused rest; each new
    // block is larger, so the stores never run out.
    std::uint16_t m_ownStore = 0;
    char* m_ownNext = nullptr;
    std::size_t m_ownFree = 0;
    std::size_t m_ownBlockSize = 64 * 1024;
};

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
