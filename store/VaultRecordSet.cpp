#include "store/VaultRecordSet.h"
#include "store/ConnectionHandle.h"
#include "store/RowStore.h"
#include "store/Sqlite.h"
#include "store/StatementShape.h"
#include "store/TableRead.h"
#include "store/VectorState.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <string_view>
#include <utility>

namespace qv::store {

namespace {

OpenFailureReporter& reporterSlot() {
    static OpenFailureReporter reporter;
    return reporter;
}

// The reporter may run a nested event loop; the caller has already put itself into its final
// state, and a copy keeps the callable alive even if a new reporter is installed meanwhile.
void report(const OpenFailure& failure) {
    const OpenFailureReporter reporter = reporterSlot();
    if (reporter) {
        reporter(failure);
    }
}

struct TableColumn {
    std::string name;
    bool rowidAlias = false;
};

// The table's columns in order, from the engine's own description of it; nothing when its rows
// cannot be written back. False when the description cannot be read (another program's lock):
// the engine's error text then says why.
bool tableColumns(sqlite3* db, const std::string& table,
                  std::optional<std::vector<TableColumn>>& out) {
    out.reset();
    StatementPtr info = prepare(db, "PRAGMA table_info(" + table + ")");
    if (!info) {
        return false;
    }
    std::vector<TableColumn> columns;
    int primaryKeys = 0;
    int integerKey = -1;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(info.get())) == SQLITE_ROW) {
        const auto* name = sqlite3_column_text(info.get(), 1);
        const auto* type = sqlite3_column_text(info.get(), 2);
        TableColumn column;
        column.name = name ? reinterpret_cast<const char*>(name) : "";
        if (sqlite3_column_int(info.get(), 5) > 0) {
            ++primaryKeys;
            if (type && sameName(reinterpret_cast<const char*>(type), "INTEGER")) {
                integerKey = static_cast<int>(columns.size());
            }
        }
        // A column that shadows the rowid would make the row addressing ambiguous.
        if (sameName(column.name, "rowid") || sameName(column.name, "oid") ||
            sameName(column.name, "_rowid_")) {
            return true;
        }
        columns.push_back(std::move(column));
    }
    if (rc != SQLITE_DONE) {
        return false;
    }
    if (columns.empty()) {
        return true;
    }
    // A single INTEGER PRIMARY KEY column is the rowid itself: the engine assigns it.
    if (primaryKeys == 1 && integerKey >= 0) {
        columns[static_cast<size_t>(integerKey)].rowidAlias = true;
    }
    out = std::move(columns);
    return true;
}

enum class Pending { None, Edit, Add };

} // namespace

void setOpenFailureReporter(OpenFailureReporter reporter) {
    reporterSlot() = std::move(reporter);
}

// ---------------------------------------------------------------------------------------------
// VaultRecordSet

namespace {

// What reading a statement yields.
struct LoadedRows {
    std::vector<std::string> names;
    // Set only when rows can be written back: the table as the statement named it, and which
    // of its columns may be written.
    std::string table;
    std::vector<bool> writable;
    RowStore rows;
    // A whole table ("select * from <table>") in rowid order, with the other connections'
    // commits and the schema as the engine counted them when it was read, and the count of rows
    // this connection had changed by then.
    bool wholeTable = false;
    long long dataVersion = -1;
    long long schemaVersion = -1;
    int changeCountSeen = 0;
};

} // namespace

struct VaultRecordSet::Result : LoadedRows {
    std::weak_ptr<sqlite3> db;
    // Set by any record set of the connection that finds the file damaged: nothing is written
    // into it after that.
    std::shared_ptr<const std::string> damage;
    // -1 before the first row, rows.size() at the end.
    long long position = 0;
    // The row deleted through this set, if any: it keeps its place, unreadable, until the set
    // moves. Deleting needs a readable current row, so there is never more than one.
    std::optional<size_t> deleted;
    Pending pending = Pending::None;
    std::map<int, std::optional<std::string>> changes;
    // The text of the last number read as a view.
    mutable std::string numberText;

    // What reopening the same statement needs to bring the rows up to date instead of reading
    // them again: the statement, the connection's own writes, and how far the rows know them.
    std::string statement;
    std::weak_ptr<OwnChanges> ownChanges;
    size_t changesSeen = 0;

