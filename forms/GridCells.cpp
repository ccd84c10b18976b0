#include "forms/GridCells.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace qv::forms {

GridCells::GridCells(int rows, int columns)
    : m_rows(rows), m_columns(columns),
      m_cellViews(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns)) {}

std::string_view GridCells::text(int row, int column) const {
    const Cell& cell = m_cellViews[index(row, column)];
    if (cell.store == 0) {
        return {};
    }
    if (cell.store == kInCell) {
        return {reinterpret_cast<const char*>(cell.where), cell.length};
    }
    const char* data = address(cell);
    std::size_t length = cell.length;
    if (length == kLongLength) {
        std::memcpy(&length, data - sizeof length, sizeof length);
    }
    return {data, length};
}

std::uint16_t GridCells::storeOf(const std::shared_ptr<const void>& owner) {
    if (m_stores[m_lastStore].keep == owner) {
        return m_lastStore;
    }
    for (std::size_t i = 1; i < m_stores.size(); ++i) {
        if (m_stores[i].cells > 0 && m_stores[i].keep == owner) {
            return m_lastStore = static_cast<std::uint16_t>(i);
        }
    }
    std::uint16_t added = 0;
    if (!m_freeStores.empty()) {
        added = m_freeStores.back();
        m_freeStores.pop_back();
    } else {
        // Shared stores are a few record sets' and own blocks grow, so this is never reached.
        if (m_stores.size() > kMostStores) {
            throw std::length_error("the grid keeps too many stores");
        }
        added = static_cast<std::uint16_t>(m_stores.size());
        m_stores.emplace_back();
    }
    m_stores[added].keep = owner;
    return m_lastStore = added;
}

void GridCells::release(Cell& cell) {
    if (cell.store != 0 && cell.store != kInCell) {
        Store& store = m_stores[cell.store];
        if (--store.cells == 0) {
            // No cell shows a text from it any more: the store may go.
            if (cell.store == m_ownStore) {
                m_ownStore = 0;
                m_ownNext = nullptr;
                m_ownFree = 0;
            }
            store.keep.reset();
            m_freeStores.push_back(cell.store);
        }
    }
    cell = Cell{};
}

void GridCells::assign(Cell& cell, const char* data, std::size_t length, std::uint16_t store) {
    cell = Cell{};
    std::memcpy(cell.where, &data, sizeof data);
    cell.length = static_cast<std::uint16_t>(std::min<std::size_t>(length, kLongLength));
    cell.store = store;
    ++m_stores[store].cells;
}

char* GridCells::newOwnBlock(std::size_t size, std::uint16_t& store) {
    std::shared_ptr<char[]> block(new char[size]);
    store = storeOf(std::shared_ptr<const void>(block, block.get()));
    return block.get();
}

bool GridCells::setSharedText(int row, int column, std::string_view utf8,
                              const std::shared_ptr<const void>& owner) {
    Cell& cell = m_cellViews[index(row, column)];
    if (utf8.empty()) {
        const bool held = cell.store != 0;
        release(cell);
        return held;
    }
    // A length the cell cannot hold goes in a copy, which carries it.
    if (utf8.size() >= kLongLength) {
        return setText(row, column, utf8);
    }
    if (cell.store != kInCell && address(cell) == utf8.data() && cell.length == utf8.size() &&
        m_stores[cell.store].keep == owner) {
        return false; // the same bytes of the same store: nothing changed
    }
    // Taken before the old text is let go: both may be in the same store.
    const std::uint16_t store = storeOf(owner);
    ++m_stores[store].cells;
    release(cell);
    --m_stores[store].cells;
    assign(cell, utf8.data(), utf8.size(), store);
    return true;
}

bool GridCells::setNumber(int row, int column, long long number) {
    char digits[24] = {};
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    const auto length = static_cast<std::size_t>(end - digits);
    Cell& cell = m_cellViews[index(row, column)];
    if (length > sizeof cell.where) {
        return setText(row, column, std::string_view(digits, length));
    }
    // The same digits, zero-padded as the cell keeps them: one 8-byte comparison.
    const bool same =
        cell.store == kInCell
            ? cell.length == length && std::memcmp(cell.where, digits, sizeof cell.where) == 0
            : text(row, column) == std::string_view(digits, length);
    if (same) {
        return false;
    }
    release(cell);
    std::memcpy(cell.where, digits, sizeof cell.where);
    cell.length = static_cast<std::uint16_t>(length);
    cell.store = kInCell;
    return true;
}

bool GridCells::setText(int row, int column, std::string_view utf8) {
    Cell& cell = m_cellViews[index(row, column)];
    if (text(row, column) == utf8) {
        return false; // the same text: nothing to copy
    }
    release(cell);
    if (utf8.empty()) {
        return true;
    }
    if (utf8.size() >= kLongLength) {
        // Its length goes in front of it, in a block of its own.
        std::size_t length = utf8.size();
        std::uint16_t store = 0;
        char* block = newOwnBlock(sizeof length + length, store);
        std::memcpy(block, &length, sizeof length);
        std::memcpy(block + sizeof length, utf8.data(), length);
        assign(cell, block + sizeof length, length, store);
        return true;
    }
    if (utf8.size() > m_ownFree) {
        // The rest of the current block stays unused; blocks grow so that stores never run out.
        const std::size_t size = std::max(m_ownBlockSize, utf8.size());
        m_ownBlockSize = std::min<std::size_t>(m_ownBlockSize * 2, 4 * 1024 * 1024);
        m_ownNext = newOwnBlock(size, m_ownStore);
        m_ownFree = size;
    }
    assign(cell, m_ownNext, utf8.size(), m_ownStore);
    std::memcpy(m_ownNext, utf8.data(), utf8.size());
    m_ownNext += utf8.size();
    m_ownFree -= utf8.size();
    return true;
}

void GridCells::setRowCount(int rows) {
    const std::size_t kept = static_cast<std::size_t>(rows) * static_cast<std::size_t>(m_columns);
    for (std::size_t i = kept; i < m_cellViews.size(); ++i) {
        release(m_cellViews[i]);
    }
    // Grown a little at a time (a row added), not doubled: a list of 100,000 rows would
    // otherwise hold room for twice its cells, and briefly three times while it moves.
    if (kept > m_cellViews.capacity()) {
        m_cellViews.reserve(kept + kept / 64);
    }
    m_cellViews.resize(kept);
    m_rows = rows;
}

void GridCells::setColumnCount(int columns) {
    std::vector<Cell> cells(static_cast<std::size_t>(m_rows) * static_cast<std::size_t>(columns));
    for (int row = 0; row < m_rows; ++row) {
        for (int column = 0; column < m_columns; ++column) {
            Cell& old = m_cellViews[index(row, column)];
            if (column < columns) {
                cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                      static_cast<std::size_t>(column)] = old;
            } else {
                release(old);
            }
        }
    }
    m_cellViews = std::move(cells);
    m_columns = columns;
}

std::size_t GridCells::storesInUse() const {
    return static_cast<std::size_t>(
        std::count_if(m_stores.begin() + 1, m_stores.end(), [](const Store& s) { return s.keep; }));
}

} // namespace qv::forms
