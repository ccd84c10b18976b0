// Statement text as the store hands it to the engine. The engine caps the length of a statement
// and of a LIKE pattern at build time; a search for a long text must pass both, with its meaning
// unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qv::store {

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

// Installs like(pattern, text) and like(pattern, text, escape) on the connection, replacing the
// engine's own: the same meaning, without its limit on the length of the pattern, and U+0080
// after a % found only as itself (the engine also finds it as the last byte of other characters).
bool registerLike(sqlite3* db);

} // namespace qv::store
