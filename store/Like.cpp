#include "store/Like.h"

#include <sqlite3.h>

#include <cstdint>

namespace qv::store {

namespace {

// One character as the engine's LIKE reads it: a lead byte takes every continuation byte that
// follows, and an overlong form, a surrogate, U+FFFE and U+FFFF all read as U+FFFD. A lone
// continuation byte reads as itself; the terminating NUL reads as 0 and is never taken as a
// continuation byte.
std::uint32_t readChar(const unsigned char*& at) {
    std::uint32_t c = *at++;
    if (c >= 0xC0) {
        c &= c < 0xE0   ? 0x1F
             : c < 0xF0 ? 0x0F
             : c < 0xF8 ? 0x07
             : c < 0xFC ? 0x03
             : c < 0xFE ? 0x01
                        : 0;
        while ((*at & 0xC0) == 0x80) {
            c = (c << 6) + (*at++ & 0x3F);
        }
        if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) {
            c = 0xFFFD;
        }
    }
    return c;
}

// Equal, or the same ASCII letter in either case.
bool sameChar(std::uint32_t a, std::uint32_t b) {
    const auto lower = [](std::uint32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    return a == b || (a < 0x80 && b < 0x80 && lower(a) == lower(b));
}

// LIKE as the engine decides it: % any run of characters, _ exactly one, A-Z either case,
// everything else exactly; escape (0 for none) makes the next character plain. Like the engine's,
// it reads both texts only up to their first NUL. Iterative: after a failed attempt only the last %
// needs to move on, since a later % that cannot be placed cannot be placed with less text either.
bool likeMatches(const unsigned char* pattern, const unsigned char* text, std::uint32_t escape) {
    // The last %: the pattern right after the character that must follow it, that character,
    // and where in the text the search for it goes on.
    const unsigned char* retryPattern = nullptr;
    const unsigned char* retryText = nullptr;
    std::uint32_t anchor = 0;
    const unsigned char* p = pattern;
    const unsigned char* t = text;
    for (;;) {
        std::uint32_t c = readChar(p);
        bool matched = false;
        if (c == 0) {
            if (*t == 0) {
                return true;
            }
        } else if (c == '%') {
            // A run of % and _ after it: each _ takes one character.
            while ((c = readChar(p)) == '%' || c == '_') {
                if (c == '_') {
                    if (*t == 0) {
                        return false;
                    }
                    readChar(t);
                }
            }
            if (c == 0) {
                return true;
            }
            if (c == escape && (c = readChar(p)) == 0) {
                return false;
            }
            retryPattern = p;
            retryText = t;
            anchor = c;
        } else {
            bool plain = false;
            if (c == escape) {
                // An escape at the very end of the pattern never matches anything.
                if ((c = readChar(p)) == 0) {
                    return false;
                }
                plain = true;
            }
            if (*t != 0) {
                const std::uint32_t c2 = readChar(t);
                matched = sameChar(c, c2) || (c == '_' && !plain);
            } else if (retryPattern != nullptr) {
                // The text ran out between the last % and here, where every item takes exactly
                // one character: a later start has even less text.
                return false;
            }
            if (matched) {
                continue;
            }
        }
        if (retryPattern == nullptr) {
            return false;
        }
        // Find the next place for the last %: after it the text must hold the anchor.
        for (;;) {
            if (*retryText == 0) {
                return false;
            }
            if (sameChar(anchor, readChar(retryText))) {
                break;
            }
        }
        p = retryPattern;
        t = retryText;
    }
}

void likeFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
    const unsigned char* pattern = sqlite3_value_text(argv[0]);
    const unsigned char* text = sqlite3_value_text(argv[1]);
    if ((pattern == nullptr && sqlite3_value_type(argv[0]) != SQLITE_NULL) ||
        (text == nullptr && sqlite3_value_type(argv[1]) != SQLITE_NULL)) {
        sqlite3_result_error_nomem(context);
        return;
    }
    std::uint32_t escape = 0;
    if (argc == 3) {
        const unsigned char* given = sqlite3_value_text(argv[2]);
        if (given == nullptr) {
            if (sqlite3_value_type(argv[2]) != SQLITE_NULL) {
                sqlite3_result_error_nomem(context);
            }
            return;
        }
        const unsigned char* rest = given;
        escape = *given == 0 ? 0 : readChar(rest);
        if (*given == 0 || *rest != 0) {
            sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
            return;
        }
    }
    if (pattern != nullptr && text != nullptr) {
        sqlite3_result_int(context, likeMatches(pattern, text, escape) ? 1 : 0);
    }
}

} // namespace

bool registerLike(sqlite3* db) {
    constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    return sqlite3_create_function_v2(db, "like", 2, kFlags, nullptr, likeFunction, nullptr,
                                      nullptr, nullptr) == SQLITE_OK &&
           sqlite3_create_function_v2(db, "like", 3, kFlags, nullptr, likeFunction, nullptr,
                                      nullptr, nullptr) == SQLITE_OK;
}

} // namespace qv::store
