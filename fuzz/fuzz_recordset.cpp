// Fuzzes the record set: operations in the order the input gives, checked one by one against a
// plain model of what each must do: what it returns, what it reads, what the table in the file
// holds afterwards, and how often the error box is shown. Another connection changes, adds and
// deletes rows behind the record set's back, so optimistic locking is exercised as well.
#include "fuzz/ScratchVault.h"
#include "store/Keys.h"
#include "store/Schema.h"
#include "store/VaultFile.h"
#include "store/VaultRecordSet.h"

#include <sqlite3.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace qv;

namespace {

using Text = std::optional<std::string>; // nullopt is NULL
using Cells = std::array<Text, 9>;       // columns 1..9; 编号 is the key

// Drives one record set through up to 64 operations per input, each picked by an input byte, and
// after every step checks it against Model, which mirrors both the table in the file and the
// record set's result, position and pending change. Vault keeps the scratch vault and two
// connections alive across runs, and each run starts by emptying the table. The other connection's
// edits go only into Model::table, not into the rows the record set already read, so a later save
// or delete of such a row must fail. After each step the report count, recordCount, fieldCount and
// the whole table are compared.
const auto& kNames = store::kAccountColumns;

// Aborting makes the fuzzer keep the input as a crash, and the step number shows where the model
// and the record set parted.
[[noreturn]] void fail(const char* what, int step) {
    std::fprintf(stderr, "step %d: %s\n", step, what);
    std::abort();
}

// Reads the input front to back; past its end every read gives 0.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool empty() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    std::string bytes() {
        // The length byte gives 0 to 23 characters; near the end of the input the text comes out
        // shorter. For example, a length byte of 30 asks for 6 characters.
        const size_t length = byte() % 24;
        std::string text;
        while (text.size() < length && !empty()) {
            text += char(byte());
        }
        return text;
    }
};

// Two connections to one vault for the whole run: opening derives the key, slow by design.
struct Vault {
    // Declared first, so it is built first and destroyed last.
    fuzz::ScratchVault scratch{"recordset"}; // first, so that it outlives both connections
    store::VaultConnection connection;       // the record set's
    store::VaultConnection other;            // behind its back
    // Counts every open failure the store reports, so each step can compare how many reports it
    // caused.
    int reports = 0;

    Vault() {
        scratch.connect(connection);
        scratch.connect(other);
        // The lambda holds this; that is sound only because the instance is a function static that
        // lives for the whole process.
        store::setOpenFailureReporter([this](const store::OpenFailure&) { ++reports; });
    }

