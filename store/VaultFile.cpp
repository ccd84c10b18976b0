#include "store/VaultFile.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace qv::store {

namespace {

// Pinned on every open so a vault never depends on one build's defaults. The compatibility line
// comes first because on SQLCipher 4 it resets the others; SQLCipher 3 ignores it as unknown.
// 4096-byte pages scan 2 to 3 times faster than the 1024-byte default of SQLCipher 3.
constexpr const char* kCipherSettings[] = {
    "PRAGMA cipher_compatibility = 3",
    "PRAGMA cipher_page_size = 4096",
    "PRAGMA kdf_iter = 64000",
    "PRAGMA cipher_use_hmac = ON",
};

// The cipher's key derivation under the settings above: PBKDF2-HMAC-SHA1 with kdf_iter rounds
// over the file's leading salt, giving a 256-bit key.
constexpr int kKdfIterations = 64000;
constexpr size_t kSaltSize = 16;
constexpr size_t kKeySize = 32;
// A handful of vaults per process at most; the bound only keeps a long test run from growing.
constexpr size_t kKeyCacheSize = 8;

using Salt = std::array<unsigned char, kSaltSize>;

struct DerivedKey {
    Salt salt;
    std::string password;
    std::string rawKey; // x'<key hex><salt hex>', as the cipher takes a raw key with its salt
};

constexpr const char* kSchema = "BEGIN;"
                                "CREATE TABLE 密码 (密码1 TEXT);"
                                "CREATE TABLE qvacct (编号 INTEGER PRIMARY KEY AUTOINCREMENT,"
                                " 网站名 TEXT, 账号 TEXT, 备注 TEXT, 网址 TEXT, 密码 TEXT,"
                                " 邮箱账号 TEXT, 密保1 TEXT, 密保2 TEXT, 密保3 TEXT);"
                                "COMMIT;";

std::string probeCipherVersion() {
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    SqlitePtr db(raw);
    if (rc != SQLITE_OK) {
        return {};
    }
    sqlite3_stmt* rawStatement = nullptr;
    if (sqlite3_prepare_v2(db.get(), "PRAGMA cipher_version", -1, &rawStatement, nullptr) !=
        SQLITE_OK) {
        return {};
    }
    StatementPtr statement(rawStatement);
    // A plain SQLite ignores the unknown pragma and returns no row at all.
    if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) {
        return {};
    }
    const auto* text = sqlite3_column_text(statement.get(), 0);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_column_bytes(statement.get(), 0)))
                : std::string();
}

std::string engineMessage(sqlite3* db) {
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    return message ? message : "unknown engine error";
}

// Removes what a failed creation left behind; the path was created by us moments before.
void removeCreated(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path + "-journal", ignored);
    std::filesystem::remove(path, ignored);
}

int& derivations() {
    static int count = 0;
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

// The raw key for a salt and password, derived on first use. Single-threaded like the rest of
// the store.
std::string rawKeyFor(const Salt& salt, const std::string& password) {
    static std::vector<DerivedKey> cache;
    for (const DerivedKey& entry : cache) {
        if (entry.salt == salt && entry.password == password) {
            return entry.rawKey;
        }
    }
    std::array<unsigned char, kKeySize> key{};
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), kKdfIterations, EVP_sha1(),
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
    cache.push_back(DerivedKey{salt, password, rawKey});
    return rawKey;
}

bool applySettings(sqlite3* db) {
    for (const char* setting : kCipherSettings) {
        if (sqlite3_exec(db, setting, nullptr, nullptr, nullptr) != SQLITE_OK) {
            return false;
        }
    }
    return true;
}

bool canKey(sqlite3* db, const std::string& password) {
    // Without the cipher the key is silently ignored and records would be written in clear.
    return db != nullptr && !password.empty() && password.size() <= INT_MAX &&
           !cipherVersion().empty();
}

} // namespace

void SqliteCloser::operator()(sqlite3* db) const noexcept {
    sqlite3_close_v2(db);
}

void StatementFinalizer::operator()(sqlite3_stmt* statement) const noexcept {
    sqlite3_finalize(statement);
}

bool applyKey(sqlite3* db, const std::string& password) {
    if (!canKey(db, password) ||
        sqlite3_key(db, password.data(), static_cast<int>(password.size())) != SQLITE_OK) {
        return false;
    }
    // The cipher derives the key from the passphrase when it first reads a page.
    ++derivations();
    return applySettings(db);
}

bool applyKeyForFile(sqlite3* db, const std::string& path, const std::string& password) {
    if (!canKey(db, password)) {
        return false;
    }
    const std::optional<Salt> salt = readSalt(path);
    if (!salt) {
        return applyKey(db, password);
    }
    const std::string rawKey = rawKeyFor(*salt, password);
    if (rawKey.empty() ||
        sqlite3_key(db, rawKey.data(), static_cast<int>(rawKey.size())) != SQLITE_OK) {
        return false;
    }
    return applySettings(db);
}

int keyDerivationCount() {
    return derivations();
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
    if (path.empty() || path.find('\0') != std::string::npos) {
        error = "invalid vault path";
        return false;
    }
    if (password.empty()) {
        error = "a vault needs a non-empty password";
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
    // the meantime, and this tool must never write into someone else's file.
    std::FILE* claim = std::fopen(path.c_str(), "wx");
    if (claim == nullptr) {
        const int code = errno;
        error = code == EEXIST
                    ? path + " already exists; refusing to overwrite it"
                    : "cannot create " + path + ": " + std::generic_category().message(code);
        return false;
    }
    std::fclose(claim);

    bool created = false;
    {
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        SqlitePtr db(raw);
        if (rc != SQLITE_OK) {
            error = "cannot create " + path + ": " +
                    (db ? engineMessage(db.get()) : std::string(sqlite3_errstr(rc)));
        } else if (!applyKey(db.get(), password)) {
            error = "cannot encrypt " + path + ": " + engineMessage(db.get());
        } else if (sqlite3_exec(db.get(), kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
            error = "cannot create the tables in " + path + ": " + engineMessage(db.get());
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
