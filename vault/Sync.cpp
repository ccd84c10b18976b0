#include "vault/Sync.h"

#include "store/FileLocks.h"
#include "store/Keys.h"
#include "store/Protection.h"
#include "store/Schema.h"
#include "vault/Files.h"
#include "vault/Protection.h"
#include "vault/Swap.h"
#include "vault/VaultAccess.h"

#include <sqlite3.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_map>

namespace qv::vault {

namespace {

using store::StatementPtr;

// ---------------------------------------------------------------------------------------------
// Reading a copy

// One state of a file's name, to see whether anyone wrote it between the read and the swap.
struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modified = 0; // nanoseconds
    long long changed = 0;
    bool operator==(const FileState&) const = default;
};

std::optional<FileState> fileState(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    constexpr long long kNano = 1000000000LL;
    return FileState{info.st_dev, info.st_ino, info.st_size,
                     info.st_mtim.tv_sec * kNano + info.st_mtim.tv_nsec,
                     info.st_ctim.tv_sec * kNano + info.st_ctim.tv_nsec};
}

// A vault being synced (a copy, or the base): its connection, held in one read transaction from
// the first read to the end of the planning and copying, so the three are one state each.
struct Source {
    std::string named; // as the caller gave it, for messages
    std::string path;  // the file itself, links followed
    store::VaultConnection connection;
    std::unique_ptr<VaultReading> reading;
    std::vector<std::string> columns; // every account column, 编号 first
    long long highest = 0;            // the highest number it has ever given
    int mark = 0;                     // the mark of the sync it last took part in (0: none)
    std::optional<store::CipherSalt> salt;
    std::optional<FileState> state;

    sqlite3* db() const { return connection.handle(); }
};

// The file a name leads to: a link is followed, since the link must stay a link to the vault.
std::string fileBehind(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code code;
    if (fs::is_symlink(fs::symlink_status(path, code))) {
        const fs::path target = fs::canonical(path, code);
        if (!code) {
            return target.string();
        }
    }
    return path;
}

// Opens the vault, begins its read, checks it quickly and learns what the sync needs of it.
bool openSource(Source& source, std::string& error, const Feedback& feedback) {
    if (!openVault(source.path, source.connection, error, feedback)) {
        if (source.path != source.named) {
            error = source.named + " (" + error + ")";
        }
        return false;
    }
    source.reading = beginCheckedReading(source.db(), source.named, error);
    if (!source.reading) {
        return false;
    }
    std::string problem;
    std::vector<std::string> extra;
    if (!accountColumnNames(source.db(), source.columns, problem, &extra)) {
        error = source.named + ": " + problem;
        return false;
    }
    source.columns.insert(source.columns.end(), extra.begin(), extra.end());
    long long highest = 0;
    store::readNumber(
        source.db(),
        (std::string("SELECT max(") + store::kAccountColumns[0] + ") FROM " + store::kAccountTable)
            .c_str(),
        highest);
    long long sequence = 0;
    // A vault made without AUTOINCREMENT has no sequence table; its numbers are its rows'.
    store::readNumber(source.db(),
                      (std::string("SELECT seq FROM sqlite_sequence WHERE name = ") +
                       store::quoteSqlText(store::kAccountTable))
                          .c_str(),
                      sequence);
    source.highest = std::max(highest, sequence);
    long long mark = 0;
    store::readNumber(source.db(), "PRAGMA user_version", mark);
    source.mark = static_cast<int>(mark);
    source.salt = source.connection.salt();
    source.state = fileState(source.path);
    return true;
}

// The rows of the password table in row order, each its master password and then every column,
// as text (NULL as "").
bool masterRows(const Source& source, std::vector<std::vector<std::string>>& rows,
                std::string& error) {
    // The master password first, then the whole row.
    StatementPtr select =
        store::prepare(source.db(),
                       std::string("SELECT ") + quoteName(store::kMasterColumn) + ", * FROM " +
                           quoteName(store::kMasterTable) + " ORDER BY rowid",
                       error);
    if (!select) {
        error = source.named + ": cannot read the password table: " + error;
        return false;
    }
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
        auto& row = rows.emplace_back();
        for (int i = 0; i < sqlite3_column_count(select.get()); ++i) {
            row.push_back(store::columnText(select.get(), i));
        }
    }
    if (rc != SQLITE_DONE) {
        error = source.named + ": cannot read the password table: " + engineMessage(source.db());
        return false;
    }
    return true;
}

