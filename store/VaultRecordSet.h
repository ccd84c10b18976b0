// Record sets over a vault connection: the result of one statement, read whole, and the writing
// back of one row at a time. Every value crosses this interface as UTF-8 text; NULL reads as ""
// and "" writes NULL. No operation throws or prints: failure is a false result (or -1 from
// recordCount) with the reason in lastError, and the one failure the store shows the user
// itself, a statement that cannot be opened, goes to the installed open-failure reporter.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/VaultConnection.h"

namespace qv::store {

// Why a statement could not be opened.
struct OpenFailure {
    std::string message; // the engine's text, or the connection's when it is not open
    // The file the connection found no cipher settings to decrypt, when that is why it is not
    // open ("" otherwise): whoever shows the message may know that file for another program's.
    std::string undecryptedFile;
};
// Shows a statement that cannot be opened to the user and returns when the user has dismissed
// it. Only openQuery reports; every other failure is returned to the caller.
using OpenFailureReporter = std::function<void(const OpenFailure& failure)>;
void setOpenFailureReporter(OpenFailureReporter reporter);

// Why the last update or deleteCurrent of a record set did not change the file.
enum class ChangeFault {
    None,        // it did, or there was nothing to do
    NotPossible, // no open result, no current row, nothing that can be written back
    Engine,      // the engine refused (locked, read-only, full, I/O error): see lastError
    Changed,     // the row no longer holds the values it was read with: another program's change
    Gone,        // the row is no longer in the file
};

// A column of a result, addressed by its name or by its 0-based position. A position given as a
// real number is truncated toward zero (3.9 is column 3, -0.5 column 0); one that is no whole
// number within int's range (NaN, 1e12), like any negative position, addresses no column.
class Column {
public:
    Column(int position) : position_(position) {}
    Column(double position);
    Column(std::string name) : name_(std::move(name)) {}
    Column(const char* name) : name_(name) {}

    // The name, or nothing for a column given by position.
    const std::optional<std::string>& name() const { return name_; }
    // The position, -1 for a column given by name or for no column.
    int position() const { return position_; }

private:
    std::optional<std::string> name_;
    int position_ = -1;
};

// One stored value of a record as a fill reads it: a text viewed in the record set's storage()
// (a NULL as ""), a whole number, or something else (a real, a blob) that readField turns into
// text.
struct StoredField {
    enum class Kind { Text, Number, Other };
    Kind kind = Kind::Other;
    std::string_view text;
    long long number = 0;
};

class VaultRecordSet {
public:
    VaultRecordSet();
    ~VaultRecordSet();
    VaultRecordSet(const VaultRecordSet&) = delete;
    VaultRecordSet& operator=(const VaultRecordSet&) = delete;

    // Remembers the connection (false for nullptr, which leaves the binding as it was). The
    // connection must outlive every later openQuery; a result already open keeps working.
    bool bindConnection(VaultConnection* connection);
    // Runs the statement and fetches its whole result. On failure the engine's error text goes
    // to the open-failure reporter (once) and the record set is left closed. A "select * from
    // <table>" whose table cannot be described (another program holds the file) fails the same way,
    // never opening as a result that cannot be written back. String literals may be of any length.
    bool openQuery(const std::string& statement);
    // -1 when not open; a row deleted through this set no longer counts.
    int recordCount() const;
    bool isOpen() const;
    // Always replaces out: the value as text on success, "" on any failure.
    bool readField(const Column& column, std::string& out) const;
    // The same without a copy, for reading many values: the view stays valid until the next
    // call on this record set, and is "" on any failure.
    bool readField(const Column& column, std::string_view& out) const;
    // True when the current record holds NULL in that column (a pending change included), which
    // readField gives as "" like an empty text; false when it holds a value or cannot be read.
    bool isNull(const Column& column) const;
    // Only results of "select * from <table> ..." can be written back; the rowid alias column
    // (编号) never can. Nothing reaches the file before update.
    bool writeField(const Column& column, const std::string& value);
    // Begins a blank row as the current row; an earlier pending change is discarded.
    bool addNew();
    // Saves the pending change. An edited row is written only if it still holds, in the file,
    // every value it was read with; otherwise false. Any failure discards the whole pending
    // change. With nothing pending it changes nothing and returns true.
    bool update();
    // Deletes the current row from the file at once, only if it still holds the values it was
    // read with. The deleted row stays current (unreadable) until the next move.
    bool deleteCurrent();
    // Moves discard a pending change. moveTo counts from the first row; outside 0..count-1
    // there is no current row afterwards and false is returned.
    bool moveTo(int n);
    bool moveNext();
    void close();

    // Number of columns of the open result (0 when closed).
    int fieldCount() const;

    // Storage that keeps every text of the open result alive and unchanged, also after the set
    // is reopened or closed, for a reader that shares the texts instead of copying them (the
    // grid); nullptr when closed.
    std::shared_ptr<const void> storage() const;
    // The current record's first fields.size() columns as stored, read in one pass for a fill
    // that reads every record. False when there is no current record or it has a pending
    // change, or there are fewer columns; readField then answers.
    bool readStoredFields(std::span<StoredField> fields) const;

    // Why the last update or deleteCurrent failed, and for an engine refusal its message.
    ChangeFault lastFault() const { return lastFault_; }
    const std::string& lastError() const { return lastError_; }

private:
    struct Result;
    // Ends an update or deleteCurrent: remembers why it did not change the file (None when it
    // did, or had nothing to do) and the engine's message, and answers whether it did.
    bool finish(ChangeFault fault, std::string message = {});
    VaultConnection* connection_ = nullptr;
    std::unique_ptr<Result> result_;
    ChangeFault lastFault_ = ChangeFault::None;
    std::string lastError_;
};

} // namespace qv::store
