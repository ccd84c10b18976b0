// RFC 4180 CSV in UTF-8: reading a whole file into records, each with the line it starts on,
// and writing records with CRLF line ends.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv::tool {

struct CsvRecord {
    size_t line; // 1-based line on which the record starts
    std::vector<std::string> fields;
};

struct CsvError {
    size_t line;
    std::string message;
};

// Parses a complete file: an optional UTF-8 byte order mark, quoted fields with "" for a quote
// and line breaks kept exactly inside them, records ended by CRLF or LF (the last one may end at
// the end of the file), empty lines at the end ignored. Anything else is an error naming the line
// where it was found: bytes that are not UTF-8, a quote never closed (the line it opened on), a
// quote inside an unquoted field, text after a closing quote, a bare carriage return.
std::variant<std::vector<CsvRecord>, CsvError> parseCsv(std::string_view text);

// Appends one record, each field quoted only when it must be, ended by CRLF.
void appendCsvRecord(std::string& out, const std::vector<std::string_view>& fields);

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

} // namespace qv::tool
