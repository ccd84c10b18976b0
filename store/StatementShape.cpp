/*
 * Scans statement text byte by byte, splitting it roughly as the engine's tokenizer does.
 * matchSelectStar peels off a leading "select * from <table>" and keeps the table as written plus
 * everything after it. literalsAsParameters walks the text once, stepping over quoted names,
 * comments and words, and lifts each single-quoted literal out into a numbered parameter.
 * hasLiteralParameters checks that a statement prepared from that text has exactly those
 * parameters, and bindLiterals attaches the lifted values as text.
 */
#include "store/StatementShape.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

namespace qv::store {

namespace {

// The bytes the engine's tokenizer takes into a name, keyword or number.
bool isNameByte(char c) {
    const auto b = static_cast<unsigned char>(c);
    // Every byte from 0x80 up counts, so each byte of a UTF-8 character stays inside its name.
    return b >= 0x80 || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
           (b >= '0' && b <= '9') || b == '_' || b == '$';
}

// Where the quote opened at open closes, a doubled closing quote standing for one when doubled;
// npos when it never closes before end.
size_t closingQuote(std::string_view sql, size_t open, size_t end, char close, bool doubled) {
    for (size_t at = open + 1; at < end; ++at) {
        if (sql[at] == close) {
            // In 'a''b' the quote after a is followed by another, so both are skipped and the last
            // quote closes.
            if (doubled && at + 1 < end && sql[at + 1] == close) {
                ++at;
                continue;
            }
            return at;
        }
    }
    return std::string_view::npos;
}

} // namespace

namespace {

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool sameName(std::string_view a, std::string_view b) {
    // The size test comes first, so std::equal never reads past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiLower(x) == asciiLower(y);
           });
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Only whitespace and semicolons may follow the one statement that is run.
bool onlySeparatorsLeft(const char* tail, const char* end) {
    return std::all_of(tail, end, [](char c) { return isSpace(c) || c == ';'; });
}

std::optional<SelectStar> matchSelectStar(std::string_view sql) {
    size_t at = 0;
    const auto skipSpaces = [&] {
        while (at < sql.size() && isSpace(sql[at])) {
            ++at;
        }
    };
    const auto keyword = [&](std::string_view word) {
        // at never exceeds the size here, so the subtraction cannot wrap; "SELECT" matches
        // "select".
        if (sql.size() - at < word.size() || !sameName(sql.substr(at, word.size()), word)) {
            return false;
        }
        at += word.size();
        return true;
    };
    skipSpaces();
    if (!keyword("select")) {
        return std::nullopt;
    }
    skipSpaces();
    if (!keyword("*")) {
        return std::nullopt;
    }
    skipSpaces();
    // "from" must be followed by whitespace, so "fromx" and a statement ending at "from" are
    // refused.
    if (!keyword("from") || at >= sql.size() || !isSpace(sql[at])) {
        return std::nullopt;
    }
    skipSpaces();
    const size_t start = at;
    // A quoted table keeps its quotes in the result.
    if (at < sql.size() && (sql[at] == '"' || sql[at] == '`' || sql[at] == '[')) {
        const char close = sql[at] == '[' ? ']' : sql[at];
        ++at;
        for (;;) {
            if (at >= sql.size()) {
                return std::nullopt;
            }
            if (sql[at] == close) {
                // A doubled quote stands for one quote inside the name.
                if (close != ']' && at + 1 < sql.size() && sql[at + 1] == close) {
                    at += 2;
                    continue;
                }
                ++at;
                break;
            }
            ++at;
        }
    } else {
        while (at < sql.size()) {
            const auto c = static_cast<unsigned char>(sql[at]);
            // An unquoted name runs over ASCII letters, digits, '_', '$' and any byte from 0x80
            // up.
            if (c < 0x80 && !std::isalnum(c) && c != '_' && c != '$') {
                break;
            }
            ++at;
        }
    }
    // No name at all, as in "select * from ;".
    if (at == start) {
        return std::nullopt;
    }
    // rest begins right after the name, leading blanks included.
    return SelectStar{std::string(sql.substr(start, at - start)), std::string(sql.substr(at))};
}

std::optional<ParameterisedStatement> literalsAsParameters(std::string_view sql) {
    constexpr auto npos = std::string_view::npos;
    // The engine reads a statement only up to its first NUL.
    const size_t end = std::min(sql.find('\0'), sql.size());
    ParameterisedStatement out;
    size_t copied = 0;
    size_t at = 0;
    while (at < end) {
        const char c = sql[at];
        // At the last byte next is '\0', so the two-byte checks below cannot match there.
        const char next = at + 1 < end ? sql[at + 1] : '\0';
        if (c == '\'') {
            const size_t close = closingQuote(sql, at, end, '\'', true);
            if (close == npos) {
                return std::nullopt;
            }
            std::string value;
            value.reserve(close - at - 1);
            // Undoubles the quotes: 'it''s' yields it's, because i skips the second quote of each
            // pair.
            for (size_t i = at + 1; i < close; ++i) {
                value += sql[i];
                if (sql[i] == '\'') {
                    ++i;
                }
            }
            // "select * from t where a='x' and b='y'" becomes "select * from t where a=?1 and
            // b=?2", with literals x and y.
            out.text.append(sql.substr(copied, at - copied));
            out.text += '?';
            out.text += std::to_string(out.literals.size() + 1);
            out.literals.push_back(std::move(value));
            at = copied = close + 1;
        } else if (c == '"' || c == '`' || c == '[') {
            const size_t close = c == '[' ? closingQuote(sql, at, end, ']', false)
                                          : closingQuote(sql, at, end, c, true);
            if (close == npos) {
                return std::nullopt;
            }
            at = close + 1;
        } else if (c == '-' && next == '-') {
            // A quote inside a comment is no literal; a comment left open runs to the end.
            const size_t lineEnd = sql.find('\n', at);
            at = lineEnd < end ? lineEnd + 1 : end;
        } else if (c == '/' && next == '*') {
            const size_t close = sql.find("*/", at + 2);
            at = close < end ? close + 2 : end;
        } else if (c == '?' || c == ':' || c == '@' || c == '#' || c == '$') {
            // A parameter of the statement's own, whose number would mix with the literals'.
            return std::nullopt;
        } else if (isNameByte(c)) {
            // A whole word is taken at once, so the '$' in a$b is not read as a parameter.
            size_t stop = at + 1;
            while (stop < end && isNameByte(sql[stop])) {
                ++stop;
            }
            // x'...' is a blob literal, not a string.
            if (stop == at + 1 && (c == 'x' || c == 'X') && next == '\'') {
                const size_t close = sql.find('\'', stop + 1);
                if (close >= end) {
                    return std::nullopt;
                }
                stop = close + 1;
            }
            at = stop;
        } else {
            // Operators, blanks and other single bytes are kept as they are.
            ++at;
        }
    }
    // Without a literal there is nothing to bind; the caller keeps the statement as written.
    if (out.literals.empty()) {
        return std::nullopt;
    }
    // Appends the text after the last literal.
    out.text.append(sql.substr(copied));
    return out;
}

bool hasLiteralParameters(sqlite3_stmt* statement, size_t count) {
    // A different count means the text held parameters of its own.
    if (static_cast<size_t>(sqlite3_bind_parameter_count(statement)) != count) {
        return false;
    }
    for (size_t i = 1; i <= count; ++i) {
        const char* name = sqlite3_bind_parameter_name(statement, static_cast<int>(i));
        // Compared in two parts: "?" + std::to_string(i) trips gcc 12's false -Wrestrict at -O3.
        if (name == nullptr || name[0] != '?' || std::string_view(name + 1) != std::to_string(i)) {
            return false;
        }
    }
    return true;
}

bool bindLiterals(sqlite3_stmt* statement, const std::vector<std::string>& literals) {
    for (size_t i = 0; i < literals.size(); ++i) {
        const std::string& value = literals[i];
        // SQLITE_TRANSIENT makes the engine copy the value; parameters count from 1, hence i + 1.
        if (sqlite3_bind_text64(statement, static_cast<int>(i) + 1, value.data(), value.size(),
                                SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
            return false;
        }
    }
    return true;
}

} // namespace qv::store
