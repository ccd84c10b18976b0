// Memory for secrets: a master password as typed, a key derived from it. It is locked, so it is
// never written to swap, lies between inaccessible guard pages, and is wiped when it is freed.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace qv::store {

class SecretBytes {
public:
    SecretBytes() = default;
    // size zeroed bytes. Throws std::bad_alloc when none can be had.
    explicit SecretBytes(size_t size);
    // A copy of bytes; the caller wipes its own.
    static SecretBytes copyOf(std::span<const unsigned char> bytes);
    static SecretBytes copyOf(std::string_view text);
    ~SecretBytes();
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    unsigned char* data() { return data_; }
    const unsigned char* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<const unsigned char> bytes() const { return {data_, size_}; }
    std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }
    // Drops the last bytes (they are wiped); for a text read into a buffer of its largest size.
    void shrink(size_t size);

    // Compared in a time that depends on the sizes only, never on where the bytes differ.
    friend bool operator==(const SecretBytes& a, const SecretBytes& b);

private:
    void release() noexcept;
    unsigned char* data_ = nullptr;
    size_t size_ = 0;
};

// Wipes bytes the caller cannot keep in SecretBytes (a buffer a library filled) so that the
// compiler cannot leave the wipe out.
void wipe(void* data, size_t size);

} // namespace qv::store