    bool canWrite() const { return !table.empty(); }
    bool damaged() const { return damage && !damage->empty(); }

    void logChange(sqlite3* db, sqlite3_int64 rowid, bool removed) const {
        if (const auto log = ownChanges.lock()) {
            log->push_back(OwnChange{table, rowid, removed, sqlite3_total_changes(db)});
        }
    }

    // Brings a whole-table result up to date with the writes this connection made since it was
    // read, so that it holds exactly the rows, in the order and with the values, that reading
    // the table again would give. False at any doubt: another connection wrote, the schema
    // changed, a change was made that the log does not account for (a statement of its own, a
    // trigger, a rolled-back write), the rows are not in rowid order, or the engine failed; the
    // caller then reads the table again.
    bool bringUpToDate(sqlite3* db) {
        const auto log = ownChanges.lock();
        long long version = -1;
        long long schema = -1;
        if (!wholeTable || !log || !readNumber(db, "PRAGMA data_version", version) ||
            version != dataVersion || !readNumber(db, "PRAGMA schema_version", schema) ||
            schema != schemaVersion) {
            return false;
        }
        int count = changeCountSeen;
        for (size_t i = changesSeen; i < log->size(); ++i) {
            if ((*log)[i].changesAfter != count + 1) {
                return false;
            }
            count = (*log)[i].changesAfter;
        }
        if (sqlite3_total_changes(db) != count) {
            return false;
        }
        dropDeleted();
        if (!rows.inRowidOrder()) {
            return false;
        }
        for (size_t i = changesSeen; i < log->size(); ++i) {
            const OwnChange& change = (*log)[i];
            if (!sameName(change.table, table)) {
                continue;
            }
            const size_t at = rows.lowerBound(change.rowid);
            const bool present = at < rows.size() && rows.rowid(at) == change.rowid;
            // The row as the file holds it now (a later change may have deleted it again).
            std::optional<OwnedRow> now;
            if (!change.deleted) {
                bool failed = false;
                now = fetchRow(db, change.rowid, failed);
                if (failed) {
                    return false;
                }
            }
            if (!now) {
                if (present) {
                    rows.erase(at);
                }
            } else if (present) {
                rows.replace(at, now->rowid, now->views().data());
            } else {
                rows.insert(at, now->rowid, now->views().data());
            }
        }
        changesSeen = log->size();
        changeCountSeen = count;
        discardPending();
        position = 0;
        numberText.clear();
        return true;
    }

    // The index of the current row, or nothing when there is none or it was deleted.
    std::optional<size_t> currentRow() const {
        if (position < 0 || position >= static_cast<long long>(rows.size())) {
            return std::nullopt;
        }
        const auto row = static_cast<size_t>(position);
        return deleted == row ? std::nullopt : std::optional<size_t>(row);
    }

    void discardPending() {
        pending = Pending::None;
        changes.clear();
    }

    // A row deleted through this set leaves the result once the set moves.
    void dropDeleted() {
        if (!deleted) {
            return;
        }
        rows.erase(*deleted);
        if (position > static_cast<long long>(*deleted)) {
            --position;
        }
        deleted.reset();
    }

    int columnIndex(const Column& column) const {
        if (const std::optional<std::string>& name = column.name()) {
            for (size_t i = 0; i < names.size(); ++i) {
                if (sameName(names[i], *name)) {
                    return static_cast<int>(i);
                }
            }
            return -1;
        }
        const int position = column.position();
        return position >= 0 && static_cast<size_t>(position) < names.size() ? position : -1;
    }

    // The current row's value in that column, a pending change included (an added row's unset
    // column is NULL); nothing when the column or the current row is missing. Texts are viewed
    // in the rows or the pending change.
    std::optional<Value> currentValue(const Column& column) const {
        const int index = columnIndex(column);
        if (index < 0) {
            return std::nullopt;
        }
        if (pending != Pending::Add && !currentRow()) {
            return std::nullopt;
        }
        const auto change = changes.find(index);
        if (change != changes.end()) {
            return textValue(change->second);
        }
        if (pending == Pending::Add) {
            return Value{};
        }
        return rows.value(*currentRow(), static_cast<size_t>(index));
    }