    void exec(const char* sql) const {
        if (sqlite3_exec(other.handle(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::abort();
        }
    }

    // Runs one statement on the other connection with the given texts bound in order, then the
    // row number where the statement asks for one more.
    void run(const std::string& sql, const std::vector<Text>& values, long long id = 0) const {
        sqlite3_stmt* raw = nullptr;
        sqlite3_prepare_v2(other.handle(), sql.c_str(), -1, &raw, nullptr);
        const store::StatementPtr statement(raw);
        int index = 1;
        // A nullopt value is left unbound, which SQLite reads as NULL, but its index is still
        // used.
        for (const Text& value : values) {
            if (value) {
                sqlite3_bind_text(statement.get(), index, value->data(), int(value->size()),
                                  SQLITE_TRANSIENT);
            }
            ++index;
        }
        // The id is bound only when a parameter is left after the values. For the update, the
        // value goes to 1 and the id to 2; for the delete, the id goes to 1; the insert has no
        // parameter left, so no id is bound.
        if (index <= sqlite3_bind_parameter_count(statement.get())) {
            sqlite3_bind_int64(statement.get(), index, id);
        }
        // A failed prepare leaves the pointer null, and this aborts before stepping it.
        if (!statement || sqlite3_step(statement.get()) != SQLITE_DONE) {
            std::abort();
        }
    }

    std::map<long long, Cells> table() const {
        std::map<long long, Cells> rows;
        sqlite3_stmt* raw = nullptr;
        sqlite3_prepare_v2(other.handle(), "select * from qvacct", -1, &raw, nullptr);
        const store::StatementPtr statement(raw);
        while (sqlite3_step(statement.get()) == SQLITE_ROW) {
            Cells& cells = rows[sqlite3_column_int64(statement.get(), 0)];
            for (int k = 1; k <= 9; ++k) {
                // NULL cells stay nullopt. The others are read as blobs with their byte count, so
                // text holding NUL bytes is kept whole.
                if (sqlite3_column_type(statement.get(), k) != SQLITE_NULL) {
                    cells[size_t(k - 1)] = std::string(
                        reinterpret_cast<const char*>(sqlite3_column_blob(statement.get(), k)),
                        size_t(sqlite3_column_bytes(statement.get(), k)));
                }
            }
        }
        return rows;
    }
};

Vault& vault() {
    // Built on the first call only, so key derivation runs once per process and not once per
    // input.
    static Vault instance;
    return instance;
}

// What the record set must do, from its documented behaviour alone.
struct Model {
    // The table as the file must hold it; it is compared after every step.
    std::map<long long, Cells> table;
    // Starts at 0 because each run empties sqlite_sequence; ids then restart at 1.
    long long lastId = 0; // AUTOINCREMENT never reuses a number

    struct Row {
        long long id;
        Cells cells;
        bool deleted = false;
    };
    bool open = false;
    bool writable = false;
    int columns = 0;
    // The rows the last successful open read. Edits made by the other connection never reach them.
    std::vector<Row> rows;
    long long position = 0; // -1 before the first row, rows.size() at the end
    enum class Pending { None, Edit, Add } pending = Pending::None;
    // Pending writes, from column index to value. An empty written value is held as NULL.
    std::map<int, Text> changes;

    // recordCount must leave out a row deleted but not yet dropped.
    int count() const {
        int n = 0;
        for (const Row& row : rows) {
            n += row.deleted ? 0 : 1;
        }
        return n;
    }
    // Null before the first row, at the end, or on a deleted row. Every operation that needs a
    // current row goes through this.
    Row* current() {
        if (position < 0 || position >= static_cast<long long>(rows.size()) ||
            rows[size_t(position)].deleted) {
            return nullptr;
        }
        return &rows[size_t(position)];
    }
    void discard() {
        pending = Pending::None;
        changes.clear();
    }
    // A deleted row leaves the result when the set moves; the rows after it close up.
    void dropDeleted() {
        // Only the first deleted row is removed, and the scan stops there. For example, with rows
        // [a, b deleted, c] at position 2, b goes and position becomes 1, still on c.
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].deleted) {
                rows.erase(rows.begin() + std::ptrdiff_t(i));
                if (position > static_cast<long long>(i)) {
                    --position;
                }
                return;
            }
        }
    }
    std::optional<int> column(const store::Column& c) const {
        if (const std::optional<std::string>& name = c.name()) {
            // Only the first columns names can match, so the two-column query resolves just
            // kNames[0] and kNames[1].
            for (int i = 0; i < columns; ++i) {
                if (*name == kNames[size_t(i)]) {
                    return i;
                }
            }
            return std::nullopt;
        }
        // A real position was truncated when the column was made (test_store_reading checks
        // how); here it addresses a column or none.
        const int p = c.position();
        if (p < 0 || p >= columns) {
            return std::nullopt;
        }
        return p;
    }
    static std::string text(long long id, const Cells& cells, int index) {
        // Index 0 reads the id as decimal text; a NULL cell reads as an empty string.
        return index == 0 ? std::to_string(id) : cells[size_t(index - 1)].value_or("");
    }
};

