// The record texts the crash writer saves. Every column of a record carries the record's
// generation and salt, and its filler is derived from them, so a record that mixes two saves, or
// holds a damaged byte, is told apart from one that holds all its old or all its new values.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace qv::reliability {

// Found in every saved text, so leftovers on disk can be searched for it.
inline constexpr const char* kPayloadMarker = "qv-crash-payload";

struct Stamp {
    std::uint64_t generation = 0;
    std::uint64_t salt = 0;
    bool operator==(const Stamp&) const = default;
};

// The text of column 1..9 of a record at this stamp: 300 to 1500 bytes, so one record spans
// several pages of the file.
inline std::string payload(int column, const Stamp& stamp) {
    std::string text = std::string(kPayloadMarker) + " g=" + std::to_string(stamp.generation) +
                       " s=" + std::to_string(stamp.salt) + " c=" + std::to_string(column) + " ";
    const std::uint64_t mix = stamp.salt * 31 + stamp.generation * 7 + std::uint64_t(column) * 13;
    const std::size_t length = 300 + mix % 1200;
    for (std::size_t i = 0; i < length; ++i) {
        text += char('a' + (mix + i * (std::uint64_t(column) + 3)) % 26);
    }
    return text;
}

// The stamp a column text claims to carry; nullopt when the text is no payload at all.
inline std::optional<Stamp> stampOf(const std::string& text) {
    unsigned long long generation = 0;
    unsigned long long salt = 0;
    int column = 0;
    char blank = 0;
    if (std::sscanf(text.c_str(), "qv-crash-payload g=%llu s=%llu c=%d%c", &generation, &salt,
                    &column, &blank) != 4 ||
        blank != ' ') {
        return std::nullopt;
    }
    return Stamp{generation, salt};
}

} // namespace qv::reliability