// One column of the row a statement stands on, as the windows read it: NULL is "".
std::string_view textOf(sqlite3_stmt* row, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
    return text ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(row, column)))
                : std::string_view();
}

// The accounts of a source in number order, one at a time.
class Accounts {
public:
    explicit Accounts(const Source& source) : source_(source) {}

    bool start(std::string& error) {
        select_ = selectAccounts(source_.db(), source_.named, "", error);
        return select_ && next(error);
    }
    bool next(std::string& error) {
        const int rc = sqlite3_step(select_.get());
        if (rc == SQLITE_DONE) {
            atEnd_ = true;
            return true;
        }
        if (rc != SQLITE_ROW) {
            error = source_.named + ": reading the accounts failed: " + engineMessage(source_.db());
            return false;
        }
        number_ = sqlite3_column_int64(select_.get(), 0);
        // Texts are what the vault holds; a value that is no text could not be carried across
        // as it is, so it stops the sync rather than being changed on the way.
        for (int i = 1; i < static_cast<int>(source_.columns.size()); ++i) {
            if (sqlite3_column_type(select_.get(), i) == SQLITE_BLOB) {
                error = source_.named + ": account " + std::to_string(number_) + ", column " +
                        source_.columns[size_t(i)] +
                        ": holds binary data, not text; nothing synced";
                return false;
            }
        }
        return true;
    }
    bool atEnd() const { return atEnd_; }
    long long number() const { return number_; }
    sqlite3_stmt* row() const { return select_.get(); }

private:
    const Source& source_;
    StatementPtr select_;
    bool atEnd_ = false;
    long long number_ = 0;
};

// One account of a source found by its number.
class Lookup {
public:
    explicit Lookup(const Source& source) : source_(source) {}

    // The account numbered number, or false with error (also when there is none).
    bool find(long long number, std::string& error) {
        if (!select_) {
            select_ =
                selectAccounts(source_.db(), source_.named,
                               std::string("WHERE ") + store::kAccountColumns[0] + " = ?1", error);
            if (!select_) {
                return false;
            }
        }
        sqlite3_reset(select_.get());
        sqlite3_bind_int64(select_.get(), 1, number);
        if (sqlite3_step(select_.get()) != SQLITE_ROW) {
            error = source_.named + ": account " + std::to_string(number) +
                    " cannot be read again: " + engineMessage(source_.db());
            return false;
        }
        return true;
    }
    sqlite3_stmt* row() const { return select_.get(); }

private:
    const Source& source_;
    StatementPtr select_;
};

// ---------------------------------------------------------------------------------------------
// Deciding

enum class Side { Vault, Other };

// One change to one copy. Its texts are read, when it is made, from the account source of the
// side named by from, which is still in the state the plan was made from.
struct Step {
    enum Kind { Delete, Update, Insert };
    Kind kind = Delete;
    long long number = 0; // the account changed or added in this copy
    Side from = Side::Vault;
    long long source = 0;     // the account the texts come from
    std::vector<int> columns; // Update: the columns written
    bool mark = false;        // Insert: the site name marked as a conflict's other version

    static Step remove(long long number) { return Step{Delete, number, Side::Vault, 0, {}, false}; }
    static Step update(long long number, Side from, std::vector<int> columns) {
        return Step{Update, number, from, number, std::move(columns), false};
    }
    static Step insert(long long number, Side from, long long source, bool mark = false) {
        return Step{Insert, number, from, source, {}, mark};
    }
};

// The other copy's version of an account that becomes an account of its own in both copies.
struct Separate {
    long long otherNumber = 0;
    bool conflict = false; // a conflict (marked), or an addition under a number taken
    std::vector<int> columns;
    std::uint64_t hash = 0;
};

struct Plan {
    std::vector<Step> vault; // changes to the vault
    std::vector<Step> other;
    std::vector<Separate> separate;
    // The vault's accounts that are new since the base and unknown to the other copy, by the
    // hash of their texts: a version of the other copy that is already one of these (a sync cut
    // short after the vault was replaced, run again) is not added a second time.
    std::unordered_multimap<std::uint64_t, long long> addedInVault;
    long long vaultAccounts = 0; // the vault's accounts before the sync
};