store::Column pickColumn(Input& in) {
    const uint8_t b = in.byte();
    // An odd byte picks a name: choices 0 to 9 give a real column, 10 gives an unknown name, and
    // 11 gives an empty one.
    if (b & 1) {
        const int choice = (b >> 1) % 12;
        return std::string(choice < 10 ? kNames[size_t(choice)] : choice == 10 ? "nosuch" : "");
    }
    // An even byte picks a position. For example, b = 36 gives 18 % 8 = 2, then 36 >> 4 = 2, so
    // 2.75. The default case gives whole numbers from -1 to 10.
    switch ((b >> 1) % 8) {
    case 0:
        return std::nan("");
    case 1:
        return -0.5;
    case 2:
        return double((b >> 4) % 11) + 0.75;
    default:
        return double((b >> 4) % 12) - 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Vault& v = vault();
    // Resetting sqlite_sequence makes AUTOINCREMENT restart, so the ids agree with a fresh Model.
    v.exec("delete from qvacct; delete from sqlite_sequence;");
    Model m;
    store::VaultRecordSet records;
    records.bindConnection(&v.connection);
    Input in{data, size};

    // Stops at 64 steps or when the input is used up, whichever comes first.
    for (int step = 0; !in.empty() && step < 64; ++step) {
        const int reportsBefore = v.reports;
        int reportsExpected = 0;
        const uint8_t op = in.byte() % 12;
        switch (op) {
        case 0: { // open one of the statements the windows send, or a broken one
            const uint8_t which = in.byte() % 4;
            const long long id = in.byte() % 8;
            std::string sql;
            bool valid = true;
            // Statement 1 keeps only the row with that id, 2 reads two columns and is read-only,
            // and 3 cannot be prepared, so it must fail with exactly one report.
            switch (which) {
            case 0:
                sql = "select * from qvacct";
                break;
            case 1:
                sql = "select * from qvacct where 编号=" + std::to_string(id);
                break;
            case 2:
                sql = "select 编号, 网站名 from qvacct";
                break;
            default:
                sql = "select * from qvacct where 编号=";
                valid = false;
            }
            if (records.openQuery(sql) != valid) {
                fail("openQuery result", step);
            }
            m.discard();
            m.open = valid;
            m.rows.clear();
            // A successful open leaves the record set on its first row, or at the end when there
            // is none.
            m.position = 0;
            reportsExpected = valid ? 0 : 1;
            if (valid) {
                m.writable = which != 2;
                m.columns = which == 2 ? 2 : 10;
                for (const auto& [rowId, cells] : m.table) {
                    if (which != 1 || rowId == id) {
                        m.rows.push_back({rowId, cells});
                    }
                }
            }
            break;
        }
        case 1: { // read
            const store::Column c = pickColumn(in);
            // The out value is seeded so that a failed read is caught unless it clears out to an
            // empty string.
            std::string out = "stale";
            const bool ok = records.readField(c, out);
            std::optional<std::string> expected;
            const auto index = m.open ? m.column(c) : std::nullopt;
            // While a row is being added, every column reads its pending write or an empty string,
            // the key column included, since writes never touch index 0.
            if (index && m.pending == Model::Pending::Add) {
                const auto change = m.changes.find(*index);
                expected = change != m.changes.end() ? change->second.value_or("") : "";
            } else if (index && m.current()) {
                const auto change = m.changes.find(*index);
                expected = change != m.changes.end()
                               ? change->second.value_or("")
                               : Model::text(m.current()->id, m.current()->cells, *index);
            }
            if (ok != expected.has_value() || out != expected.value_or("")) {
                fail("readField", step);
            }
            break;
        }
        case 2: { // write
            const store::Column c = pickColumn(in);
            const std::string value = in.bytes();
            const auto index = m.open && m.writable ? m.column(c) : std::nullopt;
            // Index 0, the key column, is never writable. A write needs a row already being
            // changed or a current row, and the first write starts an edit.
            bool expected = index && *index > 0 &&
                            (m.pending != Model::Pending::None || m.current() != nullptr);
            if (records.writeField(c, value) != expected) {
                fail("writeField", step);
            }
            if (expected) {
                if (m.pending == Model::Pending::None) {
                    m.pending = Model::Pending::Edit;
                }
                m.changes[*index] = value.empty() ? Text() : Text(value);
            }
            break;
        }
        case 3: { // add a row
            const bool expected = m.open && m.writable;
            if (records.addNew() != expected) {
                fail("addNew", step);
            }
            if (expected) {
                // addNew throws away any pending edit and drops a deleted row, but leaves the
                // position as it was.
                m.discard();
                m.dropDeleted();
                m.pending = Model::Pending::Add;
            }
            break;
        }
        case 4: { // save
            // With nothing pending, update still succeeds as long as a query is open.
            bool expected = m.open;
            if (m.open && m.pending == Model::Pending::Add) {
                Cells cells;
                for (const auto& [index, value] : m.changes) {
                    cells[size_t(index - 1)] = value;
                }
                // The new row takes the next AUTOINCREMENT id, joins the end of the result and
                // becomes current, even when no column was written, in which case all its cells
                // are NULL.
                m.table[++m.lastId] = cells;
                m.rows.push_back({m.lastId, cells});
                m.position = static_cast<long long>(m.rows.size()) - 1;
            } else if (m.open && m.pending == Model::Pending::Edit) {
                Model::Row* row = m.current();
                const auto stored = m.table.find(row->id);
                // Optimistic locking: the save succeeds only when the file's row still equals what
                // the record set read. A change or delete from the other connection makes it fail
                // and leaves the table untouched.
                expected = stored != m.table.end() && stored->second == row->cells;
                if (expected) {
                    for (const auto& [index, value] : m.changes) {
                        row->cells[size_t(index - 1)] = value;
                    }
                    stored->second = row->cells;
                }
            }
            if (records.update() != expected) {
                fail("update", step);
            }
            // Pending changes are dropped whether the save succeeded or not.
            m.discard();
            break;
        }
        case 5: { // delete the current row
            bool expected = false;
            if (m.open && m.writable) {
                const bool adding = m.pending == Model::Pending::Add;
                m.discard();
                Model::Row* row = m.current();
                // Deleting while adding only discards the new row and reports false. The same lock
                // check as update applies otherwise.
                if (!adding && row) {
                    const auto stored = m.table.find(row->id);
                    expected = stored != m.table.end() && stored->second == row->cells;
                    if (expected) {
                        m.table.erase(stored);
                        // The row stays in the result, marked, until the set moves, so the
                        // position does not shift yet.
                        row->deleted = true;
                    }
                }
            }
            if (records.deleteCurrent() != expected) {
                fail("deleteCurrent", step);
            }
            break;
        }
        case 6: { // move to a row counted from the first
            // n runs from -2 to 9, so moves before the first row and past the end both occur.
            const int n = int(in.byte() % 12) - 2;
            bool expected = false;
            if (m.open) {
                m.discard();
                m.dropDeleted();
                const auto rows = static_cast<long long>(m.rows.size());
                // An out-of-range n parks the set before the first row or at the end, and the move
                // reports false.
                m.position = n < 0 ? -1 : n >= rows ? rows : n;
                expected = n >= 0 && n < rows;
            }
            if (records.moveTo(n) != expected) {
                fail("moveTo", step);
            }
            break;
        }
        case 7: { // move to the next row
            bool expected = false;
            if (m.open) {
                m.discard();
                const auto rows = static_cast<long long>(m.rows.size());
                // From before the first row this moves onto row 0. At the end it fails and stays
                // put.
                if (m.position < rows) {
                    expected = true;
                    const bool onDeleted = m.position >= 0 && m.rows[size_t(m.position)].deleted;
                    m.dropDeleted();
                    // Dropping the deleted row under the position pulls the next row into it. For
                    // example, with [a, b deleted, c] at position 1, the set lands on c at
                    // position 1.
                    if (!onDeleted) {
                        ++m.position;
                    }
                }
            }
            if (records.moveNext() != expected) {
                fail("moveNext", step);
            }
            break;
        }
        case 8:
            // The model keeps its column count; fieldCount is expected to be 0 while the set is
            // closed.
            records.close();
            m.discard();
            m.open = false;
            break;
        case 9: { // another connection changes a column of a row
            if (m.table.empty()) {
                break;
            }
            auto row = m.table.begin();
            // Both the row and the column come from input bytes modulo their counts.
            std::advance(row, in.byte() % m.table.size());
            const int k = 1 + in.byte() % 9;
            const std::string value = in.bytes();
            const Text stored = value.empty() ? Text() : Text(value);
            v.run("update qvacct set " + std::string(kNames[size_t(k)]) + " = ? where 编号 = ?",
                  {stored}, row->first);
            // Only the model table changes. Model::rows keeps the old cells, which are what reads
            // still return and what the lock check compares against.
            row->second[size_t(k - 1)] = stored;
            break;
        }
        case 10: { // another connection deletes a row
            if (m.table.empty()) {
                break;
            }
            auto row = m.table.begin();
            std::advance(row, in.byte() % m.table.size());
            // The row stays in any open result, and saving or deleting it must then fail.
            v.run("delete from qvacct where 编号 = ?", {}, row->first);
            m.table.erase(row);
            break;
        }
        case 11: { // another connection adds a row
            const std::string value = in.bytes();
            const Text name = value.empty() ? Text() : Text(value);
            v.run("insert into qvacct (网站名) values (?)", {name});
            Cells cells;
            cells[0] = name;
            // The new row is not in the open result, so recordCount stays the same until the next
            // open.
            m.table[++m.lastId] = cells;
            break;
        }
        }
        // Only the broken open in operation 0 should cause a report. Any other report means an
        // error box the user would have seen.
        if (v.reports - reportsBefore != reportsExpected) {
            fail("error box count", step);
        }
        // A closed set must report -1 records and 0 fields.
        if (records.recordCount() != (m.open ? m.count() : -1)) {
            fail("recordCount", step);
        }
        if (records.fieldCount() != (m.open ? m.columns : 0)) {
            fail("fieldCount", step);
        }
        if (v.table() != m.table) {
            fail("table in the file", step);
        }
    }
    return 0;
}
