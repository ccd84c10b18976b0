#include "store/Secret.h"

#include <sodium.h>

#include <cstring>
#include <new>
#include <utility>

namespace qv::store {

namespace {

void ensureSodium() {
    // Safe to call from several threads and again; it fails only when the system has no
    // source of randomness, and nothing secret can then be kept anyway.
    if (sodium_init() < 0) {
        throw std::bad_alloc();
    }
}

} // namespace

SecretBytes::SecretBytes(size_t size) {
    if (size == 0) {
        return;
    }
    ensureSodium();
    // Locked and fenced by guard pages; a lock the system refuses (its limit reached) still
    // leaves the memory usable and wiped when freed.
    data_ = static_cast<unsigned char*>(sodium_malloc(size));
    if (data_ == nullptr) {
        throw std::bad_alloc();
    }
    std::memset(data_, 0, size);
    size_ = size;
}

SecretBytes SecretBytes::copyOf(std::span<const unsigned char> bytes) {
    SecretBytes copy(bytes.size());
    if (!bytes.empty()) {
        std::memcpy(copy.data_, bytes.data(), bytes.size());
    }
    return copy;
}

SecretBytes SecretBytes::copyOf(std::string_view text) {
    return copyOf(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

SecretBytes::~SecretBytes() {
    release();
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void SecretBytes::shrink(size_t size) {
    if (size < size_) {
        sodium_memzero(data_ + size, size_ - size);
        size_ = size;
    }
}

void SecretBytes::release() noexcept {
    // sodium_free wipes the whole allocation before it unlocks and frees it.
    if (data_ != nullptr) {
        sodium_free(data_);
    }
    data_ = nullptr;
    size_ = 0;
}

bool operator==(const SecretBytes& a, const SecretBytes& b) {
    return a.size_ == b.size_ && (a.size_ == 0 || sodium_memcmp(a.data_, b.data_, a.size_) == 0);
}

void wipe(void* data, size_t size) {
    if (data != nullptr && size != 0) {
        sodium_memzero(data, size);
    }
}

} // namespace qv::store
