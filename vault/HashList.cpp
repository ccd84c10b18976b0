#include "vault/HashList.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace qv::vault {

namespace {

constexpr off_t kScanSpan = 4096;
// A hash, a colon, a count and CR LF fit easily; a longer line is no line of the list.
constexpr size_t kLongestLine = 96;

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

bool HashList::open(const std::string& path, std::string& error) {
    path_ = path;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd_ < 0 || fstat(fd_, &info) != 0) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = path + ": not a regular file";
        return false;
    }
    size_ = info.st_size;
    return true;
}

bool HashList::find(const Sha1Hex& hash, long long& count, std::string& error) const {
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
        Line line;
        off_t start = 0;
        if (!lineAfter(probe, start, line, error)) {
            return false;
        }
        if (start >= hi) {
            // The guess fell into the last line before hi: halve instead. Halving a range
            // this long always finds a line start in it, unless its lines are no list's.
            if (halve) {
                return malformed(probe, error);
            }
            halve = true;
            continue;
        }
        const int order = compare(line.hash, hash);
        if (order == 0) {
            count = line.count;
            return true;
        }
        if (order < 0) {
            lo = line.end;
            loKey = keyOf(line.hash);
        } else {
            hi = start;
            hiKey = keyOf(line.hash);
        }
        halve = !halve && hi - lo > span / 2;
    }
    // The rest lies within one short read: the lines from lo up to and including the one
    // at hi.
    const off_t spanEnd = std::min<off_t>(size_, hi + static_cast<off_t>(kLongestLine));
    std::vector<char> span(static_cast<size_t>(spanEnd - lo));
    size_t got = 0;
    if (!readAt(lo, span.data(), span.size(), got, error)) {
        return false;
    }
    for (size_t at = 0; at < got && lo + static_cast<off_t>(at) <= hi;) {
        Line line;
        if (!parseLine(span.data() + at, got - at, lo + static_cast<off_t>(at), line, error)) {
            return false;
        }
        const int order = compare(line.hash, hash);
        if (order >= 0) {
            count = order == 0 ? line.count : -1;
            return true;
        }
        at = static_cast<size_t>(line.end - lo);
    }
    return true;
}

int HashList::compare(const Sha1Hex& a, const Sha1Hex& b) {
    return std::memcmp(a.data(), b.data(), a.size());
}

bool HashList::readAt(off_t offset, char* buffer, size_t size, size_t& got,
                      std::string& error) const {
    const ssize_t rc = pread(fd_, buffer, size, offset);
    if (rc < 0) {
        error = path_ + ": cannot read: " + std::strerror(errno);
        return false;
    }
    got = static_cast<size_t>(rc);
    return true;
}

bool HashList::malformed(off_t offset, std::string& error) const {
    error = path_ + ": not a list of SHA-1 hashes (the line at byte " + std::to_string(offset) +
            " is not HASH or HASH:COUNT)";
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

// The first line that starts at offset or after it (offset itself when a line ends just
// before it), read with one short read; start is the file's size when there is none.
bool HashList::lineAfter(off_t offset, off_t& start, Line& line, std::string& error) const {
    char buffer[2 * kLongestLine + 1];
    size_t got = 0;
    if (!readAt(offset - 1, buffer, sizeof buffer, got, error)) {
        return false;
    }
    const char* newline = static_cast<const char*>(std::memchr(buffer, '\n', got));
    const size_t skipped = newline ? static_cast<size_t>(newline - buffer) + 1 : got;
    if (newline == nullptr || skipped > kLongestLine + 1) {
        if (newline == nullptr && offset - 1 + static_cast<off_t>(got) >= size_) {
            start = size_; // inside the last line
            return true;
        }
        return malformed(offset, error);
    }
    start = offset - 1 + static_cast<off_t>(skipped);
    if (start >= size_) {
        return true;
    }
    return parseLine(buffer + skipped, got - skipped, start, line, error);
}

// The line at the start of buffer, which holds got bytes of the file from offset on.
bool HashList::parseLine(const char* buffer, size_t got, off_t offset, Line& line,
                         std::string& error) const {
    got = std::min(got, kLongestLine);
    const char* newline = static_cast<const char*>(std::memchr(buffer, '\n', got));
    if (newline == nullptr && offset + static_cast<off_t>(got) < size_) {
        return malformed(offset, error);
    }
    size_t length = newline ? static_cast<size_t>(newline - buffer) : got;
    line.end = offset + static_cast<off_t>(length) + (newline ? 1 : 0);
    if (length > 0 && buffer[length - 1] == '\r') {
        --length;
    }
    if (length < line.hash.size()) {
        return malformed(offset, error);
    }
    for (size_t i = 0; i < line.hash.size(); ++i) {
        const char c = buffer[i];
        if (c >= 'a' && c <= 'f') {
            line.hash[i] = static_cast<char>(c - 'a' + 'A');
        } else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) {
            line.hash[i] = c;
        } else {
            return malformed(offset, error);
        }
    }
    line.count = 0;
    if (length > line.hash.size()) {
        if (buffer[line.hash.size()] != ':' || length == line.hash.size() + 1) {
            return malformed(offset, error);
        }
        for (size_t i = line.hash.size() + 1; i < length; ++i) {
            if (buffer[i] < '0' || buffer[i] > '9' || line.count > (LLONG_MAX - 9) / 10) {
                return malformed(offset, error);
            }
            line.count = line.count * 10 + (buffer[i] - '0');
        }
    }
    return true;
}

} // namespace qv::vault
