#include "vault/HashList.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace qv::vault {

namespace {

constexpr off_t kScanSpan = 4096;
// A hash, a colon, a count and CR LF fit easily; a longer line is no line of the list.
constexpr size_t kLongestLine = 96;
// Places across the file where a list to be searched is checked for order when it is opened.
constexpr off_t kOrderSamples = 64;
// How much of a list read whole is read at a time.
constexpr size_t kStreamChunk = size_t(1) << 20;

// path as one word of a shell command, quoted when it needs to be.
std::string shellWord(const std::string& path) {
    const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               (c != '\0' && std::strchr("/._-+,:@%=", c) != nullptr);
    });
    if (plain) {
        return path.starts_with('-') ? "./" + path : path; // not taken for an option
    }
    std::string quoted = "'";
    for (const char c : path) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

} // namespace

Sha1Hex sha1Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr);
    static constexpr char kHex[] = "0123456789ABCDEF";
    Sha1Hex hex{};
    for (unsigned i = 0; i < 20; ++i) {
        hex[2 * i] = kHex[digest[i] >> 4];
        hex[2 * i + 1] = kHex[digest[i] & 15];
    }
    return hex;
}

HashList::~HashList() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool HashList::open(const std::string& path, Order order, HashListFault& fault) {
    path_ = path;
    // Without O_NONBLOCK, opening a FIFO waits for a writer, for ever if none comes; with it the
    // open returns at once and fstat tells what was opened before anything is read.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat info {};
    if (fd_ < 0 || fstat(fd_, &info) != 0) {
        fault = {path + ": cannot open: " + std::strerror(errno)};
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        fault = {path + ": not a regular file"};
        return false;
    }
    if (info.st_size == 0) {
        fault = {path + ": empty; a list of SHA-1 hashes has at least one line"};
        return false;
    }
    size_ = info.st_size;
    return order == Order::Any || checkSampledOrder(fault);
}

// A list in another order (by prevalence, shuffled, two sorted lists one after the other) shows
// at once: lines taken at even steps through the file must each be in order with the lines on
// either side of them, and each must not be smaller than the ones taken before it.
bool HashList::checkSampledOrder(HashListFault& fault) const {
    // The furthest line seen so far; a step shorter than a line (in a small file) may land on
    // it again or before it, which was compared already.
    off_t furthest = -1;
    Sha1Hex furthestHash{};
    for (off_t k = 0; k < kOrderSamples; ++k) {
        Probe probe;
        if (!lineAfter(size_ / kOrderSamples * k, probe, fault)) {
            return false;
        }
        if (probe.start >= size_) {
            break;
        }
        if (!inOrder(probe, fault)) {
            return false;
        }
        if (probe.start > furthest && furthest >= 0 && compare(probe.line.hash, furthestHash) < 0) {
            return outOfOrder(probe.start, fault);
        }
        if (probe.start > furthest) {
            furthest = probe.after ? probe.line.end : probe.start;
            furthestHash = probe.after ? probe.after->hash : probe.line.hash;
        }
    }
    return true;
}

// The probed line against the lines on either side of it.
bool HashList::inOrder(const Probe& probe, HashListFault& fault) const {
    if (probe.before && compare(probe.line.hash, probe.before->hash) < 0) {
        return outOfOrder(probe.start, fault);
    }
    if (probe.after && compare(probe.after->hash, probe.line.hash) < 0) {
        return outOfOrder(probe.line.end, fault);
    }
    return true;
}

