/*
 * Derives, recognises and caches the keys of protected vaults. A salt's last six bytes are a
 * BLAKE2b tag over a fixed domain text, the format version and the salt's first ten random bytes.
 * protectionFormatOf recomputes that tag for each known format to tell a protected vault's salt
 * from any other. deriveVaultKey runs Argon2id with the format's settings and writes the result,
 * with the salt, as the cipher's raw-key text; applyVaultKey gives that text to the engine and
 * then pins the vault profile. A mutex-guarded list for the whole process keeps recently unlocked
 * keys by salt, so later connections skip the derivation.
 */
#include "store/Protection.h"

#include "store/FileLocks.h"
#include "store/Sqlite.h"
#include "store/VaultFile.h"
#include "store/VectorState.h"

#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

namespace qv::store {

namespace {

// The salt splits into 10 random bytes and a tag of 16 - 10 = 6 bytes. kTagSize follows the salt's
// size, so the two change together.
constexpr size_t kRandomPart = 10;
constexpr size_t kTagSize = std::tuple_size_v<CipherSalt> - kRandomPart;
// 32 derived bytes, written as 64 hex digits in the key text.
constexpr size_t kKeySize = 32;
// "x'" + the key and the salt in hex + "'", the form in which the cipher takes a raw key with
// the salt to keep in the file, so that its own passphrase derivation does not run.
constexpr size_t kCipherKeySize = 2 + 2 * (kKeySize + std::tuple_size_v<CipherSalt>)+1;
constexpr std::string_view kTagDomain = "Quorvel protected vault, salt tag";

// About half a second on a two-core machine of 2024 with 256 MiB, libsodium's "moderate"
// setting: more memory for the same time costs an attacker's hardware more than more passes.
constexpr std::array<ProtectionFormat, 1> kFormats{{{1, 3, size_t(256) << 20}}};

// At most this many protected vaults are kept unlocked: one in the program, one or two in a tool
// command; the bound only keeps a long test run from growing.
constexpr size_t kUnlockedLimit = 8;

// Hashes the domain text, the version as one byte and the 10 random bytes into the shortest
// BLAKE2b output (16 bytes), then keeps the first 6. Initialising with a null key of length 0
// makes the hash unkeyed, so every build recomputes the same tag from the salt alone.
std::array<unsigned char, kTagSize> tagOf(const unsigned char* random, int version) {
    std::array<unsigned char, crypto_generichash_BYTES_MIN> hash{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, hash.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(kTagDomain.data()),
                              kTagDomain.size());
    const unsigned char versionByte = static_cast<unsigned char>(version);
    crypto_generichash_update(&state, &versionByte, 1);
    crypto_generichash_update(&state, random, kRandomPart);
    crypto_generichash_final(&state, hash.data(), hash.size());
    std::array<unsigned char, kTagSize> tag{};
    std::copy_n(hash.begin(), kTagSize, tag.begin());
    return tag;
}

// Writes two lowercase hex digits per byte, high nibble first, and moves out past them. The caller
// must leave room for 2 * size bytes. Example: 0x3A becomes '3', 'a'.
void appendHex(unsigned char*& out, const unsigned char* bytes, size_t size) {
    constexpr char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < size; ++i) {
        *out++ = static_cast<unsigned char>(kDigits[bytes[i] >> 4]);
        *out++ = static_cast<unsigned char>(kDigits[bytes[i] & 0x0F]);
    }
}

// The unlocked keys for the whole process. The mutex guards every read and every change of keys.
struct Unlocked {
    std::mutex mutex;
    std::vector<VaultKey> keys;
};

// A function-local static is built on first use, and C++ makes that thread-safe. It lives until
// the process exits.
Unlocked& unlocked() {
    static Unlocked state;
    return state;
}

} // namespace

std::span<const ProtectionFormat> protectionFormats() {
    return kFormats;
}

const ProtectionFormat& newestProtectionFormat() {
    return kFormats.back();
}

// Also returns nullptr when libsodium cannot start. For each known format, the tag is recomputed
// from the salt's first 10 bytes and compared with its last 6. The first match returns a pointer
// into kFormats.
const ProtectionFormat* protectionFormatOf(const CipherSalt& salt) {
    if (sodium_init() < 0) {
        return nullptr;
    }
    for (const ProtectionFormat& format : kFormats) {
        const auto tag = tagOf(salt.data(), format.version);
        if (std::equal(tag.begin(), tag.end(), salt.begin() + kRandomPart)) {
            return &format;
        }
    }
    return nullptr;
}

// The tag is computed after the random part is filled and over those very bytes, so the finished
// salt names format.
CipherSalt newProtectedSalt(const ProtectionFormat& format) {
    CipherSalt salt{};
    if (sodium_init() >= 0) {
        randombytes_buf(salt.data(), kRandomPart);
    }
    const auto tag = tagOf(salt.data(), format.version);
    std::copy(tag.begin(), tag.end(), salt.begin() + kRandomPart);
    return salt;
}

// Gives nothing when the file's use cannot be acquired, when there is no salt, or when the salt
// names no format. The error text from acquire is not passed on.
std::optional<CipherSalt> protectedSaltOf(const std::string& path) {
    std::string error;
    const std::shared_ptr<VaultFileUse> use = VaultFileUse::acquire(path, error);
    const std::optional<CipherSalt> salt = use ? use->salt() : std::nullopt;
    if (salt && protectionFormatOf(*salt) != nullptr) {
        return salt;
    }
    return std::nullopt;
}

