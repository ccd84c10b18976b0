/*
 * A scrollable grid whose row 0 and column 0 are frozen headers drawn over data cells that scroll
 * beneath them. Cell text lives in m_cells and column widths in m_widths, where index 0 is the
 * header column's width; the vertical scroll value counts data rows scrolled past, while the
 * horizontal one counts pixels. Writes pass through cellChanged, which tells assistive technology
 * and repaints only when the row can be seen. Keys and clicks move m_current: a key emits
 * currentCellChanged at once, a click only when the last held button is released. The paint pass
 * draws data cells, header row, header column and corner, each clipped to its own area.
 */
#include "forms/GridControl.h"

#include "forms/GridAccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionHeader>

#include <algorithm>
#include <utility>

namespace qv::forms {

namespace {

const QColor kGridLineColour(192, 192, 192);
constexpr int kTextMargin = 3;
// Pixels per arrow click on the horizontal bar; the vertical bar steps one row at a time.
constexpr int kHorizontalScrollStep = 20;

// Cells are drawn on one line: line breaks and tabs become blanks. Only a prefix that surely
// overflows the cell is converted and kept, so a 100 KB note costs no more to draw than a short
// one.
QString singleLinePrefix(std::string_view utf8, int width) {
    // The limit grows with the pixel width: a 100-pixel cell keeps at most 202 UTF-16 units, read
    // from at most 606 bytes.
    const qsizetype limit = 2 * static_cast<qsizetype>(width) + 2;
    // No UTF-16 unit takes more than 3 UTF-8 bytes; the cut falls on a character boundary.
    std::size_t cut = std::min(utf8.size(), static_cast<std::size_t>(3 * limit));
    // Bytes of the form 10xxxxxx continue a character, so the cut steps back until it sits on a
    // lead byte or on plain ASCII.
    while (cut > 0 && cut < utf8.size() && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    QString shown = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(cut));
    // All-ASCII input decodes one unit per byte, so 606 bytes give 606 units and are cut to 202; a
    // trailing high surrogate left alone by the cut is dropped so no half pair is drawn.
    if (shown.size() > limit) {
        shown.truncate(limit);
        if (shown.back().isHighSurrogate()) {
            shown.chop(1);
        }
    }
    for (QChar& ch : shown) {
        const char16_t c = ch.unicode();
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator) {
            ch = u' ';
        }
    }
    return shown;
}

} // namespace

// Starts as a 1x1 grid, which is the corner header cell alone, with one width entry for the header
// column.
GridControl::GridControl(QWidget* parent)
    : QAbstractScrollArea(parent), m_cells(1, 1), m_widths(1, kDefaultColumnWidth) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setFocusPolicy(Qt::StrongFocus);
    setFont(QApplication::font("QMessageBox"));
    InstallAccessibility();
    // Every pixel of the viewport is painted, headers included.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // One step is one data row, since the vertical value counts rows.
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setSingleStep(kHorizontalScrollStep);
    // Sets the ranges for the starting size; resizeEvent recomputes them later.
    updateScrollBars();
}

void GridControl::setRowCount(int count) {
    if (count <= 0 || count == rowCount()) {
        return;
    }
    // Both values are taken before the resize because rowCount() changes with it. With 10 rows and
    // row 7 current, setRowCount(5) clears the cell and announces rows 5 to 9 as removed. With no
    // current cell the row is -1, so nothing is dropped.
    const int before = rowCount();
    const bool dropsCurrent = m_current.row >= count;
    m_cells.setRowCount(count);
    if (dropsCurrent) {
        m_current = {};
    }
    updateScrollBars();
    viewport()->update();
    announceRowCount(before, dropsCurrent);
}