    // Every column of the row as it was read: the write only happens if the file still holds
    // it.
    std::string rowMatch() const {
        std::string where = " WHERE rowid = ?";
        for (const auto& name : names) {
            where += " AND " + quoteName(name) + " IS ?";
        }
        return where;
    }

    bool bindRowMatch(sqlite3_stmt* statement, int first, size_t row) const {
        if (sqlite3_bind_int64(statement, first, rows.rowid(row)) != SQLITE_OK) {
            return false;
        }
        for (size_t i = 0; i < names.size(); ++i) {
            if (!bindValue(statement, first + 1 + static_cast<int>(i), rows.value(row, i))) {
                return false;
            }
        }
        return true;
    }

    // The row with that rowid as the file holds it; nothing when there is none, or when the
    // engine failed (then failed is set).
    std::optional<OwnedRow> fetchRow(sqlite3* db, sqlite3_int64 rowid, bool& failed) const {
        StatementPtr select = prepare(db, "SELECT rowid, * FROM " + table + " WHERE rowid = ?");
        if (!select || sqlite3_column_count(select.get()) != static_cast<int>(names.size()) + 1 ||
            sqlite3_bind_int64(select.get(), 1, rowid) != SQLITE_OK) {
            failed = true;
            return std::nullopt;
        }
        const int rc = sqlite3_step(select.get());
        if (rc != SQLITE_ROW) {
            failed = rc != SQLITE_DONE;
            return std::nullopt;
        }
        OwnedRow out;
        out.rowid = sqlite3_column_int64(select.get(), 0);
        for (size_t i = 0; i < names.size(); ++i) {
            const Value value = readValue(select.get(), static_cast<int>(i) + 1);
            out.values.push_back(
                OwnedValue{value.kind, value.integer, value.real, std::string(value.bytes)});
        }
        return out;
    }

    // Whether a row that a change no longer matched was changed or is gone.
    ChangeFault missedRow(sqlite3* db, size_t row, std::string& error) const {
        StatementPtr probe = prepare(db, "SELECT 1 FROM " + table + " WHERE rowid = ?");
        if (!probe || sqlite3_bind_int64(probe.get(), 1, rows.rowid(row)) != SQLITE_OK) {
            error = engineMessage(db);
            return ChangeFault::Engine;
        }
        const int rc = sqlite3_step(probe.get());
        if (rc == SQLITE_ROW) {
            return ChangeFault::Changed;
        }
        if (rc == SQLITE_DONE) {
            return ChangeFault::Gone;
        }
        error = engineMessage(db);
        return ChangeFault::Engine;
    }

    // The statement that writes the pending change: an INSERT of the changed columns, or an
    // UPDATE of them on the row only while it holds what it was read with. Its parameters are
    // the changed values in column order, then rowMatch's.
    std::string pendingStatement(bool adding) const {
        if (adding && changes.empty()) {
            return "INSERT INTO " + table + " DEFAULT VALUES";
        }
        std::string columns;
        std::string values;
        for (const auto& [index, value] : changes) {
            const std::string name = quoteName(names[size_t(index)]);
            columns += (columns.empty() ? "" : ", ") + (adding ? name : name + " = ?");
            values += values.empty() ? "?" : ", ?";
        }
        return adding ? "INSERT INTO " + table + " (" + columns + ") VALUES (" + values + ")"
                      : "UPDATE " + table + " SET " + columns + rowMatch();
    }