bool HashList::find(const Sha1Hex& hash, long long& count, HashListFault& fault) const {
    count = -1;
    // Lines before lo are all below hash; the line at hi (if hi < size) is not. The keys
    // are the first 64 bits of the hashes there, for guessing where hash lies: hashes are
    // spread evenly, so a guess in proportion lands close and a few probes suffice where
    // halving would take thirty. A guess that does not halve the range is followed by a
    // halving, so a file of uneven hashes costs at most twice the probes.
    off_t lo = 0;
    off_t hi = size_;
    uint64_t loKey = 0;
    uint64_t hiKey = UINT64_MAX;
    // The hashes of the lines just before lo and at hi: every line met between them must lie
    // between them too, and the line after a probed one (read with it) must not be smaller.
    // A list out of order is refused instead of being searched where the hash is not.
    std::optional<Sha1Hex> below;
    std::optional<Sha1Hex> above;
    const auto outside = [&](const Sha1Hex& seen) {
        return (below && compare(seen, *below) < 0) || (above && compare(seen, *above) > 0);
    };
    const uint64_t key = keyOf(hash);
    bool halve = false;
    while (hi - lo > kScanSpan) {
        const off_t span = hi - lo;
        off_t probe = lo + span / 2;
        if (!halve && hiKey > loKey) {
            const long double fraction =
                static_cast<long double>(key - loKey) / static_cast<long double>(hiKey - loKey);
            probe = std::clamp<off_t>(lo + static_cast<off_t>(fraction * span), lo + 1, hi - 1);
        }
        Probe read;
        if (!lineAfter(probe, read, fault)) {
            return false;
        }
        const Line& line = read.line;
        const off_t start = read.start;
        if (start >= hi) {
            // The guess fell into the last line before hi: halve instead. Halving a range
            // this long always finds a line start in it, unless its lines are no list's.
            if (halve) {
                return malformed(probe, fault);
            }
            halve = true;
            continue;
        }
        if (outside(line.hash)) {
            return outOfOrder(start, fault);
        }
        if (!inOrder(read, fault)) {
            return false;
        }
        const int order = compare(line.hash, hash);
        if (order == 0) {
            count = line.count;
            return true;
        }
        if (order < 0) {
            lo = line.end;
            loKey = keyOf(line.hash);
            below = line.hash;
        } else {
            hi = start;
            hiKey = keyOf(line.hash);
            above = line.hash;
        }
        halve = !halve && hi - lo > span / 2;
    }
    // The rest lies within one short read: the lines from lo up to and including the one
    // at hi.
    const off_t spanEnd = std::min<off_t>(size_, hi + static_cast<off_t>(kLongestLine));
    std::vector<char> span(static_cast<size_t>(spanEnd - lo));
    size_t got = 0;
    if (!readAt(lo, span.data(), span.size(), got, fault)) {
        return false;
    }
    for (size_t at = 0; at < got && lo + static_cast<off_t>(at) <= hi;) {
        Line line;
        const off_t start = lo + static_cast<off_t>(at);
        if (!parseLine(span.data() + at, got - at, start, line, fault)) {
            return false;
        }
        if (outside(line.hash)) {
            return outOfOrder(start, fault);
        }
        below = line.hash;
        const int order = compare(line.hash, hash);
        if (order >= 0) {
            // The line the search ends at is compared with its neighbour too: a smaller hash
            // right after it would be one this search passed by.
            std::optional<Line> following;
            if (!lineFollowing(span.data(), got, lo, line, following, fault)) {
                return false;
            }
            if (following && compare(following->hash, line.hash) < 0) {
                return outOfOrder(line.end, fault);
            }
            count = order == 0 ? line.count : -1;
            return true;
        }
        at = static_cast<size_t>(line.end - lo);
    }
    return true;
}

