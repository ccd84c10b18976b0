#include "vault/Protection.h"

#include "store/Protection.h"
#include "vault/Files.h"
#include "vault/Swap.h"
#include "vault/VaultAccess.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace qv::vault {

namespace {

// The name the new file is attached under while the vault is copied into it.
constexpr const char* kNewFile = "rewritten";

// The master password as the program's login reads it: 密码1 of the first row of 密码.
bool readMaster(sqlite3* db, const std::string& schema, store::SecretBytes& master,
                std::string& error) {
    store::StatementPtr query =
        prepare(db,
                std::string("SELECT ") + quoteName(store::kMasterColumn) + " FROM " +
                    quoteName(schema) + "." + quoteName(store::kMasterTable) + " ORDER BY rowid",
                error);
    if (!query) {
        return false;
    }
    const int rc = sqlite3_step(query.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        error = engineMessage(db);
        return false;
    }
    const auto* text = rc == SQLITE_ROW ? sqlite3_column_text(query.get(), 0) : nullptr;
    const int size = text ? sqlite3_column_bytes(query.get(), 0) : 0;
    master =
        store::SecretBytes::copyOf(std::span<const unsigned char>(text, static_cast<size_t>(size)));
    return true;
}

// Puts password into 密码1 of the first row of 密码, adding the row when there is none.
bool writeMaster(sqlite3* db, const std::string& schema, const store::SecretBytes& password,
                 std::string& error) {
    const std::string table = quoteName(schema) + "." + quoteName(store::kMasterTable);
    const std::string column = quoteName(store::kMasterColumn);
    for (const std::string& sql : {"UPDATE " + table + " SET " + column +
                                       " = ?1 WHERE rowid = (SELECT min(rowid) FROM " + table + ")",
                                   "INSERT INTO " + table + " (" + column + ") VALUES (?1)"}) {
        store::StatementPtr statement = prepare(db, sql, error);
        if (!statement || password.size() > INT_MAX ||
            sqlite3_bind_text(statement.get(), 1, password.view().data(),
                              static_cast<int>(password.size()), SQLITE_STATIC) != SQLITE_OK ||
            sqlite3_step(statement.get()) != SQLITE_DONE) {
            error = engineMessage(db);
            return false;
        }
        if (sqlite3_changes(db) > 0) {
            return true;
        }
    }
    return true;
}

bool countRows(sqlite3* db, const std::string& schema, VaultCounts& counts, std::string& error) {
    for (auto [table, count] : {std::pair{store::kMasterTable, &counts.passwords},
                                std::pair{store::kAccountTable, &counts.accounts}}) {
        store::StatementPtr query = prepare(
            db, "SELECT count(*) FROM " + quoteName(schema) + "." + quoteName(table), error);
        if (!query || sqlite3_step(query.get()) != SQLITE_ROW) {
            error = engineMessage(db);
            return false;
        }
        *count = sqlite3_column_int64(query.get(), 0);
    }
    return true;
}

// The new file is written under VAULT.rewrite.qvault-XXXXXX and carries a lock for as long as
// its operation lives, so that the next operation can tell a file that a killed run, or one cut
// off by a power loss, left behind: a partial copy of the vault, an ordinary one when the vault
// was being made ordinary. Such files are removed.
constexpr std::string_view kRewriteTag = ".rewrite";
constexpr std::string_view kJournalSuffix = "-journal";

class RewriteMark {
public:
    explicit RewriteMark(const std::string& file)
        : fd_(::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW)) {
        struct flock lock = markLock(F_WRLCK);
        if (fd_ >= 0) {
            ::fcntl(fd_, F_OFD_SETLK, &lock);
        }
    }
    ~RewriteMark() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    RewriteMark(const RewriteMark&) = delete;
    RewriteMark& operator=(const RewriteMark&) = delete;

    static struct flock markLock(short type) {
        struct flock lock {};
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        // The byte after the one every connection marks its file with.
        lock.l_start = static_cast<off_t>(store::VaultFileUse::kInUseByte + 1);
        lock.l_len = 1;
        return lock;
    }

private:
    int fd_;
};

void removeAbandonedRewrites(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path vault(path);
    const std::string prefix = vault.filename().string() + std::string(kRewriteTag) + ".qvault-";
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(
             vault.parent_path().empty() ? fs::path(".") : vault.parent_path(), error)) {
        std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix)) {
            continue;
        }
        if (name.ends_with(kJournalSuffix)) {
            name.resize(name.size() - kJournalSuffix.size());
        }
        const fs::path file = entry.path().parent_path() / name;
        // Nobody holds the mark of a file whose operation has ended without removing it.
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        struct flock lock = RewriteMark::markLock(F_WRLCK);
        const bool abandoned =
            fd < 0 || (::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type == F_UNLCK);
        if (fd >= 0) {
            ::close(fd);
        }
        if (abandoned) {
            fs::remove(file, error);
            fs::remove(file.string() + std::string(kJournalSuffix), error);
        }
    }
}

