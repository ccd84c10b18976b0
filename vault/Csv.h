// RFC 4180 CSV in UTF-8: reading records one at a time, each with the line it starts on, and
// writing records with CRLF line ends.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::vault {

struct CsvRecord {
    size_t line; // 1-based line on which the record starts
    std::vector<std::string> fields;
};

struct CsvError {
    size_t line;
    std::string message;
};

// Reads a CSV file record by record from a source of bytes, so memory holds one record and one
// block of input, whatever the file's size. Accepted: an optional UTF-8 byte order mark, quoted
// fields with "" for a quote and line breaks kept exactly inside them, records ended by CRLF or
// LF (the last one may end at the end of the file); empty lines at the end are ignored. Anything
// else is an error naming the line where it was found: bytes that are not UTF-8, a quote never
// closed (the line it opened on), a quote inside an unquoted field, text after a closing quote,
// a bare carriage return.
class CsvReader {
public:
    // Fills the buffer with up to size bytes; returns how many, 0 at the end, -1 on a read error
    // (with errno set).
    using Source = std::function<long long(char* buffer, size_t size)>;

    explicit CsvReader(Source source) : source_(std::move(source)) {}

    // The next record, or false at the end of the file or at an error (then error() is set).
    bool next(CsvRecord& record);
    const std::optional<CsvError>& error() const { return error_; }

private:
    bool parseRecord(CsvRecord& record);
    bool fail(size_t line, std::string message);
    // Makes at least count unread bytes available unless the input ends first; false then.
    bool ensure(size_t count);
    // The unread byte at offset from the current one; '\0' past the end of the input.
    char peek(size_t offset = 0);

    Source source_;
    std::string buffer_;
    size_t pos_ = 0;
    bool ended_ = false;
    bool started_ = false;
    size_t line_ = 1;
    std::optional<CsvError> error_;
    // Empty records (one empty field) are held back until a record that is not empty follows:
    // only then are they records; at the end of the file they are ignored.
    size_t emptyLine_ = 0;
    size_t emptyCount_ = 0;
    std::optional<CsvRecord> held_;
};

// Appends one record, each field quoted only when it must be, ended by CRLF.
void appendCsvRecord(std::string& out, const std::vector<std::string_view>& fields);

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

} // namespace qv::vault