void GridControl::setColumnCount(int count) {
    if (count <= 0 || count == columnCount()) {
        return;
    }
    m_cells.setColumnCount(count);
    // New columns get the default width, and widths of dropped columns are discarded, so m_widths
    // keeps one entry per column.
    m_widths.resize(static_cast<std::size_t>(count), kDefaultColumnWidth);
    if (m_current.column >= count) {
        m_current = {};
    }
    updateScrollBars();
    viewport()->update();
}

void GridControl::setCellText(int row, int column, const QString& text) {
    // The text is converted only for a cell that exists; the UTF-8 bytes live just for the nested
    // call.
    if (m_cells.contains(row, column)) {
        const QByteArray utf8 = text.toUtf8();
        setCellText(row, column,
                    std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    }
}

void GridControl::setCellText(int row, int column, std::string_view utf8) {
    setCellText(row, column, utf8, nullptr);
}

void GridControl::setCellText(int row, int column, std::string_view utf8,
                              const std::shared_ptr<const void>& owner) {
    if (!m_cells.contains(row, column)) {
        return;
    }
    // Whether an owner is given picks the storage; the returned flag tells cellChanged whether the
    // text really changed.
    cellChanged(row, column,
                owner ? m_cells.setSharedText(row, column, utf8, owner)
                      : m_cells.setText(row, column, utf8));
}

void GridControl::setCellNumber(int row, int column, long long number) {
    if (m_cells.contains(row, column)) {
        cellChanged(row, column, m_cells.setNumber(row, column, number));
    }
}

void GridControl::cellChanged(int row, int column, bool changed) {
    if (!changed) {
        return; // the same text as before: nothing to draw or announce
    }
    announceCellText(row, column);
    // A bulk fill writes mostly rows out of view; those need no repaint.
    const int first = firstVisibleDataRow();
    // The header row is always on screen. A data row is repainted when it lies between the first
    // visible row and the partly shown one under the last full row: scrolled by 10 with 20 full
    // rows, rows 11 to 31 are repainted.
    if (row == 0 || (row >= first && row <= first + fullyVisibleDataRows())) {
        viewport()->update();
    }
}

QString GridControl::cellText(int row, int column) const {
    if (!m_cells.contains(row, column)) {
        return QString();
    }
    const std::string_view text = m_cells.text(row, column);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void GridControl::setColumnWidth(int column, int width) {
    if (column < 0 || column >= columnCount()) {
        return;
    }
    // Negative widths become 0. A zero-width column is skipped when painting and can never be hit
    // by cellAt.
    m_widths[static_cast<std::size_t>(column)] = std::max(0, width);
    updateScrollBars();
    viewport()->update();
}

int GridControl::columnWidth(int column) const {
    return column >= 0 && column < columnCount() ? m_widths[static_cast<std::size_t>(column)] : 0;
}

void GridControl::setCurrentCell(int row, int column) {
    const bool dataCell = row >= 1 && row < rowCount() && column >= 1 && column < columnCount();
    // Header cells and cells outside the grid clear the current cell; no signal and no
    // accessibility event follow.
    m_current = dataCell ? CellPos{row, column} : CellPos{};
    if (dataCell) {
        scrollIntoView(m_current);
    }
    viewport()->update();
}

int GridControl::firstVisibleDataRow() const {
    // Scroll value 0 shows data row 1 directly below the header row.
    return 1 + verticalScrollBar()->value();
}

int GridControl::fullyVisibleDataRows() const {
    // Space left under the header row, in whole rows: a 250-pixel viewport gives (250 - 24) / 24 =
    // 9. At least 1, so paging and scrolling always move.
    return std::max(1, (viewport()->height() - kRowHeight) / kRowHeight);
}

int GridControl::dataColumnOffset(int column) const {
    // The x of a data column inside the data area, summed from column 1: column 1 is at 0, and
    // passing columnCount() yields the full data width.
    int offset = 0;
    for (int c = 1; c < column; ++c) {
        offset += m_widths[static_cast<std::size_t>(c)];
    }
    return offset;
}

QRect GridControl::cellGeometry(int row, int column) const {
    // With row 11 first visible, row 12 gets y = 24 * (1 + 12 - 11) = 48. Rows scrolled past get
    // negative y, and data columns can land under the header column; cellRect clips them.
    const int y = row == 0 ? 0 : kRowHeight * (1 + row - firstVisibleDataRow());
    const int x = column == 0 ? 0
                              : headerColumnWidth() + dataColumnOffset(column) -
                                    horizontalScrollBar()->value();
    return {x, y, m_widths[static_cast<std::size_t>(column)], kRowHeight};
}

// Data cells scroll beneath the frozen header row and column, so each kind of cell has its own
// visible part of the viewport.
QRect GridControl::visibleAreaOf(int row, int column) const {
    const QRect area = viewport()->rect();
    const int left = column == 0 ? 0 : std::min(headerColumnWidth(), area.width());
    const int right = column == 0 ? std::min(headerColumnWidth(), area.width()) : area.width();
    const int top = row == 0 ? 0 : std::min(kRowHeight, area.height());
    const int bottom = row == 0 ? std::min(kRowHeight, area.height()) : area.height();
    // With a 60-pixel header column and a 300x200 viewport, data cells get (60, 24, 240, 176) and
    // header row cells over data columns get (60, 0, 240, 24). The min calls keep rects valid when
    // the viewport is smaller than the headers.
    return {left, top, right - left, bottom - top};
}

QRect GridControl::cellRect(int row, int column) const {
    if (!m_cells.contains(row, column)) {
        return {};
    }
    // The intersection is empty once the cell is scrolled out of its area.
    return cellGeometry(row, column).intersected(visibleAreaOf(row, column));
}

std::pair<int, int> GridControl::cellUnder(const QPoint& pos) const {
    const CellPos cell = cellAt(pos);
    return {cell.row, cell.column};
}

void GridControl::announceCurrentCell() {
    if (!(QAccessible::isActive() || m_accessibleTable) || !hasFocus() || !m_current.valid()) {
        return;
    }
    QAccessibleEvent event(this, QAccessible::Focus);
    // Child indices run row by row over all cells, headers included: with 5 columns, cell (2, 3)
    // is child 13.
    event.setChild(m_current.row * columnCount() + m_current.column);
    QAccessible::updateAccessibility(&event);
}

void GridControl::announceRowCount(int before, bool droppedCurrent) {
    if (!m_accessibleTable) {
        return; // no client has looked: there is nothing it could hold
    }
    const bool added = rowCount() > before;
    QAccessibleTableModelChangeEvent event(this,
                                           added ? QAccessibleTableModelChangeEvent::RowsInserted
                                                 : QAccessibleTableModelChangeEvent::RowsRemoved);
    // Growing from 10 to 15 rows reports rows 10 to 14 as inserted; shrinking from 10 to 5 reports
    // rows 5 to 9 as removed.
    event.setFirstRow(added ? before : rowCount());
    event.setLastRow((added ? rowCount() : before) - 1);
    // The toolkit hands the change to the table only while a desktop bridge is active; the
    // table's cells must follow the rows either way (dropping twice is harmless).
    m_accessibleTable->modelChange(&event);
    QAccessible::updateAccessibility(&event);
    if (droppedCurrent && hasFocus()) {
        // The focused cell went with its row: the grid itself holds the focus now.
        QAccessibleEvent focus(this, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    }
}

void GridControl::announceCellText(int row, int column) {
    // Only a cell that a client has looked at can be out of date; the rest are made afresh.
    if (QAccessibleInterface* cell =
            m_accessibleTable ? m_accessibleTable->existingCell(row, column) : nullptr) {
        QAccessibleEvent event(cell, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

GridControl::CellPos GridControl::cellAt(const QPoint& pos) const {
    CellPos cell;
    // Negative coordinates, and everything below the last row or right of the last column, give
    // the invalid position with both parts -1.
    if (pos.x() < 0 || pos.y() < 0) {
        return cell;
    }
    if (pos.y() < kRowHeight) {
        cell.row = 0;
    } else {
        const int row = firstVisibleDataRow() + (pos.y() - kRowHeight) / kRowHeight;
        if (row >= rowCount()) {
            return {};
        }
        cell.row = row;
    }
    if (pos.x() < headerColumnWidth()) {
        cell.column = 0;
        return cell;
    }
    // Right edges build up from the header's edge minus the scroll offset, so the first column
    // whose right edge lies past x is hit.
    int right = headerColumnWidth() - horizontalScrollBar()->value();
    for (int column = 1; column < columnCount(); ++column) {
        right += m_widths[static_cast<std::size_t>(column)];
        if (pos.x() < right) {
            cell.column = column;
            return cell;
        }
    }
    return {};
}

void GridControl::updateScrollBars() {
    const int rowsShown = fullyVisibleDataRows();
    QScrollBar* vertical = verticalScrollBar();
    // The top row may go no lower than the last data row minus the fully shown rows. With 99 data
    // rows and 9 shown the range ends at 90, which shows rows 91 to 99.
    vertical->setRange(0, std::max(0, rowCount() - 1 - rowsShown));
    vertical->setPageStep(rowsShown);

    const int dataWidth = dataColumnOffset(columnCount());
    const int shownWidth = std::max(0, viewport()->width() - headerColumnWidth());
    QScrollBar* horizontal = horizontalScrollBar();
    horizontal->setRange(0, std::max(0, dataWidth - shownWidth));
    // The page step is kept at 1 or more even when the headers fill the view.
    horizontal->setPageStep(std::max(1, shownWidth));
}

void GridControl::scrollIntoView(CellPos cell) {
    if (cell.row >= 1) {
        QScrollBar* vertical = verticalScrollBar();
        const int index = cell.row - 1;
        const int rowsShown = fullyVisibleDataRows();
        // index is the scroll value that puts the row at the top. A row above the view becomes the
        // top row; a row below it becomes the last full row. With value 10, 9 rows shown and row
        // 25, index 24 sets value 16, which shows rows 17 to 25.
        if (index < vertical->value()) {
            vertical->setValue(index);
        } else if (index >= vertical->value() + rowsShown) {
            vertical->setValue(index - rowsShown + 1);
        }
    }
    if (cell.column >= 1) {
        QScrollBar* horizontal = horizontalScrollBar();
        const int left = dataColumnOffset(cell.column);
        const int width = m_widths[static_cast<std::size_t>(cell.column)];
        const int shownWidth = std::max(0, viewport()->width() - headerColumnWidth());
        if (left < horizontal->value()) {
            horizontal->setValue(left);
        } else if (left + width > horizontal->value() + shownWidth) {
            // A column wider than the view shows its start.
            horizontal->setValue(std::min(left, left + width - shownWidth));
        }
    }
}

bool GridControl::event(QEvent* event) {
    // QWidget would turn a plain Tab into a focus move; the grid uses it to walk its cells.
    // Shift+Tab still leaves the grid.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            keyPressEvent(key);
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void GridControl::keyPressEvent(QKeyEvent* event) {
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    const int lastRow = rowCount() - 1;
    const int lastColumn = columnCount() - 1;
    int row = m_current.row;
    int column = m_current.column;
    switch (event->key()) {
    case Qt::Key_Up:
        row -= 1;
        break;
    case Qt::Key_Down:
        row += 1;
        break;
    case Qt::Key_Left:
        column -= 1;
        break;
    case Qt::Key_Right:
        column += 1;
        break;
    // Tab goes right and wraps to column 1 of the next row; on the last cell it stays put.
    case Qt::Key_Tab:
        if (column < lastColumn) {
            column += 1;
        } else if (row < lastRow) {
            row += 1;
            column = 1;
        }
        break;
    case Qt::Key_PageUp:
        row -= fullyVisibleDataRows();
        break;
    case Qt::Key_PageDown:
        row += fullyVisibleDataRows();
        break;
    case Qt::Key_Home:
        column = 1;
        if (ctrl) {
            row = 1;
        }
        break;
    case Qt::Key_End:
        column = lastColumn;
        if (ctrl) {
            row = lastRow;
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // No in-place editing: Enter is consumed and does nothing.
        event->accept();
        return;
    default:
        // Keys the grid does not use go to the base class, which handles scrolling keys.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
    // Without a current cell the first navigation key enters the grid at its first data cell, as
    // a click there would: a keyboard-only user could otherwise never reach an account.
    const CellPos target = !m_current.valid() ? (hasDataCells() ? CellPos{1, 1} : CellPos{})
                                              : CellPos{std::clamp(row, 1, lastRow),
                                                        std::clamp(column, 1, lastColumn)};
    // A move that clamping cancels, such as Up on row 1, repaints nothing and emits nothing.
    if (target == m_current) {
        return;
    }
    m_current = target;
    scrollIntoView(m_current);
    viewport()->update();
    announceCurrentCell();
    // Keyboard moves signal at once; mouse moves wait for the release.
    Q_EMIT currentCellChanged();
}

void GridControl::mousePressEvent(QMouseEvent* event) {
    // Only the first button of a press records the starting cell, so the release compares against
    // the cell from before the whole gesture.
    if (!m_pressActive) {
        m_pressActive = true;
        m_pressCell = m_current;
    }
    const CellPos hit = cellAt(event->position().toPoint());
    if (!hit.valid()) {
        return;
    }
    // Header cells stand for the nearest data cell.
    const CellPos before = m_current;
    // A header click picks the nearest data cell: column 3 of the header row gives (1, 3), the
    // corner gives (1, 1). A grid without data cells clears the current cell.
    m_current = hasDataCells() ? CellPos{std::max(hit.row, 1), std::max(hit.column, 1)} : CellPos{};
    viewport()->update();
    if (m_current != before) {
        announceCurrentCell();
    }
}

void GridControl::mouseReleaseEvent(QMouseEvent* event) {
    // Decide once the last held button is up.
    if (!m_pressActive || event->buttons() != Qt::NoButton) {
        return;
    }
    m_pressActive = false;
    const QPoint pos = viewport()->mapTo(this, event->position().toPoint());
    // A release outside the widget leaves the new current cell in place without a signal, as does
    // a click on the cell that was already current.
    if (rect().contains(pos) && m_current.valid() && m_current != m_pressCell) {
        Q_EMIT currentCellChanged();
    }
}

void GridControl::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
    // The toolkit announces the grid as focused after this returns; the current cell follows.
    QMetaObject::invokeMethod(this, &GridControl::announceCurrentCell, Qt::QueuedConnection);
}

void GridControl::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void GridControl::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A new size changes both the number of rows shown and the data width shown, so both ranges
    // change.
    updateScrollBars();
}

void GridControl::scrollContentsBy(int, int) {
    // The headers stay put while the data moves, so the view is redrawn rather than blitted.
    viewport()->update();
}

void GridControl::paintCell(QPainter& painter, const QRect& rect, std::string_view text,
                            bool header) const {
    // Each cell owns the grid lines along its right and bottom edges.
    const QRect inner = rect.adjusted(0, 0, -1, -1);
    if (header) {
        QStyleOptionHeader option;
        option.initFrom(this);
        option.rect = inner;
        option.state |= QStyle::State_Raised;
        option.orientation = Qt::Horizontal;
        option.position = QStyleOptionHeader::Middle;
        painter.fillRect(inner, palette().color(QPalette::Button));
        style()->drawControl(QStyle::CE_HeaderSection, &option, &painter, this);
    } else {
        painter.fillRect(inner, Qt::white);
    }
    painter.setPen(kGridLineColour);
    painter.drawLine(rect.right(), rect.top(), rect.right(), rect.bottom());
    painter.drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());

    const QRect textRect = inner.adjusted(kTextMargin, 0, -kTextMargin, 0);
    if (text.empty() || textRect.width() <= 0) {
        return;
    }
    // The prefix bounds the work first; elidedText then fits it to the width with an ellipsis.
    const QString shown = painter.fontMetrics().elidedText(singleLinePrefix(text, textRect.width()),
                                                           Qt::ElideRight, textRect.width());
    painter.setPen(header ? palette().color(QPalette::ButtonText) : QColor(Qt::black));
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void GridControl::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QRect area = viewport()->rect();
    painter.fillRect(area, Qt::white);

    // Visible data columns with their left edges, and visible data rows with their tops.
    std::vector<std::pair<int, int>> columns;
    // Columns are gathered only until one starts past the right edge. Zero-width columns are
    // skipped, as are those wholly under the header column: with a 60-pixel header, scroll 100 and
    // 60-pixel columns, column 1 ends at 20 and is skipped, while column 2 spans 20 to 80 and is
    // kept.
    int x = headerColumnWidth() - horizontalScrollBar()->value();
    for (int column = 1; column < columnCount() && x < area.width(); ++column) {
        const int width = m_widths[static_cast<std::size_t>(column)];
        if (width > 0 && x + width > headerColumnWidth()) {
            columns.emplace_back(column, x);
        }
        x += width;
    }
    const int firstRow = firstVisibleDataRow();
    // Includes the partly shown row under the last full row, and is limited to the last row.
    const int lastRow = std::min(rowCount() - 1, firstRow + fullyVisibleDataRows());
    const auto rowTop = [&](int row) { return kRowHeight * (1 + row - firstRow); };
    const auto widthOf = [&](int column) { return m_widths[static_cast<std::size_t>(column)]; };

    // Data goes first, and the header row, header column and corner each follow with their own
    // clip, so scrolled data never shows inside a header area.
    painter.setClipRect(visibleAreaOf(1, 1));
    for (int row = firstRow; row <= lastRow; ++row) {
        for (const auto& [column, left] : columns) {
            paintCell(painter, {left, rowTop(row), widthOf(column), kRowHeight},
                      m_cells.text(row, column), false);
        }
    }
    painter.setClipRect(visibleAreaOf(0, 1));
    for (const auto& [column, left] : columns) {
        paintCell(painter, {left, 0, widthOf(column), kRowHeight}, m_cells.text(0, column), true);
    }
    if (headerColumnWidth() > 0) {
        painter.setClipRect(visibleAreaOf(1, 0));
        for (int row = firstRow; row <= lastRow; ++row) {
            paintCell(painter, {0, rowTop(row), headerColumnWidth(), kRowHeight},
                      m_cells.text(row, 0), true);
        }
        painter.setClipRect(visibleAreaOf(0, 0));
        paintCell(painter, {0, 0, headerColumnWidth(), kRowHeight}, m_cells.text(0, 0), true);
    }

    // cellRect only tests whether the cell can be seen; the frame is drawn from the full geometry
    // under the data-area clip. Every path that sets the current cell stores a data cell, so that
    // clip fits.
    const QRect current = m_current.valid() ? cellRect(m_current.row, m_current.column) : QRect();
    if (!current.isEmpty()) {
        // The classic dotted focus frame just inside the cell's grid lines.
        painter.setClipRect(visibleAreaOf(1, 1));
        QPen pen{QColor(Qt::black)};
        pen.setDashPattern({1.0, 1.0});
        painter.setPen(pen);
        const QRect cell = cellGeometry(m_current.row, m_current.column);
        painter.drawRect(cell.adjusted(1, 1, -3, -3));
    }
}

} // namespace qv::forms