    // Writes the pending change in one transaction and reads the row back as the file now
    // holds it (an added row with the 编号 the engine gave it).
    ChangeFault writePending(sqlite3* db, std::string& error) {
        const bool adding = pending == Pending::Add;
        const std::optional<size_t> current = currentRow();
        if (!adding && !current) {
            return ChangeFault::NotPossible;
        }
        const size_t row = adding ? 0 : *current;
        // The engine's message is taken before the rollback replaces it.
        const auto refused = [&] {
            error = engineMessage(db);
            return ChangeFault::Engine;
        };
        Transaction transaction(db, Transaction::Kind::Write);
        StatementPtr write =
            !transaction.failed() ? prepare(db, pendingStatement(adding)) : nullptr;
        if (!write) {
            return refused();
        }
        int parameter = 1;
        for (const auto& change : changes) {
            if (!bindValue(write.get(), parameter++, textValue(change.second))) {
                return refused();
            }
        }
        if ((!adding && !bindRowMatch(write.get(), parameter, row)) ||
            sqlite3_step(write.get()) != SQLITE_DONE) {
            return refused();
        }
        // No row matched: it was changed or deleted since it was read.
        if (!adding && sqlite3_changes(db) != 1) {
            return missedRow(db, row, error);
        }
        bool failed = false;
        const std::optional<OwnedRow> stored =
            fetchRow(db, adding ? sqlite3_last_insert_rowid(db) : rows.rowid(row), failed);
        if (!stored || !transaction.commit()) {
            return refused();
        }
        logChange(db, stored->rowid, false);
        if (adding) {
            rows.insert(rows.size(), stored->rowid, stored->views().data());
            position = static_cast<long long>(rows.size()) - 1;
        } else {
            rows.replace(row, stored->rowid, stored->views().data());
        }
        return ChangeFault::None;
    }
};

Column::Column(double position) {
    const double whole = std::trunc(position);
    if (std::isfinite(whole) && whole >= 0 && whole <= INT_MAX) {
        position_ = static_cast<int>(whole);
    }
}

VaultRecordSet::VaultRecordSet() = default;
VaultRecordSet::~VaultRecordSet() = default;

bool VaultRecordSet::bindConnection(VaultConnection* connection) {
    if (connection == nullptr) {
        return false;
    }
    connection_ = connection;
    return true;
}

