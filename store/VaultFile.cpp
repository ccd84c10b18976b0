#include "store/VaultFile.h"

#include "store/Schema.h"
#include "store/VectorState.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace qv::store {

namespace {

// The cipher's key derivation: PBKDF2-HMAC-SHA1 with the profile's rounds over the file's
// leading salt, giving a 256-bit key.
constexpr size_t kSaltSize = 16;
constexpr size_t kKeySize = 32;
// A handful of vaults per process at most; the bound only keeps a long test run from growing.
constexpr size_t kKeyCacheSize = 8;

using Salt = CipherSalt;
static_assert(std::tuple_size_v<Salt> == kSaltSize);

struct DerivedKey {
    Salt salt;
    int iterations = 0;
    std::string password;
    std::string rawKey; // x'<key hex><salt hex>', as the cipher takes a raw key with its salt
};

std::string probeCipherVersion() {
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    SqlitePtr db(raw);
    if (rc != SQLITE_OK) {
        return {};
    }
    StatementPtr statement = prepare(db.get(), "PRAGMA cipher_version");
    // A plain SQLite ignores the unknown pragma and returns no row at all.
    if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) {
        return {};
    }
    return columnText(statement.get(), 0);
}

// Removes what a failed creation left behind; the path was created by us moments before.
void removeCreated(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path + "-journal", ignored);
    std::filesystem::remove(path, ignored);
}

// Derivations may run on another thread than the one that counts them.
std::atomic<int>& derivations() {
    static std::atomic<int> count = 0;
    return count;
}

void appendHex(std::string& out, const unsigned char* bytes, size_t size) {
    constexpr char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
}

std::optional<Salt> readSalt(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return std::nullopt;
    }
    Salt salt{};
    const size_t read = std::fread(salt.data(), 1, salt.size(), file);
    std::fclose(file);
    return read == salt.size() ? std::optional<Salt>(salt) : std::nullopt;
}

// The raw key for a salt and password, derived on first use. The cache takes no lock: keys are
// derived on the thread that opens connections only (the split read keys its second connection
// before it starts that connection's thread).
std::string rawKeyFor(const Salt& salt, const std::string& password, int iterations) {
    static std::vector<DerivedKey> cache;
    for (const DerivedKey& entry : cache) {
        if (entry.salt == salt && entry.iterations == iterations && entry.password == password) {
            return entry.rawKey;
        }
    }
    std::array<unsigned char, kKeySize> key{};
    clearUpperVectorHalves();
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha1(),
                          static_cast<int>(key.size()), key.data()) != 1) {
        return {};
    }
    ++derivations();
    std::string rawKey = "x'";
    appendHex(rawKey, key.data(), key.size());
    appendHex(rawKey, salt.data(), salt.size());
    rawKey += '\'';
    OPENSSL_cleanse(key.data(), key.size());
    if (cache.size() >= kKeyCacheSize) {
        cache.erase(cache.begin());
    }
    cache.push_back(DerivedKey{salt, iterations, password, rawKey});
    return rawKey;
}

// Adds the one row of 密码; the text is bound, never copied into the statement.
bool insertMaster(sqlite3* db, std::string_view master) {
    StatementPtr insert = prepare(db, std::string("INSERT INTO ") + kMasterTable + " (" +
                                          kMasterColumn + ") VALUES (?1)");
    return insert && master.size() <= INT_MAX &&
           sqlite3_bind_text(insert.get(), 1, master.data(), static_cast<int>(master.size()),
                             SQLITE_STATIC) == SQLITE_OK &&
           sqlite3_step(insert.get()) == SQLITE_DONE;
}

// How long a new connection waits for qvault restore to finish replacing the file.
constexpr auto kHoldPatience = std::chrono::seconds(2);
constexpr auto kHoldRetryPause = std::chrono::milliseconds(20);

