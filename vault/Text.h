// Text rules the operations share: well-formed UTF-8, and counted nouns in messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::vault {

// The length of the well-formed UTF-8 sequence at text[i], or 0 when the bytes there are not one
// (no overlong forms, surrogates or values past U+10FFFF).
size_t utf8SequenceLength(std::string_view text, size_t i);

// True when text is well-formed UTF-8. Otherwise, when given, badOffset receives the offset of
// the first byte that is not.
bool isValidUtf8(std::string_view text, size_t* badOffset = nullptr);

// "1 account", "2 accounts": a number with the word that goes with it.
std::string count(size_t n, std::string_view one, std::string_view many);

} // namespace qv::vault
