// The shapes of statement text the store recognises: names compared as the engine compares them,
// "select * from <table> ...", and string literals bound as parameters. The engine caps the length
// of a statement at build time; a search for a long text must pass with its meaning unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3_stmt;

namespace qv::store {

// Column and keyword names compare as the engine compares identifiers: ASCII letters ignore
// case, every other byte must match.
bool sameName(std::string_view a, std::string_view b);
bool isSpace(char c);

// Only whitespace and semicolons may follow the one statement that is run.
bool onlySeparatorsLeft(const char* tail, const char* end);

// "select * from <table> [rest]": the table as written and everything after it.
struct SelectStar {
    std::string table;
    std::string rest;
};
std::optional<SelectStar> matchSelectStar(std::string_view sql);

// A statement with each single-quoted string literal replaced by the parameter ?1, ?2, ... in
// order; every other byte is kept as written.
struct ParameterisedStatement {
    std::string text;
    std::vector<std::string> literals; // the value of each literal, '' read as one quote
};

// Nothing when the statement holds no literal, a literal is not closed (the engine then reports
// its own error) or the statement has parameters of its own.
std::optional<ParameterisedStatement> literalsAsParameters(std::string_view statement);

// True when the prepared statement has exactly the parameters ?1 .. ?count and no others.
bool hasLiteralParameters(sqlite3_stmt* statement, size_t count);

// Binds literals[i] as text to ?i+1. False when the engine refuses a value (its text says why).
bool bindLiterals(sqlite3_stmt* statement, const std::vector<std::string>& literals);

} // namespace qv::store