// Takes a shared lock on the in-use byte, owned by the open file description.
bool markInUse(int fd) {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(VaultFileUse::kInUseByte);
    lock.l_len = 1;
    while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool isLockConflict(int code) {
    return code == EAGAIN || code == EACCES;
}

std::mutex& usesMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string notAVault(const std::string& why) {
    return "not a vault: " + why;
}

// The kind of schema object name is ("table", "view", ...), "virtual table", or "" when there
// is none. False when the schema cannot be read.
bool objectKind(sqlite3* db, const char* name, std::string& kind) {
    StatementPtr query =
        prepare(db, "SELECT type, sql FROM sqlite_master"
                    " WHERE lower(name) = lower(?1) AND type IN ('table', 'view')");
    if (!query || sqlite3_bind_text(query.get(), 1, name, -1, SQLITE_STATIC) != SQLITE_OK) {
        return false;
    }
    kind.clear();
    const int rc = sqlite3_step(query.get());
    if (rc == SQLITE_ROW) {
        const auto* type = sqlite3_column_text(query.get(), 0);
        const auto* sql = sqlite3_column_text(query.get(), 1);
        kind = type ? reinterpret_cast<const char*>(type) : "";
        if (kind == "table" && sql != nullptr &&
            std::string_view(reinterpret_cast<const char*>(sql)).starts_with("CREATE VIRTUAL")) {
            kind = "virtual table";
        }
    }
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

// The table's column names in order.
bool columnNames(sqlite3* db, const std::string& table, std::vector<std::string>& names) {
    StatementPtr info = prepare(db, "PRAGMA main.table_info(" + quoteName(table) + ")");
    if (!info) {
        return false;
    }
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(info.get())) == SQLITE_ROW) {
        const auto* name = sqlite3_column_text(info.get(), 1);
        names.emplace_back(name ? reinterpret_cast<const char*>(name) : "");
    }
    return rc == SQLITE_DONE;
}

// Whether reading 编号 reads the row's own key. The engine's plan says so exactly: such a
// column is read with the Rowid operation, any other column with Column. (A declaration can
// look like an integer key and not be one: INTEGER PRIMARY KEY DESC, WITHOUT ROWID tables.)
bool numberIsRowKey(sqlite3* db, bool& isKey) {
    StatementPtr plan = prepare(db, "EXPLAIN SELECT " + quoteName(kAccountColumns[kNumberColumn]) +
                                        " FROM main." + kAccountTable);
    if (!plan) {
        return false;
    }
    bool rowid = false;
    bool column = false;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(plan.get())) == SQLITE_ROW) {
        const auto* opcode = sqlite3_column_text(plan.get(), 1);
        const std::string_view op = opcode ? reinterpret_cast<const char*>(opcode) : "";
        rowid = rowid || op == "Rowid";
        column = column || op == "Column";
    }
    isKey = rowid && !column;
    return rc == SQLITE_DONE;
}

bool canKey(sqlite3* db, const std::string& password) {
    // Without the cipher the key is silently ignored and records would be written in clear.
    return db != nullptr && !password.empty() && password.size() <= INT_MAX &&
           !cipherVersion().empty();
}

} // namespace

std::shared_ptr<VaultFileUse> VaultFileUse::acquire(const std::string& path, std::string& error) {
    static std::map<Id, std::weak_ptr<VaultFileUse>> uses;
    error.clear();
    const std::lock_guard guard(usesMutex());
    std::erase_if(uses, [](const auto& entry) { return entry.second.expired(); });
    const auto deadline = std::chrono::steady_clock::now() + kHoldPatience;
    while (true) {
        struct stat named {};
        if (::stat(path.c_str(), &named) != 0 || S_ISDIR(named.st_mode)) {
            return nullptr;
        }
        if (!S_ISREG(named.st_mode)) {
            error = "unable to open database file: not a regular file";
            return nullptr;
        }
        if (const auto found = uses.find(Id{named.st_dev, named.st_ino}); found != uses.end()) {
            if (std::shared_ptr<VaultFileUse> use = found->second.lock()) {
                return use;
            }
        }
        // Without blocking: should a FIFO have taken the file's place meanwhile, the open must
        // not wait for a writer.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            return nullptr;
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            error = "unable to open database file: not a regular file";
            return nullptr;
        }
        const Id id{opened.st_dev, opened.st_ino};
        if (const auto found = uses.find(id); found != uses.end()) {
            // The file was replaced by one this process has open between the two looks: keep
            // the descriptor with that use rather than close it under the engine's locks.
            if (std::shared_ptr<VaultFileUse> use = found->second.lock()) {
                use->descriptors_.push_back(fd);
                return use;
            }
        }
        std::shared_ptr<VaultFileUse> use(new VaultFileUse(id));
        use->descriptors_.push_back(fd);
        bool marked = false;
        while (!(marked = markInUse(fd)) && isLockConflict(errno) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(kHoldRetryPause);
        }
        if (!marked && isLockConflict(errno)) {
            error = "the vault file is being replaced by qvault restore; try again in a moment";
            return nullptr;
        }
        // (A file system without these locks cannot be restored safely; the file still opens.)
        // A restore that finished while this waited has put another file under the name: the
        // mark must be on the file the engine is about to open.
        struct stat now {};
        if (::stat(path.c_str(), &now) == 0 && Id{now.st_dev, now.st_ino} != id &&
            std::chrono::steady_clock::now() < deadline) {
            continue;
        }
        uses[id] = use;
        return use;
    }
}