bool HashList::findAll(std::span<const Sha1Hex> hashes, std::vector<long long>& counts,
                       HashListFault& fault) const {
    counts.assign(hashes.size(), -1);
    if (hashes.empty()) {
        return true; // minutes of reading for nothing
    }
    // The hashes looked for, by their first 64 bits; a line is compared whole only when those
    // match.
    std::vector<std::pair<uint64_t, size_t>> wanted;
    wanted.reserve(hashes.size());
    for (size_t i = 0; i < hashes.size(); ++i) {
        wanted.emplace_back(keyOf(hashes[i]), i);
    }
    std::sort(wanted.begin(), wanted.end());
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);

    std::vector<char> buffer(kStreamChunk + kLongestLine);
    off_t offset = 0; // of buffer[0] in the file
    size_t kept = 0;  // bytes of a line begun in the previous read
    while (offset + static_cast<off_t>(kept) < size_) {
        size_t got = 0;
        const off_t left = size_ - offset - static_cast<off_t>(kept);
        if (!readAt(offset + static_cast<off_t>(kept), buffer.data() + kept,
                    static_cast<size_t>(std::min<off_t>(left, kStreamChunk)), got, fault)) {
            return false;
        }
        if (got == 0) {
            fault = {path_ + ": cannot read: the file got shorter while it was read"};
            return false;
        }
        const size_t have = kept + got;
        const bool toTheEnd = offset + static_cast<off_t>(have) >= size_;
        size_t at = 0;
        while (at < have) {
            if (!toTheEnd && std::memchr(buffer.data() + at, '\n', have - at) == nullptr) {
                break; // the line goes on in the next read
            }
            Line line;
            if (!parseLine(buffer.data() + at, have - at, offset + static_cast<off_t>(at), line,
                           fault)) {
                return false;
            }
            const uint64_t key = keyOf(line.hash);
            for (auto it = std::lower_bound(wanted.begin(), wanted.end(),
                                            std::pair<uint64_t, size_t>(key, 0));
                 it != wanted.end() && it->first == key; ++it) {
                if (compare(hashes[it->second], line.hash) == 0) {
                    counts[it->second] = line.count;
                }
            }
            at = static_cast<size_t>(line.end - offset);
        }
        if (have - at > kLongestLine) {
            return malformed(offset + static_cast<off_t>(at), fault);
        }
        std::memmove(buffer.data(), buffer.data() + at, have - at);
        kept = have - at;
        offset += static_cast<off_t>(at);
    }
    return true;
}

int HashList::compare(const Sha1Hex& a, const Sha1Hex& b) {
    return std::memcmp(a.data(), b.data(), a.size());
}

bool HashList::readAt(off_t offset, char* buffer, size_t size, size_t& got,
                      HashListFault& fault) const {
    ssize_t rc = 0;
    while ((rc = pread(fd_, buffer, size, offset)) < 0 && errno == EINTR) {
    }
    if (rc < 0) {
        fault = {path_ + ": cannot read: " + std::strerror(errno)};
        return false;
    }
    got = static_cast<size_t>(rc);
    return true;
}

bool HashList::malformed(off_t offset, HashListFault& fault) const {
    fault = {path_ + ": not a list of SHA-1 hashes (the line at byte " + std::to_string(offset) +
             " is not HASH or HASH:COUNT)"};
    return false;
}

bool HashList::outOfOrder(off_t offset, HashListFault& fault) const {
    const std::string file = shellWord(path_);
    fault = {path_ + ": not sorted by hash (the line at byte " + std::to_string(offset) +
                 " is out of order), so it cannot be searched; sort it first (LC_ALL=C sort -o " +
                 file + " " + file + ")",
             true};
    return false;
}

uint64_t HashList::keyOf(const Sha1Hex& hash) {
    uint64_t key = 0;
    for (size_t i = 0; i < 16; ++i) {
        const char c = hash[i];
        key = key << 4 | static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'A' + 10);
    }
    return key;
}

