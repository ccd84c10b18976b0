/*
 * Builds the password health report without keeping any password. readAccounts reads every account
 * row, then hashes and scores each password with zxcvbn across all cores and overwrites the
 * plaintext. analyzeVault groups the accounts by SHA-1, so each distinct password is looked up in
 * the leaked-hash list only once. When the list is in any order, all hashes go to one findAll
 * call; when it is sorted, each core looks up its own share of the hashes. Each account then gets
 * its findings, the findings are sorted worst first, and the accounts without findings follow in
 * the order they were read.
 */
#include "vault/Analyze.h"

#include "store/Schema.h"
#include "vault/HashList.h"
#include "vault/VaultAccess.h"

#include <sqlite3.h>
#include <zxcvbn.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace qv::vault {

namespace {

// zxcvbn's own scale puts 10^10 guesses at "safely unguessable" for an online attack; below
// that a password counts as weak.
constexpr double kWeakBelowBits = 33.219280948873624; // log2(1e10)
// zxcvbn's effort grows with length; past this many bytes the rest cannot make a password weak
// that its beginning already makes strong, so the estimate looks at no more.
constexpr size_t kEstimatedBytes = 256;
// How many other numbers a reuse finding names before it only counts the rest.
constexpr size_t kNamedReuses = 10;

// One row as the analysis keeps it: only the password's hash and score, filled in by readAccounts
// and only for rows with a password. For a row without one, sha1 and bits keep their defaults and
// leaked stays -1.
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

// The bytes up to kEstimatedBytes, not cutting a UTF-8 character in two.
std::string estimatedPart(const std::string& password) {
    if (password.size() <= kEstimatedBytes) {
        return password;
    }
    size_t end = kEstimatedBytes;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut lands on a character's first
    // byte. If byte 256 is the second byte of a two-byte character starting at byte 255, end
    // becomes 255 and 255 bytes are kept.
    while (end > 0 && (static_cast<unsigned char>(password[end]) & 0xC0) == 0x80) {
        --end;
    }
    return password.substr(0, end);
}

// Passes the site, account name and e-mail to zxcvbn as user words, so a password built from them
// scores lower. Empty ones are left out, and the list ends with nullptr.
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
    // bits is log2 of the guesses, so exp2 turns it back: 10 bits prints "about 1024 guesses", and
    // 20 bits (1048576) prints "about 1.0e+06 guesses".
    const double guesses = std::exp2(bits);
    char text[48];
    // 0 bits gives exactly one guess, which reads "about 1 guess" rather than "about 1 guesses".
    if (guesses < 1.5) {
        return "about 1 guess";
    }
    std::snprintf(text, sizeof text, guesses < 1e6 ? "about %.0f guesses" : "about %.1e guesses",
                  guesses);
    return text;
}

// Runs work(i) for every i below count, spread over the machine's cores.
template <typename Work> void onEveryCore(size_t count, const Work& work) {
    // hardware_concurrency may report 0, so the count is clamped to between 1 and 16 workers.
    // Worker w takes indices w, w+workers, and so on: with 4 workers and a count of 10, worker 1
    // does 1, 5 and 9.
    const size_t workers = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 16);
    const auto share = [&](size_t first) {
        for (size_t i = first; i < count; i += workers) {
            work(i);
        }
    };
    // The calling thread does share 0 itself. The jthreads join when threads goes out of scope, so
    // the function returns only after every index has been worked.
    std::vector<std::jthread> threads;
    for (size_t w = 1; w < workers; ++w) {
        threads.emplace_back(share, w);
    }
    share(0);
}

// Reads every account; the password itself is kept only until it has been hashed and
// estimated, which runs on every core.
bool readAccounts(sqlite3* db, const std::string& path, std::vector<Account>& accounts,
                  std::string& error) {
    // passwords and known run parallel to accounts by index, so the parallel pass reaches each
    // row's password and user words by i alone.
    std::vector<std::string> passwords;
    std::vector<std::array<std::string, 3>> known;
    {
        // The inner scope ends reading and select before the hashing pass, so whatever they hold
        // is released before the slow estimation runs.
        const auto reading = beginCheckedReading(db, path, error);
        if (!reading) {
            return false;
        }
        store::StatementPtr select = selectAccounts(db, path, "", error);
        if (!select) {
            return false;
        }
        int rc = SQLITE_OK;
        while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
            Account account;
            // Column 0 holds the account number.
            account.number = sqlite3_column_int64(select.get(), 0);
            account.site = columnText(select.get(), store::kSiteColumn);
            account.account = columnText(select.get(), store::kAccountNameColumn);
            passwords.push_back(columnText(select.get(), store::kPasswordColumn));
            known.push_back(
                {account.site, account.account, columnText(select.get(), store::kEmailColumn)});
            account.hasPassword = !passwords.back().empty();
            accounts.push_back(std::move(account));
        }
        // A step result other than DONE after the rows means the read failed; the analysis then
        // fails rather than report on part of the vault.
        if (rc != SQLITE_DONE) {
            error = path + ": cannot read the accounts: " + engineMessage(db);
            return false;
        }
    }
    // Each index belongs to exactly one worker, so the writes to accounts[i] and passwords[i] need
    // no lock. Every password, empty or not, is overwritten with NULs once it is used.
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

