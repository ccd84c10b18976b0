// The published list of leaked-password hashes: one SHA-1 a line, 40 hex digits, optionally
// followed by :COUNT, sorted by hash. It is searched where it lies on disk, a few short reads
// per lookup, whatever the file's size.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::vault {

// A SHA-1 in upper-case hex, as the list writes it.
using Sha1Hex = std::array<char, 40>;

Sha1Hex sha1Hex(std::string_view text);

class HashList {
public:
    HashList() = default;
    ~HashList();
    HashList(const HashList&) = delete;
    HashList& operator=(const HashList&) = delete;

    // False with error when path cannot be opened or is not a regular file.
    bool open(const std::string& path, std::string& error);

    // count is -1 when hash is not listed, its count (0 when the line has none) when it is;
    // false with error when the file turns out not to be such a list. Safe to call from several
    // threads at once.
    bool find(const Sha1Hex& hash, long long& count, std::string& error) const;

private:
    struct Line {
        Sha1Hex hash{};
        long long count = 0;
        off_t end = 0; // where the next line starts
    };

    static int compare(const Sha1Hex& a, const Sha1Hex& b);
    static uint64_t keyOf(const Sha1Hex& hash);
    bool readAt(off_t offset, char* buffer, size_t size, size_t& got, std::string& error) const;
    bool malformed(off_t offset, std::string& error) const;
    bool lineAfter(off_t offset, off_t& start, Line& line, std::string& error) const;
    bool parseLine(const char* buffer, size_t got, off_t offset, Line& line,
                   std::string& error) const;

    std::string path_;
    int fd_ = -1;
    off_t size_ = 0;
};

} // namespace qv::vault