bool sameText(std::string_view a, std::string_view b) {
    return a == b;
}

bool sameAccount(sqlite3_stmt* a, sqlite3_stmt* b, int columns) {
    for (int i = 1; i < columns; ++i) {
        if (!sameText(textOf(a, i), textOf(b, i))) {
            return false;
        }
    }
    return true;
}

std::vector<int> differingColumns(sqlite3_stmt* a, sqlite3_stmt* b, int columns) {
    std::vector<int> differ;
    for (int i = 1; i < columns; ++i) {
        if (!sameText(textOf(a, i), textOf(b, i))) {
            differ.push_back(i);
        }
    }
    return differ;
}

// FNV-1a over every text with its length, the site name marked when asked.
std::uint64_t textsHash(sqlite3_stmt* row, int columns, bool markSite) {
    std::uint64_t hash = 14695981039346656037ULL;
    const auto add = [&](std::string_view bytes) {
        for (const char c : bytes) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
        }
    };
    for (int i = 1; i < columns; ++i) {
        std::string_view text = textOf(row, i);
        std::string marked;
        if (markSite && i == store::kSiteColumn) {
            marked = std::string(kConflictMark) + std::string(text);
            text = marked;
        }
        const std::uint64_t size = text.size();
        add(std::string_view(reinterpret_cast<const char*>(&size), sizeof size));
        add(text);
    }
    return hash;
}

// Goes through the three sources in number order at once and decides, account by account and
// column by column, what each copy must take from the other. Without a base every account is
// taken as new on the side that has it.
bool planSync(Accounts* base, Accounts& vault, Accounts& other, int columns, Plan& plan,
              std::string& error) {
    if ((base && !base->start(error)) || !vault.start(error) || !other.start(error)) {
        return false;
    }
    const auto current = [](const Accounts* accounts, long long number) {
        return accounts && !accounts->atEnd() && accounts->number() == number ? accounts->row()
                                                                              : nullptr;
    };
    while (!vault.atEnd() || !other.atEnd() || (base && !base->atEnd())) {
        long long number = LLONG_MAX;
        for (const Accounts* accounts : {base, &vault, &other}) {
            if (accounts && !accounts->atEnd()) {
                number = std::min(number, accounts->number());
            }
        }
        sqlite3_stmt* b = current(base, number);
        sqlite3_stmt* v = current(&vault, number);
        sqlite3_stmt* o = current(&other, number);
        plan.vaultAccounts += v ? 1 : 0;

        if (b && v && o) {
            std::vector<int> toVault;
            std::vector<int> toOther;
            std::vector<int> conflicting;
            for (int i = 1; i < columns; ++i) {
                const bool vaultKept = sameText(textOf(v, i), textOf(b, i));
                const bool otherKept = sameText(textOf(o, i), textOf(b, i));
                if (vaultKept && !otherKept) {
                    toVault.push_back(i);
                } else if (otherKept && !vaultKept) {
                    toOther.push_back(i);
                } else if (!vaultKept && !sameText(textOf(v, i), textOf(o, i))) {
                    // Changed on both sides to different texts: the vault's stays.
                    conflicting.push_back(i);
                    toOther.push_back(i);
                }
            }
            if (!toVault.empty()) {
                plan.vault.push_back(Step::update(number, Side::Other, toVault));
            }
            if (!toOther.empty()) {
                plan.other.push_back(Step::update(number, Side::Vault, toOther));
            }
            if (!conflicting.empty()) {
                plan.separate.push_back({number, true, conflicting, textsHash(o, columns, true)});
            }
        } else if (b && (v || o)) {
            // Deleted on one side: deleted, unless the other side changed it since.
            sqlite3_stmt* kept = v ? v : o;
            if (sameAccount(kept, b, columns)) {
                (v ? plan.vault : plan.other).push_back(Step::remove(number));
            } else {
                (v ? plan.other : plan.vault)
                    .push_back(Step::insert(number, v ? Side::Vault : Side::Other, number));
            }
        } else if (!b && v && o) {
            if (!sameAccount(v, o, columns)) {
                // Without a base the two are versions of one account in conflict; with one, two
                // accounts each side added under the same number. The vault's keeps the number.
                std::vector<int> differ = differingColumns(v, o, columns);
                plan.other.push_back(Step::update(number, Side::Vault, differ));
                const bool conflict = base == nullptr;
                plan.separate.push_back(
                    {number, conflict, std::move(differ), textsHash(o, columns, conflict)});
            }
        } else if (!b && v) {
            plan.other.push_back(Step::insert(number, Side::Vault, number));
            plan.addedInVault.emplace(textsHash(v, columns, false), number);
        } else if (!b && o) {
            plan.vault.push_back(Step::insert(number, Side::Other, number));
        }
        // (In the base alone: deleted on both sides.)

        for (Accounts* accounts : {base, &vault, &other}) {
            if (accounts && !accounts->atEnd() && accounts->number() == number &&
                !accounts->next(error)) {
                return false;
            }
        }
    }
    return true;
}

