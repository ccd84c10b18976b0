/*
 * Checks and produces UTF-8. utf8SequenceLength judges one sequence from its lead byte and the
 * range allowed for its second byte, and isValidUtf8 walks a text one sequence at a time.
 * Utf16ToUtf8 keeps a waiting high surrogate between add calls, so that pairs combine and halves
 * left alone become U+FFFD; utf8 runs a whole UTF-16 text through it and calls finish last.
 */
#include "vault/Text.h"

namespace qv::vault {

size_t utf8SequenceLength(std::string_view text, size_t i) {
    const auto byteAt = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byteAt(i);
    if (lead < 0x80) {
        return 1;
    }
    size_t length = 0;
    // low and high bound only the second byte. E0 and F0 raise the floor to shut out overlong
    // forms, ED lowers the ceiling to shut out surrogates, and F4 lowers it to stop at U+10FFFF.
    // For example, E0 80 80 returns 0 because 0x80 is below 0xA0.
    unsigned int low = 0x80;
    unsigned int high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    // Lead bytes C0, C1, F5 to FF and lone continuation bytes leave length at 0. A sequence cut
    // short by the end of text is refused before any byte past the end is read.
    if (length == 0 || i + length > text.size()) {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = byteAt(i + k);
        const bool ok = k == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
        if (!ok) {
            return 0;
        }
    }
    return length;
}

bool isValidUtf8(std::string_view text, size_t* badOffset) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = utf8SequenceLength(text, i);
        if (length == 0) {
            if (badOffset != nullptr) {
                *badOffset = i;
            }
            return false;
        }
        // length is never 0 here, so i always moves forward.
        i += length;
    }
    return true;
}

namespace {

void appendUtf8(std::string& out, char32_t c) {
    // Picks the shortest form by how many bits c needs: below 0x80 one byte, below 0x800 two,
    // below 0x10000 three, otherwise four.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit < 0xDC00;
}

bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit < 0xE000;
}

constexpr char32_t kReplacement = 0xFFFD;

} // namespace

void Utf16ToUtf8::add(char16_t unit) {
    if (high_ != 0 && isLowSurrogate(unit)) {
        // For example, D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        appendUtf8(out_, 0x10000 + ((char32_t(high_) - 0xD800) << 10) + (char32_t(unit) - 0xDC00));
        high_ = 0;
        return;
    }
    // A high surrogate still waiting when any other unit arrives is written as U+FFFD first, so
    // the output keeps the input's order.
    finish();
    if (isHighSurrogate(unit)) {
        high_ = unit;
    } else {
        appendUtf8(out_, isLowSurrogate(unit) ? kReplacement : char32_t(unit));
    }
}

void Utf16ToUtf8::finish() {
    if (high_ != 0) {
        appendUtf8(out_, kReplacement);
        high_ = 0;
    }
}

std::string utf8(std::u16string_view text) {
    std::string out;
    // Each unit yields at least one byte, so the input size is a lower bound on the output size.
    out.reserve(text.size());
    Utf16ToUtf8 converter(out);
    for (const char16_t unit : text) {
        converter.add(unit);
    }
    converter.finish();
    return out;
}

std::string count(size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

} // namespace qv::vault
