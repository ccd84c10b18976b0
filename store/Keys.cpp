#include "store/Keys.h"

#include "store/Sqlite.h"
#include "store/VectorState.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <optional>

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

bool canKey(sqlite3* db, const std::string& password) {
    // Without the cipher the key is silently ignored and records would be written in clear.
    return db != nullptr && !password.empty() && password.size() <= INT_MAX &&
           !cipherVersion().empty();
}

} // namespace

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

} // namespace qv::store
