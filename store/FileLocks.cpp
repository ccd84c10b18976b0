#include "store/FileLocks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace qv::store {

namespace {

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

} // namespace qv::store
