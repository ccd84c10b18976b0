// The grid's cells as UTF-8 texts, without the toolkit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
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

} // namespace qv::forms
