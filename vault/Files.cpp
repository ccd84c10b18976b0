/*
 * Creates files that never take the place of, or write into, anything already there. openNew opens
 * with O_EXCL and is shared by createNewFile and writeNewFile. FileDescriptor closes the
 * descriptor on every return path. CreatedFile deletes a half-made file unless keep() is called
 * after success. A result made under a temporary name from createFileBeside gets its real name
 * through moveInto, which then syncs the folder.
 */
#include "vault/Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

namespace qv::vault {

std::string systemMessage(int code) {
    return std::generic_category().message(code);
}

namespace {

// Owns one descriptor and closes it when it leaves scope; a negative value means there is nothing
// to close, and copying is deleted so it is never closed twice.
struct FileDescriptor {
    explicit FileDescriptor(int descriptor) : fd(descriptor) {}
    ~FileDescriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int fd;
};

int openNew(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int code = errno;
        // errno is saved before the message is built, since building it may change errno.
        error = code == EEXIST ? path + " already exists; refusing to overwrite it"
                               : "cannot create " + path + ": " + systemMessage(code);
    }
    return fd;
}

} // namespace

bool createNewFile(const std::string& path, std::string& error) {
    // The descriptor closes as soon as file leaves scope; only the creation matters here.
    const FileDescriptor file(openNew(path, error));
    return file.fd >= 0;
}

bool writeNewFile(const std::string& path, std::string_view content, std::string& error) {
    FileDescriptor file(openNew(path, error));
    if (file.fd < 0) {
        return false;
    }
    // Declared only after the open succeeded, so a file that was already there is never removed;
    // any return before keep() deletes the new one.
    CreatedFile created(path);
    while (!content.empty()) {
        const ssize_t written = ::write(file.fd, content.data(), content.size());
        // An interrupted write is retried; a short write drops the bytes written and loops for the
        // rest.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            error = "cannot write " + path + ": " + systemMessage(errno);
            return false;
        }
        content.remove_prefix(static_cast<size_t>(written));
    }
    // The data is on the disk before success is reported.
    if (::fsync(file.fd) != 0 || ::close(std::exchange(file.fd, -1)) != 0) {
        error = "cannot write " + path + ": " + systemMessage(errno);
        return false;
    }
    created.keep();
    return true;
}

std::string createFileBeside(const std::string& path, std::string& error) {
    // mkostemp replaces the six X characters in name itself with a unique suffix.
    std::string name = path + ".qvault-XXXXXX";
    // mkstemp creates the file with mode 0600, exclusively.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create a file beside " + path + ": " + systemMessage(errno);
        return {};
    }
    ::close(fd);
    return name;
}

bool moveInto(const std::string& from, const std::string& to, bool replace, std::string& error) {
    // rename replaces an existing to in one step; renameat2 with RENAME_NOREPLACE fails with
    // EEXIST instead.
    int rc = replace ? ::rename(from.c_str(), to.c_str())
                     : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the no-replace rename: a hard link refuses an existing name too.
        rc = ::link(from.c_str(), to.c_str());
        if (rc == 0) {
            ::unlink(from.c_str());
        }
    }
    if (rc != 0) {
        error = errno == EEXIST
                    ? to + " already exists; refusing to overwrite it"
                    : "cannot name the finished file " + to + ": " + systemMessage(errno);
        return false;
    }
    // The new name survives a power loss only once its folder is on the disk. A sync that
    // fails leaves either name possible after a loss, so the move is not reported as done.
    const std::filesystem::path folder = std::filesystem::path(to).parent_path();
    // A to without a folder part, such as "vault.db", has an empty parent, so the current folder
    // is synced.
    const int dir =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        const int synced = ::fsync(dir);
        // errno is saved before close, which may change it.
        const int code = errno;
        ::close(dir);
        if (synced != 0) {
            error =
                "cannot make the new name of " + to + " last on the disk: " + systemMessage(code);
            return false;
        }
    }
    return true;
}

bool pathExists(const std::string& path) {
    std::error_code ignored;
    // symlink_status looks at the name itself, not at a link's target, so a dangling link counts;
    // a lookup error also yields a type other than not_found.
    return std::filesystem::symlink_status(path, ignored).type() !=
           std::filesystem::file_type::not_found;
}

CreatedFile::~CreatedFile() {
    if (!kept_) {
        std::error_code ignored;
        if (kind_ == Database) {
            // The engine's journal sits beside the database as its path plus "-journal".
            std::filesystem::remove(path_ + "-journal", ignored);
        }
        std::filesystem::remove(path_, ignored);
    }
}

} // namespace qv::vault