namespace {

// The statement as it runs: with its string literals bound as parameters, so that neither the
// engine's cap on the length of a statement nor the parsing of a huge literal stands in the way
// of a long search; as written when that could change its meaning.
struct Query {
    std::string text;                  // what was prepared
    std::vector<std::string> literals; // the values of ?1, ?2, ... in text
    StatementPtr statement;
    size_t tail = 0; // where in text the prepared statement ends
};

// False with the error for the user when the statement cannot be prepared.
bool prepareQuery(sqlite3* db, const std::string& sql, Query& query, std::string& error) {
    if (auto parameterised = literalsAsParameters(sql)) {
        const std::string& text = parameterised->text;
        const char* tail = nullptr;
        StatementPtr statement = prepare(db, text, &tail);
        // Where only a literal fits (a name written as 'name', a second statement, a digit
        // glued to the literal) the engine is left to read the statement as written.
        if (statement && onlySeparatorsLeft(tail, text.data() + text.size()) &&
            hasLiteralParameters(statement.get(), parameterised->literals.size())) {
            query.tail = static_cast<size_t>(tail - text.data());
            query.text = std::move(parameterised->text);
            query.literals = std::move(parameterised->literals);
            query.statement = std::move(statement);
            return true;
        }
        // A lock stands in the way of the statement as written too: wait for it only once.
        const int code = sqlite3_errcode(db);
        if (!statement && (code == SQLITE_BUSY || code == SQLITE_LOCKED)) {
            error = engineMessage(db);
            return false;
        }
    }
    query.text = sql;
    const char* tail = nullptr;
    query.statement = prepare(db, query.text, &tail);
    if (!query.statement) {
        error = sql.empty() ? "no statement to run" : engineMessage(db);
        return false;
    }
    query.tail = static_cast<size_t>(tail - query.text.data());
    return true;
}

// Runs the statement and fetches its whole result. Results of "select * from <table>" are
// fetched with the hidden rowid so that their rows can be written back. False with the error for
// the user when the result cannot be read; damaged when the engine or the check of the rows
// found the file damaged.
bool loadResult(const std::shared_ptr<sqlite3>& shared, const VaultReopening& vault,
                const std::string& sql, LoadedRows& out, std::string& error, bool& damaged) {
    std::vector<std::string>& names = out.names;
    std::string& table = out.table;
    std::vector<bool>& writable = out.writable;
    RowStore& rows = out.rows;
    sqlite3* db = shared.get();
    // Every page read is decrypted and authenticated.
    clearUpperVectorHalves();
    // Changes of this connection's own that are not committed yet are seen only by it.
    const bool nothingPending = sqlite3_get_autocommit(db) != 0;
    // Ends after the statements below are finalized.
    std::optional<Transaction> reading;
    Query query;
    if (!prepareQuery(db, sql, query, error)) {
        return false;
    }
    // Text after the first statement would be silently dropped: refuse it instead.
    if (!onlySeparatorsLeft(query.text.data() + query.tail,
                            query.text.data() + query.text.size())) {
        error = "only one statement can be run at a time";
        return false;
    }
    if (sqlite3_column_count(query.statement.get()) == 0 ||
        !sqlite3_stmt_readonly(query.statement.get())) {
        error = "not a query: the statement returns no rows";
        return false;
    }

    int offset = 0;
    if (const auto select = matchSelectStar(query.text)) {
        // The table's description and its rows come from one read: a lock is waited for once,
        // and a description that cannot be read fails the open instead of passing for a result
        // that cannot be written back.
        reading.emplace(db, Transaction::Kind::Read);
        std::optional<std::vector<TableColumn>> columns;
        if (reading->failed() || !tableColumns(db, select->table, columns)) {
            error = engineMessage(db);
            return false;
        }
        // The whole table is read along its own tree, whatever index the file may hold: its
        // rows then come in rowid order, which is how a broken tree shows.
        const bool whole = std::all_of(select->rest.begin(), select->rest.end(), isSpace) &&
                           query.literals.empty();
        if (columns) {
            const char* rewrittenTail = nullptr;
            const std::string rewritten = "select rowid, * from " + select->table +
                                          (whole ? " not indexed" : "") + select->rest;
            StatementPtr withRowid = prepare(db, rewritten, &rewrittenTail);
            bool same =
                withRowid &&
                onlySeparatorsLeft(rewrittenTail, rewritten.data() + rewritten.size()) &&
                sqlite3_bind_parameter_count(withRowid.get()) ==
                    sqlite3_bind_parameter_count(query.statement.get()) &&
                sqlite3_column_count(withRowid.get()) == static_cast<int>(columns->size()) + 1;
            for (size_t i = 0; same && i < columns->size(); ++i) {
                const char* name = sqlite3_column_name(withRowid.get(), static_cast<int>(i) + 1);
                same = name != nullptr && (*columns)[i].name == name;
            }
            if (same) {
                query.statement = std::move(withRowid);
                offset = 1;
                table = select->table;
                out.wholeTable = whole && readNumber(db, "PRAGMA data_version", out.dataVersion) &&
                                 readNumber(db, "PRAGMA schema_version", out.schemaVersion);
                for (const auto& column : *columns) {
                    writable.push_back(!column.rowidAlias);
                }
            }
        }
    }
    sqlite3_stmt* statement = query.statement.get();
    if (!bindLiterals(statement, query.literals)) {
        error = engineMessage(db);
        return false;
    }

    const int columnCount = sqlite3_column_count(statement) - offset;
    bool namedByParameter = false;
    for (int i = 0; i < columnCount; ++i) {
        const char* name = sqlite3_column_name(statement, i + offset);
        names.emplace_back(name ? name : "");
        namedByParameter = namedByParameter || names.back().find('?') != std::string::npos;
    }
    // A column without a name of its own is named by its expression as written, literals and
    // all, which only the statement as written can tell.
    if (namedByParameter && !query.literals.empty()) {
        const StatementPtr written = prepare(db, sql);
        if (written && sqlite3_column_count(written.get()) == columnCount) {
            for (int i = 0; i < columnCount; ++i) {
                const char* name = sqlite3_column_name(written.get(), i);
                names[static_cast<size_t>(i)] = name ? name : "";
            }
        }
    }
    rows = RowStore(static_cast<size_t>(columnCount));
    std::string damage;
    int rc = out.wholeTable && nothingPending
                 ? readWholeTable(db, vault, table, statement, rows, damage)
                 : readRows(statement, offset, rows);
    // Rows of a table are checked against its tree: a broken one reads as part of the rows.
    if (rc == SQLITE_DONE && offset == 1) {
        rc = checkRowsWhole(db, table, rows, out.wholeTable, damage);
    }
    if (rc != SQLITE_DONE || (reading && !reading->commit())) {
        error = damage.empty() ? engineMessage(db) : damage;
        damaged = rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
        return false;
    }
    out.changeCountSeen = sqlite3_total_changes(db);
    return true;
}

} // namespace