// An invalid key gives an empty view.
std::string_view VaultKey::cipherKey() const {
    return text_ ? text_->view() : std::string_view();
}

// Returns an invalid key in three cases: the salt names no format, Argon2id fails, or memory runs
// out. On success, the derivation count rises by one.
VaultKey deriveVaultKey(const CipherSalt& salt, std::span<const unsigned char> password) {
    const ProtectionFormat* format = protectionFormatOf(salt);
    if (format == nullptr) {
        return {};
    }
    VaultKey key;
    try {
        SecretBytes raw(kKeySize);
        clearUpperVectorHalves();
        // Argon2id wipes its own working memory when it is done.
        // An empty password's span may hold no pointer at all, which the library may not be given.
        static const char kNothing = 0;
        const char* passwordBytes =
            password.empty() ? &kNothing : reinterpret_cast<const char*>(password.data());
        if (crypto_pwhash(raw.data(), raw.size(), passwordBytes, password.size(), salt.data(),
                          format->passes, format->memory, crypto_pwhash_ALG_ARGON2ID13) != 0) {
            return {};
        }
        // Counted only after a derivation that succeeded.
        countKeyDerivation();
        // The text takes 99 bytes: x' (2), 64 hex digits of the key, 32 of the salt, then the
        // closing quote (1). raw goes out of scope at the end of the try block, so only this text
        // outlives the call.
        auto text = std::make_shared<SecretBytes>(kCipherKeySize);
        unsigned char* out = text->data();
        *out++ = 'x';
        *out++ = '\'';
        appendHex(out, raw.data(), raw.size());
        appendHex(out, salt.data(), salt.size());
        *out = '\'';
        key.salt_ = salt;
        key.text_ = std::move(text);
    } catch (const std::bad_alloc&) {
        return {};
    }
    return key;
}

// Built once, on the first call. Its text has 64 hex digits and no salt part, unlike a derived
// key. It counts as valid, yet no derivation ran for it.
const VaultKey& unfittingKey() {
    static const VaultKey key = [] {
        VaultKey zeros;
        const std::string text = "x'" + std::string(2 * kKeySize, '0') + "'";
        zeros.text_ = std::make_shared<SecretBytes>(SecretBytes::copyOf(text));
        return zeros;
    }();
    return key;
}

// Stops at the first failure, in this order: a null handle, an invalid key, or a library without
// encryption all fail before sqlite3_key runs. The settings are pinned only after keying succeeds.
// The text is at most 99 bytes, so the int cast cannot overflow.
bool applyVaultKey(sqlite3* db, const VaultKey& key) {
    const std::string_view text = key.cipherKey();
    return db != nullptr && key.valid() && !cipherVersion().empty() &&
           sqlite3_key(db, text.data(), static_cast<int>(text.size())) == SQLITE_OK &&
           applyCipherSettings(db, kVaultProfile);
}

// Invalid keys are ignored. Any entry with the same salt is removed first, so each salt appears
// once and its latest key wins. When the list is still full, the oldest entry, at the front, is
// dropped. Example: with 8 keys held and a new salt, the first goes and the new key becomes the
// eighth.
void rememberUnlockedKey(const VaultKey& key) {
    if (!key.valid()) {
        return;
    }
    Unlocked& state = unlocked();
    const std::lock_guard guard(state.mutex);
    std::erase_if(state.keys, [&](const VaultKey& known) { return known.salt() == key.salt(); });
    if (state.keys.size() >= kUnlockedLimit) {
        state.keys.erase(state.keys.begin());
    }
    state.keys.push_back(key);
}

void forgetUnlockedKey(const CipherSalt& salt) {
    Unlocked& state = unlocked();
    const std::lock_guard guard(state.mutex);
    std::erase_if(state.keys, [&](const VaultKey& known) { return known.salt() == salt; });
}

// Returns a copy that shares the key text, so the caller keeps it even if the key is forgotten
// afterwards.
std::optional<VaultKey> unlockedKey(const CipherSalt& salt) {
    Unlocked& state = unlocked();
    const std::lock_guard guard(state.mutex);
    for (const VaultKey& key : state.keys) {
        if (key.salt() == salt) {
            return key;
        }
    }
    return std::nullopt;
}

// An empty password is refused before the slow derivation. The key is derived once, with a fresh
// salt for the newest format. That same key keys the new file and is handed back through madeWith,
// but only after creation succeeded. Failures inside createVaultKeyedBy leave error as that call
// set it.
bool createProtectedVault(const std::string& path, const SecretBytes& password, std::string& error,
                          VaultKey* madeWith) {
    error.clear();
    if (password.empty()) {
        error = "a protected vault needs a non-empty master password";
        return false;
    }
    const VaultKey key = deriveVaultKey(newProtectedSalt(), password.bytes());
    if (!key.valid()) {
        error = "not enough memory to derive the vault's key";
        return false;
    }
    if (!createVaultKeyedBy(
            path, [&](sqlite3* db) { return applyVaultKey(db, key); }, password.view(), error)) {
        return false;
    }
    if (madeWith != nullptr) {
        *madeWith = key;
    }
    return true;
}

} // namespace qv::store