// What tells whether a file was written since: a write changes its times, and a replacement
// its number.
struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const FileState& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

std::optional<FileState> stateOf(const std::string& path) {
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0) {
        return std::nullopt;
    }
    return FileState{now.st_dev, now.st_ino, now.st_size, now.st_mtim, now.st_ctim};
}

// Copies the vault at path into a new file keyed with newKey (with the database password when
// there is none), with master in its 密码 when given, checks it whole, and puts it in the vault's
// place in one step.
bool rewriteVault(const std::string& given, const store::VaultKey* newKey,
                  const store::SecretBytes* master, VaultCounts& result, std::string& error,
                  const Feedback& feedback) {
    const auto fail = [&](const std::string& message) {
        error = message;
        return false;
    };
    VaultSwap swap(given);
    const std::string& path = swap.path();
    if (store::VaultFileHold(path).outcome() == store::VaultFileHold::InUse) {
        return fail(vaultInUse(path));
    }
    const std::optional<store::CipherSalt> oldSalt = store::protectedSaltOf(path);
    removeAbandonedRewrites(path);

    const std::string temporary = createFileBeside(path + std::string(kRewriteTag), error);
    if (temporary.empty()) {
        return false;
    }
    // A copy that is not finished never stays: removed on every way out but success, and by
    // the next operation when this one is killed.
    CreatedFile created(temporary, CreatedFile::Database);
    const RewriteMark mark(temporary);
    VaultCounts copied;
    std::optional<FileState> copiedFrom;
    {
        store::VaultConnection vault;
        if (!openVault(path, vault, error, feedback)) {
            return false;
        }
        sqlite3* db = vault.handle();
        // The key is bound, never written into the statement's text.
        const std::string_view key =
            newKey ? newKey->cipherKey() : std::string_view(store::kDatabasePassword);
        store::StatementPtr attach =
            prepare(db, std::string("ATTACH DATABASE ?1 AS ") + kNewFile + " KEY ?2", error);
        if (!attach ||
            sqlite3_bind_text(attach.get(), 1, temporary.c_str(), -1, SQLITE_STATIC) != SQLITE_OK ||
            sqlite3_bind_text(attach.get(), 2, key.data(), static_cast<int>(key.size()),
                              SQLITE_STATIC) != SQLITE_OK ||
            sqlite3_step(attach.get()) != SQLITE_DONE) {
            return fail("cannot create the new file beside " + path + ": " + engineMessage(db));
        }
        attach.reset();
        const store::CipherProfile& profile = store::kVaultProfile;
        for (const std::string& setting :
             {"PRAGMA " + std::string(kNewFile) +
                  ".cipher_page_size = " + std::to_string(profile.pageSize),
              "PRAGMA " + std::string(kNewFile) +
                  ".kdf_iter = " + std::to_string(profile.kdfIterations),
              "PRAGMA " + std::string(kNewFile) + ".cipher_use_hmac = ON",
              "PRAGMA " + std::string(kNewFile) + ".synchronous = EXTRA"}) {
            if (!store::execute(db, setting.c_str())) {
                return fail("cannot encrypt the new file: " + engineMessage(db));
            }
        }
        {
            // The vault's read lock is held throughout: no one changes it while it is copied.
            VaultReading reading(db, path);
            if (reading.failed()) {
                return fail(reading.failure());
            }
            std::string problem;
            VaultCounts source;
            if (!store::execute(
                    db, (std::string("SELECT sqlcipher_export('") + kNewFile + "')").c_str()) ||
                (master != nullptr && !writeMaster(db, kNewFile, *master, problem)) ||
                !countRows(db, "main", source, problem) ||
                !countRows(db, kNewFile, copied, problem)) {
                return fail("cannot copy " + path + ": " +
                            (problem.empty() ? engineMessage(db) : problem));
            }
            if (copied.accounts != source.accounts) {
                return fail("cannot copy " + path + ": accounts were lost on the way");
            }
            copiedFrom = stateOf(path);
            if (!reading.commit()) {
                return fail("cannot write the new file: " + reading.error());
            }
        }
        store::execute(db, (std::string("DETACH DATABASE ") + kNewFile).c_str());
    }

    // The new file counts only once it opens with its new key alone, is taken for what it
    // should be, and passes every check with every row there.
    {
        store::VaultConnection copy;
        const bool opened = newKey ? copy.connectWithKey(temporary, *newKey)
                                   : copy.connect(temporary, store::kDatabasePassword);
        if (!opened || store::protectedSaltOf(temporary).has_value() != (newKey != nullptr)) {
            return fail(
                "the new file does not open as it should (" +
                (opened ? std::string("taken for another kind of vault") : copy.lastError()) +
                "); nothing changed");
        }
        store::SecretBytes stored;
        if (!checkOpenVault(copy.handle(), temporary, result, error) ||
            !readMaster(copy.handle(), "main", stored, error)) {
            return fail("the new file fails its check (" + error + "); nothing changed");
        }
        if (result.accounts != copied.accounts || result.passwords != copied.passwords ||
            (master != nullptr && !(stored == *master))) {
            return fail("the new file does not hold what the vault holds; nothing changed");
        }
    }

    // From here the vault stays closed: no connection opens it until it is replaced.
    if (!swap.prepare(error, feedback)) {
        return fail(error + "; nothing changed");
    }
    if (stateOf(path) != copiedFrom) {
        return fail(path + " was changed while it was copied; nothing changed; try again");
    }
    if (!swap.replaceWith(temporary, {}, error)) {
        return fail(swap.replaced() ? error : error + "; nothing changed");
    }
    created.keep();
    // The old key opens nothing any more.
    if (oldSalt) {
        store::forgetUnlockedKey(*oldSalt);
    }
    return true;
}

} // namespace