bool analyzeVault(const std::string& path, const AnalyzeOptions& options, AnalyzeResult& result,
                  std::string& error, const Feedback& feedback) {
    // Reset first, so a failure leaves nothing from an earlier report in result.
    result = AnalyzeResult();
    store::VaultConnection vault;
    std::vector<std::string> columns;
    std::vector<std::string> extra;
    if (!openAccountTable(path, vault, columns, error, &extra, feedback)) {
        return false;
    }
    HashList hashList;
    const bool checkLeaks = options.hashList.has_value();
    HashListFault fault;
    // Copies the fault's out-of-order flag along with its message, so a caller can tell a list
    // that only needs reading in any order from other failures.
    const auto listFailed = [&] {
        error = fault.message;
        result.hashListOutOfOrder = fault.outOfOrder;
        return false;
    };
    // The list is opened before the accounts are read, so a wrong name fails at once.
    if (checkLeaks &&
        !hashList.open(*options.hashList,
                       options.hashListInAnyOrder ? HashList::Order::Any : HashList::Order::ByHash,
                       fault)) {
        return listFailed();
    }
    std::vector<Account> accounts;
    if (!readAccounts(vault.handle(), path, accounts, error)) {
        return false;
    }

    // Equal passwords have equal hashes: accounts are grouped by hash, and each distinct hash
    // is looked up in the list once.
    std::map<Sha1Hex, std::vector<size_t>> groups;
    // Accounts without a password join no group and keep a null groupOf entry. The code below
    // reaches groupOf only for accounts that have a password.
    for (size_t i = 0; i < accounts.size(); ++i) {
        if (accounts[i].hasPassword) {
            groups[accounts[i].sha1].push_back(i);
        }
    }
    // The pointers point into the map's vectors, whose nodes never move, so they stay valid while
    // groups lives.
    std::vector<const std::vector<size_t>*> groupOf(accounts.size(), nullptr);
    std::vector<std::pair<const Sha1Hex*, const std::vector<size_t>*>> distinct;
    for (const auto& [hash, members] : groups) {
        distinct.emplace_back(&hash, &members);
        for (const size_t i : members) {
            groupOf[i] = &members;
        }
    }
    // The counts come back by position: counts[d] belongs to distinct[d], and that count goes to
    // every member of its group.
    if (checkLeaks && options.hashListInAnyOrder) {
        std::vector<Sha1Hex> hashes;
        for (const auto& [hash, members] : distinct) {
            hashes.push_back(*hash);
        }
        std::vector<long long> counts;
        if (!hashList.findAll(hashes, counts, fault)) {
            return listFailed();
        }
        for (size_t d = 0; d < distinct.size(); ++d) {
            for (const size_t i : *distinct[d].second) {
                accounts[i].leaked = counts[d];
            }
        }
    } else if (checkLeaks) {
        // Only the first failing lookup's fault is kept, under the mutex; later ones are dropped.
        // The groups are disjoint, so no two workers write the same account's leaked.
        std::mutex failing;
        std::optional<HashListFault> firstFault;
        onEveryCore(distinct.size(), [&](size_t d) {
            long long leaked = -1;
            HashListFault problem;
            if (!hashList.find(*distinct[d].first, leaked, problem)) {
                const std::lock_guard lock(failing);
                if (!firstFault) {
                    firstFault = std::move(problem);
                }
                return;
            }
            for (const size_t i : *distinct[d].second) {
                accounts[i].leaked = leaked;
            }
        });
        if (firstFault) {
            fault = std::move(*firstFault);
            return listFailed();
        }
    }

    struct Finding {
        size_t index;
        std::string problems;
    };
    std::vector<Finding> findings;
    std::vector<size_t> clean;
    long long weak = 0, reused = 0, leaked = 0, withoutPassword = 0;
    // Findings come in the order leaked, weak, reused. A strong password seen 5 times and also
    // used by accounts 3 and 7 reads "leaked (seen 5 times); reused (also 3, 7)".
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
                // At most kNamedReuses others are named. In a group of 13, each member names 10
                // others and then adds " and 2 more" (13 - 1 - 10).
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
        // Tuples compare field by field. a.leaked < 0 is false for leaked accounts, so they sort
        // first. -leaked puts leaked 100 before leaked 3. Fewer bits come next, then larger
        // groups, and the number breaks ties so the order is fixed.
        const Account& a = accounts[i];
        return std::make_tuple(a.leaked < 0, -a.leaked, a.bits,
                               -static_cast<long long>(groupOf[i]->size()), a.number);
    };
    std::sort(findings.begin(), findings.end(),
              [&](const Finding& a, const Finding& b) { return rank(a.index) < rank(b.index); });

    // An account gets either findings or a verdict; the other stays empty.
    const auto entry = [&](size_t i, std::string findings, std::string verdict) {
        const Account& account = accounts[i];
        return AnalyzedAccount{account.number,      account.site,        account.account,
                               account.hasPassword, std::move(findings), std::move(verdict)};
    };
    for (Finding& finding : findings) {
        result.accounts.push_back(entry(finding.index, std::move(finding.problems), {}));
    }
    // The clean accounts keep their read order after all findings.
    for (const size_t i : clean) {
        result.accounts.push_back(entry(i, {},
                                        accounts[i].hasPassword
                                            ? "ok (" + aboutGuesses(accounts[i].bits) + ")"
                                            : std::string("no password")));
    }
    // withFindings tells how many leading entries of result.accounts carry findings.
    result.withFindings = findings.size();
    result.weak = weak;
    result.reused = reused;
    result.leaked = leaked;
    result.withoutPassword = withoutPassword;
    result.leaksChecked = checkLeaks;
    return true;
}

} // namespace qv::vault