std::optional<CipherSalt> VaultFileUse::salt() const {
    CipherSalt salt{};
    if (descriptors_.empty()) {
        return std::nullopt;
    }
    ssize_t got = -1;
    do {
        got = ::pread(descriptors_.front(), salt.data(), salt.size(), 0);
    } while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(salt.size()) ? std::optional<CipherSalt>(salt)
                                                    : std::nullopt;
}

bool VaultFileUse::isAt(const std::string& path) const {
    struct stat named {};
    return ::stat(path.c_str(), &named) == 0 && Id{named.st_dev, named.st_ino} == id_;
}

VaultFileUse::~VaultFileUse() {
    for (const int fd : descriptors_) {
        ::close(fd);
    }
}

bool VaultFileUse::restrictToOwner() {
    struct stat now {};
    if (descriptors_.empty() || ::fstat(descriptors_.front(), &now) != 0 ||
        now.st_uid != ::geteuid() || (now.st_mode & 077) == 0 || now.st_size == 0) {
        return false;
    }
    return ::fchmod(descriptors_.front(), now.st_mode & 07700) == 0;
}

VaultFileHold::VaultFileHold(const std::string& path) {
    descriptor_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    const bool writable = descriptor_ >= 0;
    if (!writable) {
        // A file this user may not write can still be replaced (the folder decides); the hold
        // is then only a look for a connection, without keeping new ones out.
        descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    }
    if (descriptor_ < 0) {
        error_ = std::generic_category().message(errno);
        return;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(VaultFileUse::kInUseByte);
    lock.l_len = 1;
    int rc = 0;
    do {
        rc = ::fcntl(descriptor_, writable ? F_OFD_SETLK : F_OFD_GETLK, &lock);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        outcome_ = writable || lock.l_type == F_UNLCK ? Held : InUse;
    } else if (isLockConflict(errno)) {
        outcome_ = InUse;
    } else if (errno == EINVAL || errno == ENOLCK) {
        // The file system knows no such locks: nothing can have marked the file either.
        outcome_ = Held;
    } else {
        error_ = std::generic_category().message(errno);
    }
}

VaultFileHold::~VaultFileHold() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

const std::vector<CipherProfile>& cipherProfiles() {
    static const std::vector<CipherProfile> profiles = [] {
        // Ours; the engine's own default (SQLCipher 3); its versions 2 and 1; then every page
        // size with either derivation, with and without page authentication.
        std::vector<CipherProfile> list{
            kVaultProfile, {1024, 64000, true}, {1024, 4000, true}, {1024, 4000, false}};
        for (const bool hmac : {true, false}) {
            for (const int iterations : {64000, 4000}) {
                for (int pageSize = 512; pageSize <= 65536; pageSize *= 2) {
                    const CipherProfile profile{pageSize, iterations, hmac};
                    if (std::find(list.begin(), list.end(), profile) == list.end()) {
                        list.push_back(profile);
                    }
                }
            }
        }
        return list;
    }();
    return profiles;
}

// The compatibility line comes first because on SQLCipher 4 it resets the others; SQLCipher 3
// ignores it as unknown. With a schema, the settings are those of that attached database.
bool applyCipherSettings(sqlite3* db, const CipherProfile& profile, const std::string& schema) {
    const std::string pragma = schema.empty() ? "PRAGMA " : "PRAGMA " + quoteName(schema) + ".";
    const std::string settings[] = {
        pragma + "cipher_compatibility = 3",
        pragma + "cipher_page_size = " + std::to_string(profile.pageSize),
        pragma + "kdf_iter = " + std::to_string(profile.kdfIterations),
        pragma + "cipher_use_hmac = " + (profile.hmac ? "ON" : "OFF"),
    };
    for (const std::string& setting : settings) {
        if (!execute(db, setting.c_str())) {
            return false;
        }
    }
    return true;
}

bool attachKeyed(sqlite3* db, const std::string& path, const std::string& schema,
                 const std::string& password, const CipherProfile& profile) {
    const StatementPtr attach =
        prepare(db, "ATTACH DATABASE ?1 AS " + quoteName(schema) + " KEY ?2");
    if (!attach ||
        sqlite3_bind_text(attach.get(), 1, path.c_str(), -1, SQLITE_STATIC) != SQLITE_OK ||
        sqlite3_bind_text(attach.get(), 2, password.c_str(), -1, SQLITE_STATIC) != SQLITE_OK ||
        sqlite3_step(attach.get()) != SQLITE_DONE) {
        return false;
    }
    return applyCipherSettings(db, profile, schema);
}

bool applyKey(sqlite3* db, const std::string& password, const CipherProfile& profile) {
    if (!canKey(db, password) ||
        sqlite3_key(db, password.data(), static_cast<int>(password.size())) != SQLITE_OK) {
        return false;
    }
    // The cipher derives the key from the passphrase when it first reads a page.
    ++derivations();
    return applyCipherSettings(db, profile);
}

bool applyKeyForFile(sqlite3* db, const std::string& path, const std::string& password,
                     const CipherProfile& profile) {
    const std::optional<Salt> salt = readSalt(path);
    if (!salt) {
        return applyKey(db, password, profile);
    }
    return applyKeyWithSalt(db, *salt, password, profile);
}

bool applyKeyWithSalt(sqlite3* db, const CipherSalt& salt, const std::string& password,
                      const CipherProfile& profile) {
    if (!canKey(db, password)) {
        return false;
    }
    const std::string rawKey = rawKeyFor(salt, password, profile.kdfIterations);
    if (rawKey.empty() ||
        sqlite3_key(db, rawKey.data(), static_cast<int>(rawKey.size())) != SQLITE_OK) {
        return false;
    }
    return applyCipherSettings(db, profile);
}

bool applyDurability(sqlite3* db) {
    // A commit is the unlinking of the journal. Unless the directory is synced after it, a
    // power loss soon after can bring the journal back, and the next open then rolls a change
    // that was reported saved out of the file.
    return execute(db, "PRAGMA synchronous = EXTRA");
}

bool checkVaultSchema(sqlite3* db, std::string& problem) {
    const auto unreadable = [&] {
        problem = engineMessage(db);
        return false;
    };
    for (const char* table : {kMasterTable, kAccountTable}) {
        std::string kind;
        if (!objectKind(db, table, kind)) {
            return unreadable();
        }
        if (kind.empty()) {
            problem = notAVault(std::string("it has no table ") + table);
            return false;
        }
        if (kind != "table") {
            problem = notAVault(std::string(table) + " is a " + kind + ", not a table");
            return false;
        }
    }
    std::vector<std::string> passwordColumns;
    if (!columnNames(db, kMasterTable, passwordColumns)) {
        return unreadable();
    }
    if (std::find(passwordColumns.begin(), passwordColumns.end(), kMasterColumn) ==
        passwordColumns.end()) {
        problem =
            notAVault(std::string("table ") + kMasterTable + " has no column " + kMasterColumn);
        return false;
    }
    std::vector<std::string> accountColumns;
    if (!columnNames(db, kAccountTable, accountColumns)) {
        return unreadable();
    }
    if (accountColumns.size() < kAccountColumnCount) {
        problem = notAVault(std::string("table ") + kAccountTable + " has " +
                            std::to_string(accountColumns.size()) + " columns instead of " +
                            std::to_string(kAccountColumnCount));
        return false;
    }
    bool isKey = false;
    if (accountColumns[0] != kAccountColumns[kNumberColumn]) {
        problem = notAVault(std::string("the first column of table ") + kAccountTable + " is not " +
                            kAccountColumns[kNumberColumn]);
        return false;
    }
    if (!numberIsRowKey(db, isKey)) {
        return unreadable();
    }
    if (!isKey) {
        problem = notAVault(std::string(kAccountColumns[kNumberColumn]) +
                            " is not the INTEGER PRIMARY KEY of table " + kAccountTable);
        return false;
    }
    StatementPtr triggers =
        prepare(db, std::string("SELECT name, tbl_name FROM sqlite_master WHERE type = 'trigger'"
                                " AND lower(tbl_name) IN (") +
                        quoteSqlText(kMasterTable) + ", " + quoteSqlText(kAccountTable) + ")");
    if (!triggers) {
        return unreadable();
    }
    const int rc = sqlite3_step(triggers.get());
    if (rc == SQLITE_ROW) {
        const auto* name = sqlite3_column_text(triggers.get(), 0);
        const auto* table = sqlite3_column_text(triggers.get(), 1);
        problem =
            notAVault(std::string("trigger ") + (name ? reinterpret_cast<const char*>(name) : "") +
                      " fires on table " + (table ? reinterpret_cast<const char*>(table) : ""));
        return false;
    }
    if (rc != SQLITE_DONE) {
        return unreadable();
    }
    return true;
}

int keyDerivationCount() {
    return derivations();
}

void countKeyDerivation() {
    ++derivations();
}

std::string cipherVersion() {
    static const std::string version = probeCipherVersion();
    return version;
}

AccessFormat accessFormat(const std::string& path) {
    // 00 01 00 00, then the engine's name; the same for every page size and version.
    constexpr std::string_view kStart("\x00\x01\x00\x00Standard ", 13);
    // Only a regular file is looked into: reading the start of a pipe would take it away from
    // whoever reads the pipe next.
    std::error_code code;
    if (!std::filesystem::is_regular_file(path, code)) {
        return AccessFormat::None;
    }
    std::array<char, 19> head{};
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return AccessFormat::None;
    }
    const size_t got = std::fread(head.data(), 1, head.size(), file);
    std::fclose(file);
    const std::string_view text(head.data(), got);
    if (!text.starts_with(kStart)) {
        return AccessFormat::None;
    }
    if (text.substr(kStart.size()) == "Jet DB") {
        return AccessFormat::Jet;
    }
    return text.substr(kStart.size()) == "ACE DB" ? AccessFormat::Ace : AccessFormat::None;
}