bool isProtectedVault(const std::string& path) {
    return store::protectedSaltOf(path).has_value();
}

bool unlockVault(const std::string& path, const store::SecretBytes& password, std::string& error,
                 const Feedback&) {
    const std::optional<store::CipherSalt> salt = store::protectedSaltOf(path);
    if (!salt) {
        error = path + " is not a protected vault";
        return false;
    }
    const store::VaultKey key = store::deriveVaultKey(*salt, password.bytes());
    if (!key.valid()) {
        error = "not enough memory to derive the key of " + path;
        return false;
    }
    store::VaultConnection connection;
    if (connection.connectWithKey(path, key)) {
        return true;
    }
    error = connection.keyRefused() ? path + ": wrong master password"
                                    : path + ": " + connection.lastError();
    return false;
}

bool storedMasterPassword(const std::string& path, store::SecretBytes& master, std::string& error,
                          const Feedback& feedback) {
    store::VaultConnection vault;
    if (!openVault(path, vault, error, feedback)) {
        return false;
    }
    if (!readMaster(vault.handle(), "main", master, error)) {
        error = path + ": cannot read the master password: " + error;
        return false;
    }
    return true;
}

bool protectVault(const std::string& path, const store::SecretBytes& password, VaultCounts& result,
                  std::string& error, const Feedback& feedback) {
    if (isProtectedVault(path)) {
        error = path + " is protected already";
        return false;
    }
    const store::VaultKey key = store::deriveVaultKey(store::newProtectedSalt(), password.bytes());
    if (!key.valid()) {
        error = "not enough memory to derive the new key";
        return false;
    }
    return rewriteVault(path, &key, &password, result, error, feedback);
}

bool unprotectVault(const std::string& path, VaultCounts& result, std::string& error,
                    const Feedback& feedback) {
    if (!isProtectedVault(path)) {
        error = path + " is not a protected vault";
        return false;
    }
    return rewriteVault(path, nullptr, nullptr, result, error, feedback);
}

bool changeMasterPassword(const std::string& path, const store::SecretBytes& password,
                          VaultCounts& result, std::string& error, const Feedback& feedback) {
    if (isProtectedVault(path)) {
        const store::VaultKey key =
            store::deriveVaultKey(store::newProtectedSalt(), password.bytes());
        if (!key.valid()) {
            error = "not enough memory to derive the new key";
            return false;
        }
        return rewriteVault(path, &key, &password, result, error, feedback);
    }
    // The database password stays the file's key: only the stored master password changes,
    // in one transaction, which the engine's journal makes whole or absent.
    removeAbandonedRewrites(path);
    store::VaultConnection vault;
    if (!openVault(path, vault, error, feedback)) {
        return false;
    }
    Transaction writing(vault.handle(), Transaction::Kind::Write, kLockPatience);
    if (writing.failed()) {
        error = path + ": cannot write: " + writing.error();
        return false;
    }
    std::string problem;
    if (!writeMaster(vault.handle(), "main", password, problem)) {
        error = path + ": cannot store the master password: " + problem;
        return false;
    }
    if (!writing.commit()) {
        error = path + ": cannot store the master password: " + writing.error();
        return false;
    }
    return checkOpenVault(vault.handle(), path, result, error);
}

} // namespace qv::vault