bool VaultRecordSet::openQuery(const std::string& statement) {
    if (connection_ == nullptr) {
        return false;
    }
    const std::shared_ptr<sqlite3> db = connection_->db_ ? connection_->db_->db : nullptr;
    // A file found damaged through this connection is read no more: whatever it gave would be
    // part of the vault passing for the whole.
    const std::shared_ptr<std::string> damage = db ? connection_->db_->damage : nullptr;
    if (damage && !damage->empty()) {
        result_.reset();
        report({*damage, {}});
        return false;
    }
    // The same whole table again, with nothing but this connection's own writes since: the rows
    // it holds are brought up to date instead of read again.
    if (db && result_ && result_->statement == statement && result_->db.lock() == db &&
        result_->bringUpToDate(db.get())) {
        return true;
    }
    // The old result goes first, so two results of the whole table never coexist.
    result_.reset();

    std::string error;
    if (!db) {
        error = connection_->lastError().empty() ? "the database connection is not open"
                                                 : connection_->lastError();
        report({error, connection_->undecryptedFile()});
        return false;
    }
    auto result = std::make_unique<Result>();
    result->db = db;
    result->damage = damage;
    result->statement = statement;
    result->ownChanges = connection_->db_->ownChanges;
    result->changesSeen = connection_->db_->ownChanges->size();
    const VaultConnection::Handle& handle = *connection_->db_;
    const VaultReopening reopening{handle.use.get(), handle.key, handle.profile, handle.vaultKey};
    bool damaged = false;
    if (!loadResult(db, reopening, statement, *result, error, damaged)) {
        if (damaged) {
            *damage = error;
        }
        report({error, {}});
        return false;
    }
    result_ = std::move(result);
    return true;
}

int VaultRecordSet::recordCount() const {
    if (!result_) {
        return -1;
    }
    const auto count = static_cast<long long>(result_->rows.size()) - (result_->deleted ? 1 : 0);
    return count > INT_MAX ? -1 : static_cast<int>(count);
}

bool VaultRecordSet::isOpen() const {
    return result_ != nullptr;
}

int VaultRecordSet::fieldCount() const {
    return result_ ? static_cast<int>(result_->names.size()) : 0;
}

bool VaultRecordSet::readField(const Column& column, std::string_view& out) const {
    out = {};
    const std::optional<Value> value = result_ ? result_->currentValue(column) : std::nullopt;
    if (!value) {
        return false;
    }
    if (value->kind == Value::Kind::Text) {
        out = value->bytes;
    } else if (value->kind != Value::Kind::Null) {
        result_->numberText = toText(*value);
        out = result_->numberText;
    }
    return true;
}

bool VaultRecordSet::isNull(const Column& column) const {
    const std::optional<Value> value = result_ ? result_->currentValue(column) : std::nullopt;
    return value && value->kind == Value::Kind::Null;
}

std::shared_ptr<const void> VaultRecordSet::storage() const {
    return result_ ? result_->rows.storage() : nullptr;
}

bool VaultRecordSet::readStoredFields(std::span<StoredField> fields) const {
    if (!result_ || result_->pending != Pending::None || fields.size() > result_->names.size()) {
        return false;
    }
    const std::optional<size_t> row = result_->currentRow();
    if (!row) {
        return false;
    }
    result_->rows.visitValues(*row, fields.size(), [&](size_t c, const Value& value) {
        StoredField& field = fields[c];
        field.text = {};
        field.number = 0;
        switch (value.kind) {
        case Value::Kind::Text:
            field.kind = StoredField::Kind::Text;
            field.text = value.bytes;
            break;
        case Value::Kind::Null:
            field.kind = StoredField::Kind::Text;
            break;
        case Value::Kind::Integer:
            field.kind = StoredField::Kind::Number;
            field.number = value.integer;
            break;
        default:
            field.kind = StoredField::Kind::Other;
            break;
        }
    });
    return true;
}