bool createVault(const std::string& path, const std::string& password, std::string& error) {
    error.clear();
    if (password.empty()) {
        error = "a vault needs a non-empty password";
        return false;
    }
    return createVaultKeyedBy(
        path, [&](sqlite3* db) { return applyKey(db, password); }, {}, error);
}

bool createVaultKeyedBy(const std::string& path, const std::function<bool(sqlite3*)>& keyFile,
                        std::string_view master, std::string& error) {
    error.clear();
    if (path.empty() || path.find('\0') != std::string::npos) {
        error = "invalid vault path";
        return false;
    }
    if (cipherVersion().empty()) {
        error = "the linked SQLite library does not encrypt (SQLCipher missing)";
        return false;
    }
    std::error_code statusError;
    if (std::filesystem::symlink_status(path, statusError).type() !=
        std::filesystem::file_type::not_found) {
        error = path + " already exists; refusing to overwrite it";
        return false;
    }
    // Claim the name exclusively first: the engine would happily open a file that appeared in
    // the meantime, and this tool must never write into someone else's file. The file is its
    // owner's alone from its first moment, and the engine gives its journal the same mode.
    const int claim = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (claim < 0) {
        const int code = errno;
        error = code == EEXIST
                    ? path + " already exists; refusing to overwrite it"
                    : "cannot create " + path + ": " + std::generic_category().message(code);
        return false;
    }
    ::close(claim);

    bool created = false;
    {
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        SqlitePtr db(raw);
        if (rc != SQLITE_OK) {
            error = "cannot create " + path + ": " +
                    (db ? engineMessage(db.get()) : std::string(sqlite3_errstr(rc)));
        } else if (!keyFile(db.get()) || !applyDurability(db.get())) {
            error = "cannot encrypt " + path + ": " + engineMessage(db.get());
        } else if (!execute(db.get(), createTablesStatement())) {
            error = "cannot create the tables in " + path + ": " + engineMessage(db.get());
        } else if (!master.empty() && !insertMaster(db.get(), master)) {
            error = "cannot store the master password in " + path + ": " + engineMessage(db.get());
        } else {
            created = true;
        }
        // Closing here rolls back an unfinished schema transaction before the file is removed.
    }
    if (!created) {
        removeCreated(path);
    }
    return created;
}

} // namespace qv::store
