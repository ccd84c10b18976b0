// One account looked up by its number, for the commands that work on a single account.
#pragma once

#include "store/Schema.h"
#include "tools/Commands.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qv::tool {

// The account's ten texts by column position (编号 first); NULL reads as the empty text.
using AccountTexts = std::array<std::string, store::kAccountColumnCount>;

// The number as typed: decimal digits only, at least 1. Nothing for anything else.
std::optional<long long> parseAccountNumber(std::string_view text);

// Reads the account numbered `number` from a vault opened with its columns. False with a
// one-line error when the vault cannot be read or holds no such account.
bool readAccount(const CommandVault& vault, long long number, AccountTexts& texts,
                 std::string& error);

// The checks of a NUMBER argument that come before the vault is opened.
std::optional<int> checkAccountNumber(const Usage& usage, const std::string& text);

} // namespace qv::tool
