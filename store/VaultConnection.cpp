#include "store/ConnectionHandle.h"
#include "store/Like.h"
#include "store/Schema.h"
#include "store/Sqlite.h"
#include "store/StatementShape.h"
#include "store/VaultFile.h"

#include <sqlite3.h>

#include <optional>
#include <utility>

namespace qv::store {

namespace {

constexpr int kBusyTimeoutMs = 2000;

} // namespace

VaultConnection::VaultConnection() = default;
VaultConnection::~VaultConnection() = default;

std::string VaultConnection::beginConnect(const std::string& path) {
    db_.reset();
    lastError_.clear();
    undecryptedFile_.clear();
    keyRefused_ = false;

    std::string source = path;
    // The engine gives "" and ":memory:" a private new database, which would pass for an empty
    // vault; neither names a file, and nothing here may create one.
    if (source.empty() || source.find('\0') != std::string::npos) {
        lastError_ = "unable to open database file";
        return {};
    }
    if (source == ":memory:" || source.starts_with("file:")) {
        source = "./" + source;
    }
    return source;
}

bool VaultConnection::connect(const std::string& path, const std::string& password) {
    const std::string source = beginConnect(path);
    if (source.empty()) {
        return false;
    }
    const std::string& key = password;

    std::shared_ptr<VaultFileUse> use = VaultFileUse::acquire(source, lastError_);
    if (!lastError_.empty()) {
        return false;
    }
    // The salt says whether the file is a protected vault, read through the use: the file is
    // not opened again, and no key is derived for it.
    if (const std::optional<CipherSalt> salt = use ? use->salt() : std::nullopt;
        salt && protectionFormatOf(*salt) != nullptr) {
        const std::optional<VaultKey> unlocked = unlockedKey(*salt);
        if (!unlocked) {
            // Opened all the same with a key that fits no vault: before it reads the file the
            // engine plays back a journal that a crash left beside it, whatever the key, as it
            // does for every other file.
            SqlitePtr settled;
            open(source, {}, &unfittingKey(), kVaultProfile, settled);
            lastError_ = kProtectedVaultNeedsKey;
            return false;
        }
        return connectProtected(source, std::move(use), *unlocked);
    }

    // A vault made with other cipher settings than ours fails to decrypt with ours; only then
    // are the others tried, so our own vault still costs one key derivation.
    const std::vector<CipherProfile>& profiles =
        key.empty() ? std::vector<CipherProfile>{kVaultProfile} : cipherProfiles();
    for (const CipherProfile& profile : profiles) {
        SqlitePtr db;
        const int rc = open(source, key, nullptr, profile, db);
        if (rc == SQLITE_OK) {
            return adopt(std::move(use), std::move(db), profile, key, {});
        }
        // Anything but a page that does not decrypt (a lock, a missing file) is the answer.
        if (rc != SQLITE_NOTADB) {
            return false;
        }
    }
    undecryptedFile_ = source;
    return false;
}

bool VaultConnection::connectWithKey(const std::string& path, const VaultKey& key) {
    const std::string source = beginConnect(path);
    if (source.empty()) {
        return false;
    }
    std::shared_ptr<VaultFileUse> use = VaultFileUse::acquire(source, lastError_);
    if (!lastError_.empty()) {
        return false;
    }
    return connectProtected(source, std::move(use), key);
}

bool VaultConnection::connectProtected(const std::string& source, std::shared_ptr<VaultFileUse> use,
                                       const VaultKey& key) {
    // The key carries the salt it was derived for: on a file with another salt (another vault,
    // or this one after its master password changed) it is the wrong key, whatever it decrypts.
    const std::optional<CipherSalt> salt = use ? use->salt() : std::nullopt;
    if (salt && *salt != key.salt()) {
        keyRefused_ = true;
        lastError_ = sqlite3_errstr(SQLITE_NOTADB);
        return false;
    }
    SqlitePtr db;
    const int rc = open(source, {}, &key, kVaultProfile, db);
    if (rc != SQLITE_OK) {
        keyRefused_ = rc == SQLITE_NOTADB && salt.has_value();
        return false;
    }
    if (!adopt(std::move(use), std::move(db), kVaultProfile, {}, key)) {
        return false;
    }
    rememberUnlockedKey(key);
    return true;
}

bool VaultConnection::adopt(std::shared_ptr<VaultFileUse> use, SqlitePtr db,
                            const CipherProfile& profile, const std::string& password,
                            const VaultKey& key) {
    std::string problem;
    if (!checkVaultSchema(db.get(), problem)) {
        lastError_ = problem;
        return false;
    }
    // Only a file that proved to be a vault is changed, never a stranger's file.
    if (use) {
        use->restrictToOwner();
    }
    db_ = std::make_unique<Handle>(
        Handle{std::move(use), std::shared_ptr<sqlite3>(std::move(db)), profile, password, key});
    lastError_.clear();
    return true;
}

int VaultConnection::open(const std::string& source, const std::string& key,
                          const VaultKey* vaultKey, const CipherProfile& profile, SqlitePtr& out) {
    sqlite3* raw = nullptr;
    // Each connection is used by one thread only, so it goes without the engine's connection
    // mutex, which otherwise is taken and released around every value a query reads.
    const int rc =
        sqlite3_open_v2(source.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    SqlitePtr db(raw);
    if (rc != SQLITE_OK) {
        lastError_ = db ? engineMessage(db.get()) : std::string(sqlite3_errstr(rc));
        return rc;
    }
    // An empty password means a file without encryption.
    const bool keyed = vaultKey != nullptr
                           ? applyVaultKey(db.get(), *vaultKey)
                           : key.empty() || applyKeyForFile(db.get(), source, key, profile);
    if (!keyed) {
        lastError_ = cipherVersion().empty()
                         ? "the linked SQLite library does not encrypt (SQLCipher missing)"
                         : engineMessage(db.get());
        return SQLITE_ERROR;
    }
    // Another process's write lock is waited for, but never forever.
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    // The engine's LIKE refuses a pattern over 50,000 bytes, so a long search would fail.
    if (!registerLike(db.get())) {
        lastError_ = engineMessage(db.get());
        return SQLITE_ERROR;
    }
    // The key is only checked when a page is read: read the schema to prove it.
    StatementPtr probe = prepare(db.get(), "select count(*) from sqlite_master");
    if (!probe || sqlite3_step(probe.get()) != SQLITE_ROW) {
        lastError_ = engineMessage(db.get());
        const int code = sqlite3_errcode(db.get());
        return code == SQLITE_OK ? SQLITE_ERROR : code;
    }
    probe.reset();
    if (!applyDurability(db.get())) {
        lastError_ = engineMessage(db.get());
        return SQLITE_ERROR;
    }
    out = std::move(db);
    return SQLITE_OK;
}

bool VaultConnection::keyAlike(sqlite3* db) const {
    if (db_ == nullptr) {
        return false;
    }
    // A protected vault's copy gets its key and salt, so it opens with the same password.
    const bool keyed = db_->vaultKey.valid() ? applyVaultKey(db, db_->vaultKey)
                                             : applyKey(db, db_->key, db_->profile);
    return keyed && applyDurability(db);
}

bool VaultConnection::keyCopy(sqlite3* db, const CipherProfile& profile) const {
    if (db_ == nullptr) {
        return false;
    }
    // A protected vault's key carries its salt, and its settings are always ours.
    if (db_->vaultKey.valid()) {
        return applyVaultKey(db, db_->vaultKey) && applyDurability(db);
    }
    const std::optional<CipherSalt> own = salt();
    return own && applyKeyWithSalt(db, *own, db_->key, profile) && applyDurability(db);
}

std::optional<CipherSalt> VaultConnection::salt() const {
    return db_ && db_->use ? db_->use->salt() : std::nullopt;
}

std::optional<CipherProfile> VaultConnection::cipherProfile() const {
    return db_ ? std::optional<CipherProfile>(db_->profile) : std::nullopt;
}

bool VaultConnection::disconnect() {
    db_.reset();
    return true;
}

bool VaultConnection::isOpen() const {
    return db_ != nullptr;
}

sqlite3* VaultConnection::handle() const {
    return db_ ? db_->db.get() : nullptr;
}

} // namespace qv::store
