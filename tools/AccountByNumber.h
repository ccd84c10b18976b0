// One account looked up by its number, for the commands that work on a single account.
#pragma once

#include "store/Schema.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qv::tool {

// The account's ten texts by column position (编号 first); NULL reads as the empty text.
using AccountTexts = std::array<std::string, store::kAccountColumnCount>;

// The number as typed: decimal digits only, at least 1. Nothing for anything else.
std::optional<long long> parseAccountNumber(std::string_view text);

// Opens the vault and reads the account numbered `number`. False with a one-line error when the
// vault cannot be read or holds no such account.
bool readAccount(const std::string& path, long long number, AccountTexts& texts,
                 std::string& error);

} // namespace qv::tool
