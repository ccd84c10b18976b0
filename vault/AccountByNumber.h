// One account looked up by its number, for the work on a single account (showing it, copying its
// password).
#pragma once

#include "store/Schema.h"

#include <sqlite3.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::vault {

// The account's ten texts by column position (编号 first); NULL reads as the empty text.
using AccountTexts = std::array<std::string, store::kAccountColumnCount>;

// The number as typed: decimal digits only, at least 1. Nothing for anything else.
std::optional<long long> parseAccountNumber(std::string_view text);

// Reads the account numbered `number` from the vault at path, open at db, whose account columns
// are named columns (as openAccountTable reads them). False with a one-line error when the vault
// cannot be read or holds no such account.
bool readAccount(sqlite3* db, const std::string& path, const std::vector<std::string>& columns,
                 long long number, AccountTexts& texts, std::string& error);

} // namespace qv::vault
