#include "store/ConnectionHandle.h"
#include "store/Like.h"
#include "store/Sqlite.h"
#include "store/StatementShape.h"

#include <sqlite3.h>

#include <utility>

namespace qv::store {

namespace {

constexpr int kBusyTimeoutMs = 2000;

} // namespace

VaultConnection::VaultConnection() = default;
VaultConnection::~VaultConnection() = default;

bool VaultConnection::connect(const std::string& path, const std::string& password) {
    db_.reset();
    lastError_.clear();

    std::string source = path;
    const std::string& key = password;
    // The engine gives "" and ":memory:" a private new database, which would pass for an empty
    // vault; neither names a file, and nothing here may create one.
    if (source.empty() || source.find('\0') != std::string::npos) {
        lastError_ = "unable to open database file";
        return false;
    }
    if (source == ":memory:" || source.starts_with("file:")) {
        source = "./" + source;
    }

    std::shared_ptr<VaultFileUse> use = VaultFileUse::acquire(source, lastError_);
    if (!lastError_.empty()) {
        return false;
    }

    // A vault made with other cipher settings than ours fails to decrypt with ours; only then
    // are the others tried, so our own vault still costs one key derivation.
    const std::vector<CipherProfile>& profiles =
        key.empty() ? std::vector<CipherProfile>{kVaultProfile} : cipherProfiles();
    for (const CipherProfile& profile : profiles) {
        SqlitePtr db;
        const int rc = open(source, key, profile, db);
        if (rc == SQLITE_OK) {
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
                Handle{std::move(use), std::shared_ptr<sqlite3>(std::move(db)), profile, key});
            lastError_.clear();
            return true;
        }
        // Anything but a page that does not decrypt (a lock, a missing file) is the answer.
        if (rc != SQLITE_NOTADB) {
            return false;
        }
    }
    // The old program's Jet file is refused like any other, with the way to bring it over.
    if (accessFormat(source) == AccessFormat::Jet) {
        lastError_ += "\n\n";
        lastError_ += kLegacyVaultHint;
    }
    return false;
}

int VaultConnection::open(const std::string& source, const std::string& key,
                          const CipherProfile& profile, SqlitePtr& out) {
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
    // An empty password means a file without encryption, as the string then names no password.
    if (!key.empty() && !applyKeyForFile(db.get(), source, key, profile)) {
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
    return db_ != nullptr && applyKey(db, db_->key, db_->profile) && applyDurability(db);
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