// The first line that starts at offset or after it (offset itself when it is 0 or a line ends
// just before it), with the lines on either side of it, read with one short read; start is the
// file's size when there is none.
bool HashList::lineAfter(off_t offset, Probe& probe, HashListFault& fault) const {
    probe = Probe();
    // The line before, the end of the line offset falls in, the line and the one after it.
    char buffer[4 * kLongestLine + 2];
    const off_t from = std::max<off_t>(0, offset - 1 - static_cast<off_t>(kLongestLine + 1));
    size_t got = 0;
    if (!readAt(from, buffer, sizeof buffer, got, fault)) {
        return false;
    }
    size_t at = 0; // where the line starts in buffer
    if (offset > 0) {
        const size_t seek = static_cast<size_t>(offset - 1 - from);
        const char* newline =
            seek < got ? static_cast<const char*>(std::memchr(buffer + seek, '\n', got - seek))
                       : nullptr;
        if (newline == nullptr || static_cast<size_t>(newline - buffer) - seek > kLongestLine) {
            if (newline == nullptr && from + static_cast<off_t>(got) >= size_) {
                probe.start = size_; // inside the last line
                return true;
            }
            return malformed(offset, fault);
        }
        at = static_cast<size_t>(newline - buffer) + 1;
    }
    probe.start = from + static_cast<off_t>(at);
    if (probe.start >= size_) {
        return true;
    }
    if (!parseLine(buffer + at, got - at, probe.start, probe.line, fault) ||
        !lineFollowing(buffer, got, from, probe.line, probe.after, fault)) {
        return false;
    }
    // The line before it, when the read holds it whole: it begins after the line end before
    // its own, or at the start of the file.
    if (at > 0) {
        size_t begin = at - 1;
        while (begin > 0 && buffer[begin - 1] != '\n') {
            --begin;
        }
        if (begin > 0 || from == 0) {
            Line before;
            if (!parseLine(buffer + begin, at - begin, from + static_cast<off_t>(begin), before,
                           fault)) {
                return false;
            }
            probe.before = before;
        }
    }
    return true;
}

// The line after line when buffer (got bytes of the file from offset on) holds it whole.
bool HashList::lineFollowing(const char* buffer, size_t got, off_t offset, const Line& line,
                             std::optional<Line>& following, HashListFault& fault) const {
    following.reset();
    const size_t next = static_cast<size_t>(line.end - offset);
    if (line.end >= size_ || next >= got) {
        return true;
    }
    const size_t rest = got - next;
    if (std::memchr(buffer + next, '\n', rest) == nullptr &&
        line.end + static_cast<off_t>(rest) < size_) {
        return true;
    }
    Line after;
    if (!parseLine(buffer + next, rest, line.end, after, fault)) {
        return false;
    }
    following = after;
    return true;
}

// The line at the start of buffer, which holds got bytes of the file from offset on.
bool HashList::parseLine(const char* buffer, size_t got, off_t offset, Line& line,
                         HashListFault& fault) const {
    got = std::min(got, kLongestLine);
    const char* newline = static_cast<const char*>(std::memchr(buffer, '\n', got));
    if (newline == nullptr && offset + static_cast<off_t>(got) < size_) {
        return malformed(offset, fault);
    }
    size_t length = newline ? static_cast<size_t>(newline - buffer) : got;
    line.end = offset + static_cast<off_t>(length) + (newline ? 1 : 0);
    if (length > 0 && buffer[length - 1] == '\r') {
        --length;
    }
    if (length < line.hash.size()) {
        return malformed(offset, fault);
    }
    for (size_t i = 0; i < line.hash.size(); ++i) {
        const char c = buffer[i];
        if (c >= 'a' && c <= 'f') {
            line.hash[i] = static_cast<char>(c - 'a' + 'A');
        } else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) {
            line.hash[i] = c;
        } else {
            return malformed(offset, fault);
        }
    }
    line.count = 0;
    if (length > line.hash.size()) {
        if (buffer[line.hash.size()] != ':' || length == line.hash.size() + 1) {
            return malformed(offset, fault);
        }
        for (size_t i = line.hash.size() + 1; i < length; ++i) {
            if (buffer[i] < '0' || buffer[i] > '9' || line.count > (LLONG_MAX - 9) / 10) {
                return malformed(offset, fault);
            }
            line.count = line.count * 10 + (buffer[i] - '0');
        }
    }
    return true;
}

} // namespace qv::vault
