// The published list of leaked-password hashes: one SHA-1 a line, 40 hex digits, optionally
// followed by :COUNT. The list sorted by hash is searched where it lies on disk, a few short
// reads per lookup, whatever the file's size; every read also checks that the lines it sees are
// in order, so a list in another order is refused instead of silently missing hashes. The list
// as also published, ordered by prevalence, can only be read once, whole.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::vault {

// A SHA-1 in upper-case hex, as the list writes it.
using Sha1Hex = std::array<char, 40>;

Sha1Hex sha1Hex(std::string_view text);

// Why a list cannot be used.
struct HashListFault {
    std::string message; // one line, naming the file
    // The lines are not sorted by hash: the file may still be a list, to be read whole.
    bool outOfOrder = false;
};

class HashList {
public:
    enum class Order {
        ByHash, // sorted by hash: searched where it lies (find)
        Any,    // in any order, such as by prevalence: only read whole (findAll)
    };

    HashList() = default;
    ~HashList();
    HashList(const HashList&) = delete;
    HashList& operator=(const HashList&) = delete;

    // False when path cannot be opened, is not a regular file (a FIFO or a device is never
    // opened for reading, so it cannot make this wait) or is empty. A list opened ByHash is
    // also checked for order at a few dozen places across the file, so a list sorted some other
    // way is refused here even before any lookup.
    bool open(const std::string& path, Order order, HashListFault& fault);

    // A list opened ByHash: count is -1 when hash is not listed, its count (0 when the line has
    // none) when it is; false when the file turns out not to be such a list or its lines met on
    // the way are out of order. Safe to call from several threads at once.
    bool find(const Sha1Hex& hash, long long& count, HashListFault& fault) const;

    // Reads the whole list once from its start, in whatever order it is: counts[i] is for
    // hashes[i], as find gives it. Memory stays small whatever the file's size. With no hashes
    // to look for, nothing is read.
    bool findAll(std::span<const Sha1Hex> hashes, std::vector<long long>& counts,
                 HashListFault& fault) const;

private:
    struct Line {
        Sha1Hex hash{};
        long long count = 0;
        off_t end = 0; // where the next line starts
    };

    // A line read where a search or the order check looked, with its neighbours when the same
    // read holds them whole.
    struct Probe {
        off_t start = 0; // the file's size when the place was inside the last line
        Line line;
        std::optional<Line> before;
        std::optional<Line> after;
    };

    static int compare(const Sha1Hex& a, const Sha1Hex& b);
    static uint64_t keyOf(const Sha1Hex& hash);
    bool readAt(off_t offset, char* buffer, size_t size, size_t& got, HashListFault& fault) const;
    bool malformed(off_t offset, HashListFault& fault) const;
    bool outOfOrder(off_t offset, HashListFault& fault) const;
    bool checkSampledOrder(HashListFault& fault) const;
    bool inOrder(const Probe& probe, HashListFault& fault) const;
    bool lineAfter(off_t offset, Probe& probe, HashListFault& fault) const;
    bool lineFollowing(const char* buffer, size_t got, off_t offset, const Line& line,
                       std::optional<Line>& following, HashListFault& fault) const;
    bool parseLine(const char* buffer, size_t got, off_t offset, Line& line,
                   HashListFault& fault) const;

    std::string path_;
    int fd_ = -1;
    off_t size_ = 0;
};

} // namespace qv::vault
