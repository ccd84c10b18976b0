// A health report of the vault's passwords: weak ones (by zxcvbn's estimate of the guesses an
// attacker needs), ones used by several accounts, and, given a list of leaked-password hashes,
// leaked ones. Passwords are never printed.

#include "tools/AccountByNumber.h"
#include "tools/Commands.h"
#include "tools/VaultAccess.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zxcvbn.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

namespace qv::tool {

const Usage kAnalyzeUsage{
    "analyze",
    "VAULT [--hibp FILE] [--all]",
    "report weak, reused and leaked passwords",
    "Checks the password of every account and prints one line per account with findings,\n"
    "worst first, tab-separated: number, site name, account, and what is wrong, several\n"
    "findings separated by \"; \":\n"
    "  leaked (seen N times)      its SHA-1 is in the --hibp FILE (N when the file gives it)\n"
    "  weak (about N guesses)     zxcvbn estimates fewer than 10^10 guesses to find it; the\n"
    "                             account's site name, account and e-mail count as known words\n"
    "  reused (also 3, 7)         the same password is used by the accounts numbered (ten of\n"
    "                             them at most, then \"and N more\")\n"
    "Leaked ones come first (most often seen first), then by estimated guesses, fewest first.\n"
    "A last line sums up. Accounts without a password have no findings. Passwords are never\n"
    "printed; fields are escaped as find escapes them. Findings are not an error: the exit\n"
    "code is 0 either way.\n"
    "\n"
    "  --hibp FILE  a list of SHA-1 hashes of leaked passwords in the published format: one\n"
    "               hash a line, 40 hex digits, optionally followed by :COUNT, sorted by hash.\n"
    "               It is searched where it lies, a few short reads per password, never read\n"
    "               whole: the full list of tens of gigabytes needs no memory to speak of\n"
    "  --all        also list the accounts without findings, after the others, as\n"
    "               ok (about N guesses) or no password\n",
    {"VAULT"},
    {{"--hibp", "", true}, {"--all", "", false}},
};

namespace {

// zxcvbn's own scale puts 10^10 guesses at "safely unguessable" for an online attack; below
// that a password counts as weak.
constexpr double kWeakBelowBits = 33.219280948873624; // log2(1e10)
// zxcvbn's effort grows with length; past this many bytes the rest cannot make a password weak
// that its beginning already makes strong, so the estimate looks at no more.
constexpr size_t kEstimatedBytes = 256;
// How many other numbers a reuse finding names before it only counts the rest.
constexpr size_t kNamedReuses = 10;

using Sha1Hex = std::array<char, 40>;

struct Account {
    long long number = 0;
    std::string site;
    std::string account;
    bool hasPassword = false;
    Sha1Hex sha1{};
    double bits = 0;       // zxcvbn's estimate, log2 of the guesses
    long long leaked = -1; // -1 not found; 0 found without a count
    size_t group = 0;      // index into the groups of equal passwords
};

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

// The bytes up to kEstimatedBytes, not cutting a UTF-8 character in two.
std::string estimatedPart(const std::string& password) {
    if (password.size() <= kEstimatedBytes) {
        return password;
    }
    size_t end = kEstimatedBytes;
    while (end > 0 && (static_cast<unsigned char>(password[end]) & 0xC0) == 0x80) {
        --end;
    }
    return password.substr(0, end);
}

double estimateBits(const std::string& password, const std::array<std::string, 3>& known) {
    std::vector<const char*> words;
    for (const std::string& word : known) {
        if (!word.empty()) {
            words.push_back(word.c_str());
        }
    }
    words.push_back(nullptr);
    return ZxcvbnMatch(estimatedPart(password).c_str(), words.data(), nullptr);
}

// "about 3.4e+12 guesses"; whole numbers below a million.
std::string aboutGuesses(double bits) {
    const double guesses = std::exp2(bits);
    char text[48];
    if (guesses < 1.5) {
        return "about 1 guess";
    }
    std::snprintf(text, sizeof text, guesses < 1e6 ? "about %.0f guesses" : "about %.1e guesses",
                  guesses);
    return text;
}

// The published list of leaked-password hashes, sorted, searched where it lies on disk: a few
// short reads per lookup, whatever the file's size.
class HashList {
public:
    bool open(const std::string& path, std::string& error) {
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
    ~HashList() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    HashList() = default;
    HashList(const HashList&) = delete;
    HashList& operator=(const HashList&) = delete;

    // -1 when hash is not listed, its count (0 when the line has none) when it is; false with
    // error when the file turns out not to be such a list.
    bool find(const Sha1Hex& hash, long long& count, std::string& error) const {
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

private:
    static constexpr off_t kScanSpan = 4096;
    // A hash, a colon, a count and CR LF fit easily; a longer line is no line of the list.
    static constexpr size_t kLongestLine = 96;

    struct Line {
        Sha1Hex hash{};
        long long count = 0;
        off_t end = 0; // where the next line starts
    };

    static int compare(const Sha1Hex& a, const Sha1Hex& b) {
        return std::memcmp(a.data(), b.data(), a.size());
    }

    bool readAt(off_t offset, char* buffer, size_t size, size_t& got, std::string& error) const {
        const ssize_t rc = pread(fd_, buffer, size, offset);
        if (rc < 0) {
            error = path_ + ": cannot read: " + std::strerror(errno);
            return false;
        }
        got = static_cast<size_t>(rc);
        return true;
    }

    bool malformed(off_t offset, std::string& error) const {
        error = path_ + ": not a list of SHA-1 hashes (the line at byte " + std::to_string(offset) +
                " is not HASH or HASH:COUNT)";
        return false;
    }

    static uint64_t keyOf(const Sha1Hex& hash) {
        uint64_t key = 0;
        for (size_t i = 0; i < 16; ++i) {
            const char c = hash[i];
            key = key << 4 | static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'A' + 10);
        }
        return key;
    }

    // The first line that starts at offset or after it (offset itself when a line ends just
    // before it), read with one short read; start is the file's size when there is none.
    bool lineAfter(off_t offset, off_t& start, Line& line, std::string& error) const {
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
    bool parseLine(const char* buffer, size_t got, off_t offset, Line& line,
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

    std::string path_;
    int fd_ = -1;
    off_t size_ = 0;
};

// Runs work(i) for every i below count, spread over the machine's cores.
template <typename Work> void onEveryCore(size_t count, const Work& work) {
    const size_t workers = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 16);
    const auto share = [&](size_t first) {
        for (size_t i = first; i < count; i += workers) {
            work(i);
        }
    };
    std::vector<std::jthread> threads;
    for (size_t w = 1; w < workers; ++w) {
        threads.emplace_back(share, w);
    }
    share(0);
}

// Reads every account; the password itself is kept only until it has been hashed and
// estimated, which runs on every core.
bool readAccounts(const CommandVault& vault, std::vector<Account>& accounts, std::string& error) {
    const std::string& path = vault.path;
    std::vector<std::string> passwords;
    std::vector<std::array<std::string, 3>> known;
    {
        const VaultReading reading(vault.handle(), path);
        if (reading.failed()) {
            error = reading.failure();
            return false;
        }
        store::StatementPtr select = selectAccounts(vault.handle(), path, "", error);
        if (!select) {
            return false;
        }
        int rc = SQLITE_OK;
        while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
            Account account;
            account.number = sqlite3_column_int64(select.get(), 0);
            account.site = columnText(select.get(), store::kSiteColumn);
            account.account = columnText(select.get(), store::kAccountNameColumn);
            passwords.push_back(columnText(select.get(), store::kPasswordColumn));
            known.push_back(
                {account.site, account.account, columnText(select.get(), store::kEmailColumn)});
            account.hasPassword = !passwords.back().empty();
            accounts.push_back(std::move(account));
        }
        if (rc != SQLITE_DONE) {
            error = path + ": cannot read the accounts: " + engineMessage(vault.handle());
            return false;
        }
    }
    onEveryCore(accounts.size(), [&](size_t i) {
        if (accounts[i].hasPassword) {
            accounts[i].sha1 = sha1Hex(passwords[i]);
            accounts[i].bits = estimateBits(passwords[i], known[i]);
        }
        std::fill(passwords[i].begin(), passwords[i].end(), '\0');
    });
    return true;
}

} // namespace

int runAnalyze(const Parsed& parsed, CommandVault& vault) {
    HashList hashList;
    std::string error;
    const bool checkLeaks = parsed.has("--hibp");
    // The list is opened before the accounts are read, so a wrong name fails at once.
    if (checkLeaks && !hashList.open(parsed.options.at("--hibp"), error)) {
        return fail(error);
    }
    std::vector<Account> accounts;
    if (!readAccounts(vault, accounts, error)) {
        return fail(error);
    }

    // Equal passwords have equal hashes: accounts are grouped by hash, and each distinct hash
    // is looked up in the list once.
    std::map<Sha1Hex, std::vector<size_t>> groups;
    for (size_t i = 0; i < accounts.size(); ++i) {
        if (accounts[i].hasPassword) {
            groups[accounts[i].sha1].push_back(i);
        }
    }
    std::vector<const std::vector<size_t>*> groupOf(accounts.size(), nullptr);
    std::vector<std::pair<const Sha1Hex*, const std::vector<size_t>*>> distinct;
    for (const auto& [hash, members] : groups) {
        distinct.emplace_back(&hash, &members);
        for (const size_t i : members) {
            groupOf[i] = &members;
        }
    }
    if (checkLeaks) {
        std::mutex failing;
        std::string firstError;
        onEveryCore(distinct.size(), [&](size_t d) {
            long long leaked = -1;
            std::string problem;
            if (!hashList.find(*distinct[d].first, leaked, problem)) {
                const std::lock_guard lock(failing);
                firstError = firstError.empty() ? problem : firstError;
                return;
            }
            for (const size_t i : *distinct[d].second) {
                accounts[i].leaked = leaked;
            }
        });
        if (!firstError.empty()) {
            return fail(firstError);
        }
    }

    struct Finding {
        size_t index;
        std::string problems;
    };
    std::vector<Finding> findings;
    std::vector<size_t> clean;
    long long weak = 0, reused = 0, leaked = 0, withoutPassword = 0;
    for (size_t i = 0; i < accounts.size(); ++i) {
        const Account& account = accounts[i];
        if (!account.hasPassword) {
            ++withoutPassword;
            clean.push_back(i);
            continue;
        }
        std::string problems;
        const auto add = [&](const std::string& problem) {
            problems += (problems.empty() ? "" : "; ") + problem;
        };
        if (account.leaked >= 0) {
            ++leaked;
            add(account.leaked > 0 ? "leaked (seen " + std::to_string(account.leaked) + " times)"
                                   : "leaked");
        }
        if (account.bits < kWeakBelowBits) {
            ++weak;
            add("weak (" + aboutGuesses(account.bits) + ")");
        }
        if (const auto& members = *groupOf[i]; members.size() > 1) {
            ++reused;
            std::string others;
            size_t named = 0;
            for (const size_t other : members) {
                if (other == i) {
                    continue;
                }
                if (named == kNamedReuses) {
                    others += " and " + std::to_string(members.size() - 1 - named) + " more";
                    break;
                }
                others += (named++ ? ", " : "") + std::to_string(accounts[other].number);
            }
            add("reused (also " + others + ")");
        }
        if (problems.empty()) {
            clean.push_back(i);
        } else {
            findings.push_back({i, std::move(problems)});
        }
    }
    // Worst first: leaked (most often seen first), then fewest guesses, then most reused.
    const auto rank = [&](size_t i) {
        const Account& a = accounts[i];
        return std::make_tuple(a.leaked < 0, -a.leaked, a.bits,
                               -static_cast<long long>(groupOf[i]->size()), a.number);
    };
    std::sort(findings.begin(), findings.end(),
              [&](const Finding& a, const Finding& b) { return rank(a.index) < rank(b.index); });

    std::string out;
    const auto line = [&](size_t i, const std::string& what) {
        const Account& account = accounts[i];
        out += std::to_string(account.number) + '\t' + escapeForLine(account.site) + '\t' +
               escapeForLine(account.account) + '\t' + what + '\n';
    };
    for (const Finding& finding : findings) {
        line(finding.index, finding.problems);
    }
    if (parsed.has("--all")) {
        for (const size_t i : clean) {
            line(i, accounts[i].hasPassword ? "ok (" + aboutGuesses(accounts[i].bits) + ")"
                                            : std::string("no password"));
        }
    }
    out += std::to_string(accounts.size()) + " accounts: " + std::to_string(findings.size()) +
           " with findings (" + std::to_string(weak) + " weak, " + std::to_string(reused) +
           " reused, " +
           (checkLeaks ? std::to_string(leaked) + " leaked" : std::string("leaks not checked")) +
           "), " + std::to_string(withoutPassword) + " without a password\n";
    return writeStdout(out) ? kSuccess : fail("cannot write the output");
}

} // namespace qv::tool
