/*
 * Reads CSV records from a byte source through a buffer refilled kBlock bytes at a time, and
 * writes records back out. ensure keeps at least the requested number of unread bytes at pos_
 * unless the source has ended, dropping consumed bytes first; peek reads through ensure.
 * parseRecord reads one record, counts line_ across quoted line breaks and stops at the first
 * error, which fail keeps only once. next holds back runs of empty records until a non-empty
 * record follows, so trailing empty lines are never returned. appendCsvRecord quotes a field only
 * when it needs it.
 */
#include "vault/Csv.h"

#include "vault/Files.h"
#include "vault/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qv::vault {

namespace {

constexpr size_t kBlock = 1 << 16;

size_t lineBreaks(std::string_view text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

bool isEmptyRecord(const CsvRecord& record) {
    return record.fields.size() == 1 && record.fields.front().empty();
}

} // namespace

bool CsvReader::ensure(size_t count) {
    while (buffer_.size() - pos_ < count && !ended_) {
        buffer_.erase(0, pos_);
        pos_ = 0;
        const size_t had = buffer_.size();
        buffer_.resize(had + kBlock);
        long long got = 0;
        // A read interrupted by a signal (EINTR) is retried. Another read error ends the input and
        // is recorded at the current line; a read of 0 bytes marks the end.
        do {
            got = source_(buffer_.data() + had, kBlock);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            const int code = errno;
            buffer_.resize(had);
            ended_ = true;
            fail(line_, "cannot read the file: " + systemMessage(code));
            return false;
        }
        buffer_.resize(had + static_cast<size_t>(got));
        ended_ = got == 0;
    }
    return buffer_.size() - pos_ >= count;
}

char CsvReader::peek(size_t offset) {
    return ensure(offset + 1) ? buffer_[pos_ + offset] : '\0';
}

bool CsvReader::fail(size_t line, std::string message) {
    if (!error_) {
        error_ = CsvError{line, std::move(message)};
    }
    return false;
}

bool CsvReader::parseRecord(CsvRecord& record) {
    if (!started_) {
        started_ = true;
        // A leading UTF-8 byte order mark is skipped, on the first record only.
        if (ensure(kUtf8Bom.size()) &&
            std::string_view(buffer_).substr(pos_, kUtf8Bom.size()) == kUtf8Bom) {
            pos_ += kUtf8Bom.size();
        }
    }
    // No bytes are left, so there is no record and next returns false.
    if (!ensure(1)) {
        return false;
    }
    record.line = line_;
    record.fields.clear();
    // Past the end reads as NUL, which no test below looks for; NUL inside a field is data.
    const auto atEnd = [&] { return !ensure(1); };
    while (true) {
        std::string field;
        const size_t fieldLine = line_;
        if (peek() == '"') {
            const size_t openedOn = line_;
            ++pos_;
            while (true) {
                // Everything up to the next quote is the field's text, line breaks included.
                size_t quote = std::string::npos;
                while (ensure(1)) {
                    quote = buffer_.find('"', pos_);
                    const size_t end = quote == std::string::npos ? buffer_.size() : quote;
                    const std::string_view chunk =
                        std::string_view(buffer_).substr(pos_, end - pos_);
                    field.append(chunk);
                    line_ += lineBreaks(chunk);
                    pos_ = end;
                    if (quote != std::string::npos) {
                        break;
                    }
                }
                if (quote == std::string::npos) {
                    return fail(openedOn, "quoted field is never closed");
                }
                // A quote followed by another quote is an escaped quote, and reading goes on;
                // anything else closes the field. So "a""b" yields a"b.
                ++pos_;
                if (peek() != '"' || atEnd()) {
                    break;
                }
                field += '"';
                ++pos_;
            }
            // After the closing quote, only a comma, LF, CR LF or the end of input may follow.
            const bool trailing =
                !atEnd() && peek() != ',' && peek() != '\n' && !(peek() == '\r' && peek(1) == '\n');
            if (size_t bad = 0; !isValidUtf8(field, &bad)) {
                // The reported line adds the line breaks before the bad byte: an invalid byte on
                // the third line of a quoted field is reported at fieldLine + 2.
                return fail(fieldLine + lineBreaks(std::string_view(field).substr(0, bad)),
                            "not valid UTF-8 text");
            }
            if (trailing) {
                return fail(line_, "text after a closing quote");
            }
        } else {
            while (ensure(1)) {
                const size_t end = std::min(buffer_.find_first_of(",\r\n", pos_), buffer_.size());
                field.append(std::string_view(buffer_).substr(pos_, end - pos_));
                pos_ = end;
                if (end < buffer_.size()) {
                    break;
                }
            }
            if (!isValidUtf8(field)) {
                return fail(fieldLine, "not valid UTF-8 text");
            }
            if (field.find('"') != std::string::npos) {
                return fail(line_, "quote inside an unquoted field");
            }
            // A lone CR is refused outside quotes; a CR followed by LF ends the record below.
            if (peek() == '\r' && peek(1) != '\n') {
                return fail(line_, "carriage return outside a quoted field");
            }
        }
        record.fields.push_back(std::move(field));
        if (peek() == ',') {
            ++pos_;
            continue;
        }
        if (peek() == '\r') {
            ++pos_;
        }
        if (peek() == '\n') {
            ++pos_;
            ++line_;
        }
        // An error recorded by ensure during this record fails it even though its text parsed.
        return !error_;
    }
}

bool CsvReader::next(CsvRecord& record) {
    while (true) {
        if (error_) {
            return false;
        }
        // The held non-empty record waits until the empty records before it have been returned one
        // by one, each with its own line number.
        if (held_) {
            if (emptyCount_ > 0) {
                record = CsvRecord{emptyLine_++, {std::string()}};
                --emptyCount_;
                return true;
            }
            record = std::move(*held_);
            held_.reset();
            return true;
        }
        CsvRecord read;
        if (!parseRecord(read)) {
            return false; // spreadsheet programs like to leave empty lines at the end
        }
        if (!isEmptyRecord(read)) {
            held_ = std::move(read);
            continue;
        }
        // The first empty record of a run records its line; the later ones count on from it.
        if (emptyCount_++ == 0) {
            emptyLine_ = read.line;
        }
    }
}

void appendCsvRecord(std::string& out, const std::vector<std::string_view>& fields) {
    bool first = true;
    for (std::string_view field : fields) {
        if (!first) {
            out += ',';
        }
        first = false;
        // A field with no comma, quote, CR or LF is written as it is. Any other is quoted with
        // each quote doubled, so a"b becomes "a""b". Each record ends with CR LF.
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
    out += "\r\n";
}

} // namespace qv::vault
