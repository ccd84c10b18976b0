// Helpers for tests that need real vault files: make one, change it and look into it behind the
// store's back, and read its raw bytes. Failures throw std::runtime_error with the engine's text.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qv::test {

// Creates an empty vault (both tables, no rows) named qv.mdb in dir and returns its path.
std::string makeVault(const std::string& dir);

// Runs one or more statements on the vault through its own keyed connection.
void execSql(const std::string& path, const std::string& sql);

// Runs one query on the vault; each value as text (integers as decimal digits), NULL as nullopt.
std::vector<std::vector<std::optional<std::string>>> querySql(const std::string& path,
                                                              const std::string& sql);

// One line per row, each value followed by '|', NULL written as <NULL>: compared as text, a
// mismatch prints exactly what differs.
std::string dumpRows(const std::vector<std::vector<std::optional<std::string>>>& rows);

// The file's raw contents.
std::string fileBytes(const std::string& path);

} // namespace qv::test