bool VaultRecordSet::readField(const Column& column, std::string& out) const {
    std::string_view text;
    const bool read = readField(column, text);
    out.assign(text);
    return read;
}

bool VaultRecordSet::writeField(const Column& column, const std::string& value) {
    if (!result_ || !result_->canWrite()) {
        return false;
    }
    const int index = result_->columnIndex(column);
    if (index < 0 || !result_->writable[static_cast<size_t>(index)]) {
        return false;
    }
    if (result_->pending == Pending::None) {
        if (!result_->currentRow()) {
            return false;
        }
        result_->pending = Pending::Edit;
    }
    result_->changes[index] =
        value.empty() ? std::nullopt : std::optional<std::string>(std::in_place, value);
    return true;
}

bool VaultRecordSet::addNew() {
    if (!result_ || !result_->canWrite()) {
        return false;
    }
    result_->discardPending();
    result_->dropDeleted();
    result_->pending = Pending::Add;
    return true;
}

bool VaultRecordSet::finish(ChangeFault fault, std::string message) {
    lastFault_ = fault;
    lastError_ = std::move(message);
    return fault == ChangeFault::None;
}

bool VaultRecordSet::update() {
    if (!result_) {
        return finish(ChangeFault::NotPossible);
    }
    if (result_->pending == Pending::None) {
        return finish(ChangeFault::None);
    }
    const std::shared_ptr<sqlite3> db = result_->db.lock();
    std::string error = "the database connection is not open";
    ChangeFault fault = ChangeFault::Engine;
    if (result_->damaged()) {
        error = *result_->damage;
    } else if (db) {
        fault = result_->writePending(db.get(), error);
    }
    // Saved or not, nothing is pending afterwards; a failed change leaves the rows as read.
    result_->discardPending();
    return finish(fault, fault == ChangeFault::Engine ? error : std::string());
}

bool VaultRecordSet::deleteCurrent() {
    if (!result_ || !result_->canWrite()) {
        return finish(ChangeFault::NotPossible);
    }
    const bool wasAdding = result_->pending == Pending::Add;
    result_->discardPending();
    const std::optional<size_t> row = result_->currentRow();
    // An unsaved added row has nothing in the file to delete.
    if (wasAdding || !row) {
        return finish(ChangeFault::NotPossible);
    }
    const std::shared_ptr<sqlite3> db = result_->db.lock();
    if (result_->damaged()) {
        return finish(ChangeFault::Engine, *result_->damage);
    }
    if (!db) {
        return finish(ChangeFault::Engine, "the database connection is not open");
    }
    StatementPtr remove = prepare(db.get(), "DELETE FROM " + result_->table + result_->rowMatch());
    if (!remove || !result_->bindRowMatch(remove.get(), 1, *row) ||
        sqlite3_step(remove.get()) != SQLITE_DONE) {
        return finish(ChangeFault::Engine, engineMessage(db.get()));
    }
    if (sqlite3_changes(db.get()) != 1) {
        std::string error;
        const ChangeFault fault = result_->missedRow(db.get(), *row, error);
        return finish(fault, error);
    }
    result_->logChange(db.get(), result_->rows.rowid(*row), true);
    result_->deleted = *row;
    return finish(ChangeFault::None);
}

bool VaultRecordSet::moveTo(int n) {
    if (!result_) {
        return false;
    }
    result_->discardPending();
    result_->dropDeleted();
    const auto count = static_cast<long long>(result_->rows.size());
    if (n < 0) {
        result_->position = -1;
        return false;
    }
    if (n >= count) {
        result_->position = count;
        return false;
    }
    result_->position = n;
    return true;
}

bool VaultRecordSet::moveNext() {
    if (!result_) {
        return false;
    }
    result_->discardPending();
    const auto count = static_cast<long long>(result_->rows.size());
    if (result_->position >= count) {
        return false;
    }
    if (result_->position >= 0 && result_->deleted == static_cast<size_t>(result_->position)) {
        // Dropping the deleted row brings the next one to its position.
        result_->dropDeleted();
        return true;
    }
    result_->dropDeleted();
    ++result_->position;
    return true;
}

void VaultRecordSet::close() {
    result_.reset();
}

} // namespace qv::store
