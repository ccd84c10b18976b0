/*
 * Reads a whole CSV text into records and writes single records as CSV. parseCsv makes one pass
 * over the text with a single read position and a running line count. It builds one record per
 * line of fields and stops at the first malformed spot, naming that spot's line. appendCsvRecord
 * quotes exactly the fields that parseCsv could not read back unquoted: those holding a comma,
 * quote, CR or LF.
 */
#include "tools/Csv.h"

#include "tools/Cli.h"

#include <algorithm>

namespace qv::tool {

namespace {

// Only LF is counted, so a CRLF line end counts once.
size_t lineBreaks(std::string_view text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

std::variant<std::vector<CsvRecord>, CsvError> parseCsv(std::string_view text) {
    if (text.starts_with(kUtf8Bom)) {
        text.remove_prefix(kUtf8Bom.size());
    }
    if (size_t bad = 0; !isValidUtf8(text, &bad)) {
        return CsvError{1 + lineBreaks(text.substr(0, bad)), "not valid UTF-8 text"};
    }

    std::vector<CsvRecord> records;
    size_t pos = 0;
    size_t line = 1;
    // Past the end reads as NUL, which no test below looks for; NUL inside a field is data.
    const auto at = [&](size_t i) { return i < text.size() ? text[i] : '\0'; };
    const auto atEnd = [&](size_t i) { return i >= text.size(); };
    while (!atEnd(pos)) {
        // Each record keeps the line it started on, even when a quoted field runs over later
        // lines.
        CsvRecord& record = records.emplace_back(CsvRecord{line, {}});
        while (true) {
            std::string field;
            if (at(pos) == '"') {
                const size_t openedOn = line;
                ++pos;
                while (true) {
                    // A quote ends the field unless another quote follows it at once, so the
                    // quoted text a""b reads as a"b.
                    const size_t quote = text.find('"', pos);
                    if (quote == std::string_view::npos) {
                        return CsvError{openedOn, "quoted field is never closed"};
                    }
                    const std::string_view chunk = text.substr(pos, quote - pos);
                    field.append(chunk);
                    // Line breaks inside the quotes stay in the field but still advance line, so
                    // later records report their true line.
                    line += lineBreaks(chunk);
                    pos = quote + 1;
                    if (at(pos) != '"') {
                        break;
                    }
                    field += '"';
                    ++pos;
                }
                // After the closing quote only the end, a comma, LF or CRLF may follow; a lone CR
                // also lands here, as text after the quote.
                if (!atEnd(pos) && at(pos) != ',' && at(pos) != '\n' &&
                    !(at(pos) == '\r' && at(pos + 1) == '\n')) {
                    return CsvError{line, "text after a closing quote"};
                }
            } else {
                // npos is clamped to the text size, so the last field of a file without a final
                // line end runs to the end.
                const size_t end = std::min(text.find_first_of(",\r\n", pos), text.size());
                const std::string_view value = text.substr(pos, end - pos);
                if (value.find('"') != std::string_view::npos) {
                    return CsvError{line, "quote inside an unquoted field"};
                }
                if (at(end) == '\r' && at(end + 1) != '\n') {
                    return CsvError{line, "carriage return outside a quoted field"};
                }
                field.assign(value);
                pos = end;
            }
            record.fields.push_back(std::move(field));
            // A comma at the very end of the text leads to one more pass that reads an empty
            // field, so a, gives two fields.
            if (at(pos) == ',') {
                ++pos;
                continue;
            }
            if (at(pos) == '\r') {
                ++pos;
            }
            if (at(pos) == '\n') {
                ++pos;
                ++line;
            }
            break;
        }
    }
    // Spreadsheet programs like to leave empty lines at the end.
    while (!records.empty() && records.back().fields.size() == 1 &&
           records.back().fields.front().empty()) {
        // Only trailing empty lines are dropped; an empty line in the middle stays as a record
        // with one empty field.
        records.pop_back();
    }
    return records;
}

void appendCsvRecord(std::string& out, const std::vector<std::string_view>& fields) {
    bool first = true;
    for (std::string_view field : fields) {
        if (!first) {
            out += ',';
        }
        first = false;
        // A field such as say "hi" is written quoted, with each quote doubled: "say ""hi""".
        if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
            out.append(field);
            continue;
        }
        out += '"';
        for (char c : field) {
            out += c;
            if (c == '"') {
                out += '"';
            }
        }
        out += '"';
    }
    // An empty fields vector still writes a line end, which parseCsv reads as one empty field.
    out += "\r\n";
}

} // namespace qv::tool
