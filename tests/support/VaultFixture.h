// Helpers for tests that need real vault files: make one, change it and look into it behind the
// store's back, and read its raw bytes. Failures throw std::runtime_error with the engine's text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

// Creates an empty vault (both tables, no rows) named qv.mdb in dir and returns its path.
std::string makeVault(const std::string& dir);

// The same for a protected vault with this master password (in 密码 too). Its key is left
// unlocked in this process, as a login leaves it, so the helpers below and the store open it.
std::string makeProtectedVault(const std::string& dir, std::string_view password);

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
// Makes the file at path hold exactly these bytes, whatever it held before.
void writeFileBytes(const std::string& path, std::string_view bytes);

} // namespace qv::test
