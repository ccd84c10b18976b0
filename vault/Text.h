// Text rules the operations share: well-formed UTF-8, UTF-16 turned into it, and counted nouns
// in messages.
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

// UTF-16 code units to UTF-8 as they come: a high surrogate waits for its partner, and half a
// pair (a high surrogate without a low one after it, or a low one alone) becomes U+FFFD.
class Utf16ToUtf8 {
public:
    explicit Utf16ToUtf8(std::string& out) : out_(out) {}
    void add(char16_t unit);
    // Ends the text: a high surrogate still waiting becomes U+FFFD.
    void finish();

private:
    std::string& out_;
    char16_t high_ = 0;
};

// The whole of a UTF-16 text as UTF-8, as Utf16ToUtf8 converts it.
std::string utf8(std::u16string_view text);

// "1 account", "2 accounts": a number with the word that goes with it.
std::string count(size_t n, std::string_view one, std::string_view many);

} // namespace qv::vault