// Gives each of the other copy's separate versions its number in both copies: a new one past
// every number either copy or the base ever gave, or the number of the vault's account that
// holds exactly these texts already.
bool placeSeparate(Plan& plan, Lookup& vault, Lookup& other, const std::vector<std::string>& names,
                   long long highest, SyncResult& result, std::string& error) {
    const int columns = static_cast<int>(names.size());
    long long next = highest;
    for (const Separate& version : plan.separate) {
        long long number = 0;
        const auto [first, last] = plan.addedInVault.equal_range(version.hash);
        for (auto candidate = first; candidate != last; ++candidate) {
            if (!vault.find(candidate->second, error) || !other.find(version.otherNumber, error)) {
                return false;
            }
            bool same = true;
            for (int i = 1; i < columns && same; ++i) {
                std::string_view text = textOf(other.row(), i);
                std::string marked;
                if (version.conflict && i == store::kSiteColumn) {
                    marked = std::string(kConflictMark) + std::string(text);
                    text = marked;
                }
                same = sameText(textOf(vault.row(), i), text);
            }
            if (same) {
                // Each of the vault's accounts stands for one version only.
                number = candidate->second;
                plan.addedInVault.erase(candidate);
                break;
            }
        }
        if (number == 0) {
            number = ++next;
            for (std::vector<Step>* steps : {&plan.vault, &plan.other}) {
                steps->push_back(
                    Step::insert(number, Side::Other, version.otherNumber, version.conflict));
            }
        }
        if (version.conflict) {
            if (!vault.find(version.otherNumber, error)) {
                return false;
            }
            SyncConflict& conflict = result.conflicts.emplace_back();
            conflict.number = version.otherNumber;
            conflict.site = textOf(vault.row(), store::kSiteColumn);
            conflict.otherVersion = number;
            for (const int column : version.columns) {
                conflict.columns.push_back(names[size_t(column)]);
            }
        } else {
            if (!other.find(version.otherNumber, error)) {
                return false;
            }
            result.renumbered.push_back({version.otherNumber, number,
                                         std::string(textOf(other.row(), store::kSiteColumn))});
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Writing

// Makes the steps in the open copy at db, inside one transaction, with the texts read from the
// sources as they were planned from, and gives the copy its sync mark.
bool makeSteps(sqlite3* db, std::vector<Step> steps, Lookup& vault, Lookup& other,
               const std::vector<std::string>& columns, int mark, std::string& error) {
    Transaction writing(db, Transaction::Kind::Write, kLockPatience);
    if (writing.failed()) {
        error = writing.error();
        return false;
    }
    std::stable_sort(steps.begin(), steps.end(),
                     [](const Step& a, const Step& b) { return a.kind < b.kind; });
    const std::string table = quoteName(store::kAccountTable);
    const std::string key = quoteName(columns[0]);
    std::string insertSql = "INSERT INTO " + table + " (";
    std::string values;
    for (size_t i = 0; i < columns.size(); ++i) {
        insertSql += (i ? ", " : "") + quoteName(columns[i]);
        values += i ? ", ?" : "?";
    }
    insertSql += ") VALUES (" + values + ")";
    StatementPtr insert = prepare(db, insertSql, error);
    StatementPtr remove = prepare(db, "DELETE FROM " + table + " WHERE " + key + " = ?1", error);
    if (!insert || !remove) {
        return false;
    }
    const auto bind = [](sqlite3_stmt* statement, int at, std::string_view text) {
        // An empty text is stored as NULL, as the program stores every empty text.
        return text.empty() ? sqlite3_bind_null(statement, at)
                            : sqlite3_bind_text64(statement, at, text.data(), text.size(),
                                                  SQLITE_TRANSIENT, SQLITE_UTF8);
    };
    for (const Step& step : steps) {
        Lookup& from = step.from == Side::Vault ? vault : other;
        sqlite3_stmt* statement = nullptr;
        StatementPtr update;
        if (step.kind == Step::Delete) {
            statement = remove.get();
            sqlite3_bind_int64(statement, 1, step.number);
        } else if (!from.find(step.source, error)) {
            return false;
        } else if (step.kind == Step::Update) {
            std::string sql = "UPDATE " + table + " SET ";
            for (size_t i = 0; i < step.columns.size(); ++i) {
                sql += (i ? ", " : "") + quoteName(columns[size_t(step.columns[i])]) + " = ?" +
                       std::to_string(i + 1);
            }
            sql += " WHERE " + key + " = ?" + std::to_string(step.columns.size() + 1);
            update = prepare(db, sql, error);
            if (!update) {
                return false;
            }
            statement = update.get();
            for (size_t i = 0; i < step.columns.size(); ++i) {
                bind(statement, int(i) + 1, textOf(from.row(), step.columns[i]));
            }
            sqlite3_bind_int64(statement, int(step.columns.size()) + 1, step.number);
        } else {
            statement = insert.get();
            sqlite3_bind_int64(statement, 1, step.number);
            for (int i = 1; i < int(columns.size()); ++i) {
                std::string text(textOf(from.row(), i));
                if (step.mark && i == store::kSiteColumn) {
                    text = std::string(kConflictMark) + text;
                }
                bind(statement, i + 1, text);
            }
        }
        const int rc = sqlite3_step(statement);
        const bool one = rc == SQLITE_DONE && sqlite3_changes(db) == 1;
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        if (!one) {
            error = rc == SQLITE_DONE ? "account " + std::to_string(step.number) + " is not there"
                                      : engineMessage(db);
            return false;
        }
    }
    if (!store::execute(db, ("PRAGMA user_version = " + std::to_string(mark)).c_str())) {
        error = engineMessage(db);
        return false;
    }
    if (!writing.commit()) {
        error = writing.error();
        return false;
    }
    return true;
}

// A new file beside a vault, made under a temporary name and removed unless it is kept.
struct NewCopy {
    std::string path;
    std::unique_ptr<CreatedFile> created;
    store::SqlitePtr db;
};

// Copies source page by page into a new file beside target, keyed with keyedLike's key and
// salt and written with the given cipher settings.
bool copyBeside(sqlite3* source, const store::VaultConnection& keyedLike,
                const store::CipherProfile& profile, const std::string& target, NewCopy& copy,
                std::string& error) {
    copy.path = createFileBeside(target, error);
    if (copy.path.empty()) {
        return false;
    }
    copy.created = std::make_unique<CreatedFile>(copy.path, CreatedFile::Database);
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(copy.path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    copy.db.reset(raw);
    if (rc != SQLITE_OK) {
        error = "cannot open " + copy.path + ": " +
                (copy.db ? engineMessage(copy.db.get()) : std::string(sqlite3_errstr(rc)));
        return false;
    }
    if (!keyedLike.keyCopy(copy.db.get(), profile)) {
        error = "cannot encrypt " + copy.path + ": " + engineMessage(copy.db.get());
        return false;
    }
    std::string problem;
    if (!copyEveryPage(source, copy.db.get(), problem)) {
        error = target + ": " + problem;
        return false;
    }
    return true;
}

// Opens a finished copy as a vault (its schema checked) and runs the engine's quick check,
// which reads and authenticates every page of its tables; the comparison of the two merged
// copies then reads every account of both.
bool checkCopy(NewCopy& copy, store::VaultConnection& connection, std::string& error) {
    copy.db.reset();
    std::string problem;
    if (!openVault(copy.path, connection, problem) ||
        !checkBeforeReading(connection.handle(), copy.path, problem)) {
        error = "the merged copy fails its check (" + problem + ")";
        return false;
    }
    return true;
}

// Both merged copies must hold the same accounts, or neither replaces anything.
bool sameAccounts(const Source& a, const Source& b, long long& count, std::string& error) {
    Accounts left(a);
    Accounts right(b);
    if (!left.start(error) || !right.start(error)) {
        return false;
    }
    count = 0;
    const int columns = static_cast<int>(a.columns.size());
    while (!left.atEnd() || !right.atEnd()) {
        if (left.atEnd() || right.atEnd() || left.number() != right.number() ||
            !sameAccount(left.row(), right.row(), columns)) {
            error = "the merged copies differ at account " +
                    std::to_string(left.atEnd() ? right.number() : left.number()) +
                    "; nothing synced";
            return false;
        }
        ++count;
        if (!left.next(error) || !right.next(error)) {
            return false;
        }
    }
    return true;
}

// Puts the finished copy in the place of the file its swap prepared, in one step.
bool replaceFile(NewCopy& copy, VaultSwap& swap, std::string& error) {
    struct stat info {};
    if (::stat(swap.path().c_str(), &info) == 0 && ::geteuid() == 0 && info.st_uid != 0) {
        // Run by root on a user's vault: the new file stays the user's.
        if (::chown(copy.path.c_str(), info.st_uid, info.st_gid) != 0) {
            error = "cannot give " + copy.path + " its owner: " + systemMessage(errno);
            return false;
        }
    }
    if (!swap.replaceWith(copy.path, "", error)) {
        return false;
    }
    copy.created->keep();
    return true;
}

// Beside the base while a sync replaces the copies: the mark they get.
constexpr std::string_view kPendingSuffix = ".next";

std::optional<int> pendingMark(const std::string& basePath) {
    std::ifstream in(basePath + std::string(kPendingSuffix));
    long long mark = 0;
    if (!(in >> mark) || mark <= 0 || mark > INT_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(mark);
}

// Writes the mark, complete and on the disk, under its name before anything is replaced.
bool notePendingMark(const std::string& path, int mark, std::string& error) {
    std::string temporary = createFileBeside(path, error);
    if (temporary.empty()) {
        return false;
    }
    CreatedFile created(temporary);
    // The unique name is taken; the file is made anew under it, written whole and synced.
    std::filesystem::remove(temporary);
    if (!writeNewFile(temporary, std::to_string(mark) + "\n", error) ||
        !moveInto(temporary, path, true, error)) {
        return false;
    }
    created.keep();
    return true;
}

// A mark for the copies of one sync that no earlier sync of theirs is likely to have used.
int newMark(int previous) {
    int mark = 0;
    while (mark == 0 || mark == previous) {
        std::uint32_t bits = 0;
        if (::getrandom(&bits, sizeof bits, 0) != sizeof bits) {
            bits = static_cast<std::uint32_t>(std::time(nullptr)) ^
                   static_cast<std::uint32_t>(::getpid()) ^ static_cast<std::uint32_t>(previous);
        }
        mark = static_cast<int>(bits & 0x7FFFFFFF);
    }
    return mark;
}

} // namespace

std::string syncBasePath(const std::string& path) {
    return fileBehind(path) + std::string(kSyncBaseSuffix);
}

bool syncVaults(const std::string& path, const std::string& otherPath, SyncResult& result,
                std::string& error, const Feedback& feedback) {
    result = SyncResult{};
    Source vault;
    Source other;
    vault.named = path;
    vault.path = fileBehind(path);
    other.named = otherPath;
    other.path = fileBehind(otherPath);

    struct stat a {};
    struct stat b {};
    if (::stat(vault.path.c_str(), &a) == 0 && ::stat(other.path.c_str(), &b) == 0 &&
        a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
        error = path + " and " + otherPath + " are the same file; nothing to sync";
        return false;
    }
    // Neither may be open anywhere: a program holding one would go on writing into the file
    // that the sync replaces.
    for (const Source* copy : {&vault, &other}) {
        struct stat info {};
        if (::stat(copy->path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            store::VaultFileHold(copy->path).outcome() == store::VaultFileHold::InUse) {
            error = vaultInUse(copy->named);
            return false;
        }
    }
    // Syncing gives the other copy the vault's key: it would make an ordinary copy protected, or
    // a protected one ordinary, without a word.
    if (isProtectedVault(vault.path) != isProtectedVault(other.path) && pathExists(vault.path) &&
        pathExists(other.path)) {
        const bool vaultProtected = isProtectedVault(vault.path);
        error = (vaultProtected ? path : otherPath) + " is a protected vault and " +
                (vaultProtected ? otherPath : path) +
                " is not; protect both (qvault protect) or neither first, then sync";
        return false;
    }
    if (!openSource(vault, error, feedback) || !openSource(other, error, feedback)) {
        return false;
    }
    if (vault.columns != other.columns) {
        error = path + " and " + otherPath + " have different account columns; nothing synced";
        return false;
    }
    std::vector<std::vector<std::string>> vaultMaster;
    std::vector<std::vector<std::string>> otherMaster;
    if (!masterRows(vault, vaultMaster, error) || !masterRows(other, otherMaster, error)) {
        return false;
    }
    if (vaultMaster != otherMaster) {
        const auto first = [](const std::vector<std::vector<std::string>>& rows) {
            return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
        };
        error =
            first(vaultMaster) != first(otherMaster) || vaultMaster.empty() != otherMaster.empty()
                ? path + " and " + otherPath +
                      " have different master passwords; give them the same one first "
                      "(qvault passwd), then sync"
                : "the password tables (" + std::string(store::kMasterTable) + ") of " + path +
                      " and " + otherPath + " differ; nothing synced";
        return false;
    }

    // The base counts only for copies that both took part in the sync it records: same salt
    // (neither made anew nor restored from a backup since), same mark (neither older than it).
    Source base;
    base.path = syncBasePath(vault.path);
    base.named = base.path;
    bool useBase = false;
    const std::optional<store::CipherSalt> baseProtected = store::protectedSaltOf(base.path);
    if (baseProtected && baseProtected != vault.salt) {
        // A protected base with another salt was made with another key (the master password
        // changed since): it cannot be of these copies, and cannot be opened either.
        result.base = SyncResult::Base::OtherCopies;
    } else if (pathExists(base.path)) {
        std::string problem;
        if (!openSource(base, problem, feedback)) {
            error = "the sync base " + problem +
                    "; remove it to sync without it (a sync without a base deletes nothing)";
            return false;
        }
        // A copy that took the result of a sync cut short before its base was written carries
        // that sync's mark, and descends from this base all the same.
        const std::optional<int> next = pendingMark(base.path);
        const auto ofThisBase = [&](int mark) {
            return mark != 0 && (mark == base.mark || (next && mark == *next));
        };
        useBase = base.columns == vault.columns && base.salt && base.salt == vault.salt &&
                  base.salt == other.salt && base.mark != 0 && ofThisBase(vault.mark) &&
                  ofThisBase(other.mark);
        result.base = useBase ? SyncResult::Base::Used : SyncResult::Base::OtherCopies;
    }
    const int columns = static_cast<int>(vault.columns.size());

    Plan plan;
    {
        Accounts baseAccounts(base);
        Accounts vaultAccounts(vault);
        Accounts otherAccounts(other);
        if (!planSync(useBase ? &baseAccounts : nullptr, vaultAccounts, otherAccounts, columns,
                      plan, error)) {
            return false;
        }
    }
    auto vaultLookup = std::make_unique<Lookup>(vault);
    auto otherLookup = std::make_unique<Lookup>(other);
    const long long highest =
        std::max({vault.highest, other.highest, useBase ? base.highest : 0LL});
    if (!placeSeparate(plan, *vaultLookup, *otherLookup, vault.columns, highest, result, error)) {
        return false;
    }
    for (const Step& step : plan.vault) {
        ++(step.kind == Step::Insert   ? result.vault.added
           : step.kind == Step::Update ? result.vault.changed
                                       : result.vault.deleted);
    }
    for (const Step& step : plan.other) {
        ++(step.kind == Step::Insert   ? result.other.added
           : step.kind == Step::Update ? result.other.changed
                                       : result.other.deleted);
    }
    if (useBase && plan.vault.empty() && plan.other.empty()) {
        // In step, and of one sync already: nothing to write. (Any difference between the two
        // would have been a step.)
        result.accounts = plan.vaultAccounts;
        return true;
    }

    // Both copies are written anew with the vault's salt and a new mark, the base as a copy of
    // the merged vault.
    const int mark = newMark(vault.mark);
    NewCopy vaultCopy;
    NewCopy otherCopy;
    NewCopy baseCopy;
    const auto failWith = [&](const std::string& message) {
        error = message + "; nothing synced";
        return false;
    };
    if (!copyBeside(vault.db(), vault.connection, *vault.connection.cipherProfile(), vault.path,
                    vaultCopy, error) ||
        !makeSteps(vaultCopy.db.get(), plan.vault, *vaultLookup, *otherLookup, vault.columns, mark,
                   error)) {
        return failWith(path + ": " + error);
    }
    if (!copyBeside(other.db(), vault.connection, *other.connection.cipherProfile(), other.path,
                    otherCopy, error) ||
        !makeSteps(otherCopy.db.get(), plan.other, *vaultLookup, *otherLookup, other.columns, mark,
                   error)) {
        return failWith(otherPath + ": " + error);
    }
    if (!copyBeside(vaultCopy.db.get(), vault.connection, *vault.connection.cipherProfile(),
                    base.path, baseCopy, error)) {
        return failWith(base.path + ": " + error);
    }
    {
        Source vaultMerged;
        Source otherMerged;
        store::VaultConnection baseChecked;
        vaultMerged.named = path;
        otherMerged.named = otherPath;
        vaultMerged.columns = vault.columns;
        otherMerged.columns = other.columns;
        if (!checkCopy(vaultCopy, vaultMerged.connection, error) ||
            !checkCopy(otherCopy, otherMerged.connection, error) ||
            !checkCopy(baseCopy, baseChecked, error) ||
            !sameAccounts(vaultMerged, otherMerged, result.accounts, error)) {
            return failWith(error);
        }
    }
    // The sources are let go: the files are held instead from here to the swap, and must be
    // the files that were read.
    const std::optional<FileState> vaultRead = vault.state;
    const std::optional<FileState> otherRead = other.state;
    vaultLookup.reset();
    otherLookup.reset();
    vault.reading.reset();
    other.reading.reset();
    base.reading.reset();
    vault.connection.disconnect();
    other.connection.disconnect();
    base.connection.disconnect();

    VaultSwap vaultSwap(vault.path);
    VaultSwap otherSwap(other.path);
    VaultSwap baseSwap(base.path);
    if (!vaultSwap.prepare(error, feedback) || !otherSwap.prepare(error, feedback) ||
        !baseSwap.prepare(error, feedback)) {
        return failWith(error);
    }
    for (const auto& [name, file, read] :
         {std::tuple(path, vault.path, vaultRead), std::tuple(otherPath, other.path, otherRead)}) {
        if (!read || fileState(file) != read) {
            return failWith(name +
                            " was changed by another program during the sync; run the sync again");
        }
    }
    // The vault first, then the other copy, then the base: a sync cut short anywhere leaves each
    // copy as it was or merged, and the base never ahead of either. The new mark is noted beside
    // the base first, so that the next sync knows a copy that took this one's result.
    const std::string nextPath = base.path + std::string(kPendingSuffix);
    std::error_code ignored;
    if (!notePendingMark(nextPath, mark, error)) {
        return failWith(error);
    }
    if (!replaceFile(vaultCopy, vaultSwap, error)) {
        std::filesystem::remove(nextPath, ignored);
        return failWith(error);
    }
    if (!replaceFile(otherCopy, otherSwap, error)) {
        error = path + " is synced, but " + otherPath + " could not be replaced (" + error +
                "); run the sync again";
        return false;
    }
    if (!replaceFile(baseCopy, baseSwap, error)) {
        error = "both copies are synced, but the base could not be replaced (" + error + ")";
        return false;
    }
    std::filesystem::remove(nextPath, ignored);
    result.replaced = true;
    return true;
}

} // namespace qv::vault
