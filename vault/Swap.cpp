#include "vault/Swap.h"

#include "vault/Files.h"
#include "vault/VaultAccess.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace qv::vault {

namespace {

// The files beside a database that the engine plays into it when it opens it. (A shared-memory
// index without its log is rebuilt, never played.)
constexpr std::string_view kPlayedBack[] = {"-journal", "-wal"};

// The byte of a database file whose lock marks a writer in the middle of a change (the engine's
// reserved lock, one past its pending byte at 1 GiB).
constexpr off_t kReservedByte = 0x40000001;

// Whether the rollback journal beside the database at path is one the engine ignores and
// overwrites at the next change: it holds nothing to play back (it is empty, or its first byte
// is zero, as a power loss can leave one) and no writer of another process is in the middle of a
// change. The engine's own rule for a journal that is not hot.
bool isIdleJournal(const std::string& path) {
    std::FILE* journal = std::fopen((path + "-journal").c_str(), "rb");
    if (journal == nullptr) {
        return false;
    }
    const int first = std::fgetc(journal);
    std::fclose(journal);
    if (first != EOF && first != 0) {
        return false;
    }
    // (This process has no connection to the file here, so closing the descriptor drops none
    // of its locks.)
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kReservedByte;
    lock.l_len = 1;
    const bool idle = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type == F_UNLCK;
    ::close(fd);
    return idle;
}

// The first such file beside path that the engine would play back, or "".
std::string leftoverJournal(const std::string& path) {
    for (std::string_view suffix : kPlayedBack) {
        std::string name = path + std::string(suffix);
        if (pathExists(name) && !(suffix == "-journal" && isIdleJournal(path))) {
            return name;
        }
    }
    return {};
}

bool noHardLinks(int code) {
    return code == EPERM || code == ENOTSUP || code == EOPNOTSUPP || code == EMLINK ||
           code == ENOSYS;
}

} // namespace

std::string vaultInUse(const std::string& path) {
    return path + " is open in Quorvel or another qvault command; close it and try again";
}

VaultSwap::VaultSwap(const std::string& path) : path_(path) {
    std::error_code status;
    namespace fs = std::filesystem;
    if (fs::is_symlink(fs::symlink_status(path, status)) && fs::exists(path, status)) {
        path_ = fs::canonical(path, status).string();
    }
}

bool VaultSwap::prepare(std::string& error, const Feedback& feedback) {
    exists_ = pathExists(path_);
    if (!exists_) {
        // A journal with no vault would be played into the new vault the first time it opens.
        if (const std::string stray = leftoverJournal(path_); !stray.empty()) {
            error = stray + " lies where the vault's journal goes, with no vault beside it; the "
                            "engine would play it into the new vault: move it away first";
            return false;
        }
        return true;
    }
    if (store::VaultFileHold(path_).outcome() == store::VaultFileHold::InUse) {
        error = vaultInUse(path_);
        return false;
    }
    if (!leftoverJournal(path_).empty()) {
        // Before its first read of a file the engine plays back a journal a crash left beside
        // it, whatever key is tried; only then is the key proved. So the open settles the old
        // file, vault or not, and whether it then opens does not matter here.
        store::VaultConnection old;
        std::string ignored;
        openVault(path_, old, ignored, feedback);
    }
    hold_.emplace(path_);
    if (hold_->outcome() != store::VaultFileHold::Held) {
        error = hold_->outcome() == store::VaultFileHold::InUse
                    ? vaultInUse(path_)
                    : "cannot open " + path_ + ": " + hold_->error();
        hold_.reset();
        return false;
    }
    // What is left now, the engine would not play (a folder it may not write, another
    // program's live journal): moving the vault without it, or with it, would break the pair.
    if (const std::string left = leftoverJournal(path_); !left.empty()) {
        hold_.reset();
        error = left + " lies beside the vault and the engine did not play it back into it (is "
                       "another program writing to it, or is the folder read-only?)";
        return false;
    }
    // An idle journal holds nothing of the old file; it would only lie beside the new one.
    if (isIdleJournal(path_)) {
        std::error_code ignored;
        std::filesystem::remove(path_ + "-journal", ignored);
    }
    return true;
}

bool VaultSwap::replaceWith(const std::string& replacement, const std::string& keepOldAs,
                            std::string& error) {
    // A failed move is undone; a move whose folder sync failed is not (undoing it would be no
    // more lasting), and says so.
    const auto moved = [&](bool replace) {
        const bool done = moveInto(replacement, path_, replace, error);
        replaced_ = done || !pathExists(replacement);
        if (!done && replaced_) {
            error += "; after a power loss the vault may be the old file or the new one";
        }
        return done;
    };
    bool done = false;
    if (!exists_) {
        done = moved(false);
    } else if (keepOldAs.empty()) {
        done = moved(true);
    } else if (::link(path_.c_str(), keepOldAs.c_str()) == 0) {
        // Both names lead to the old vault until the new one takes the vault's name.
        done = moved(true);
        if (!replaced_) {
            ::unlink(keepOldAs.c_str());
        }
    } else if (const int code = errno; !noHardLinks(code)) {
        error = "cannot keep the old vault as " + keepOldAs + ": " + systemMessage(code);
    } else if (::rename(path_.c_str(), keepOldAs.c_str()) != 0) {
        error = "cannot move the old vault aside: " + systemMessage(errno);
    } else {
        done = moved(false);
        if (!replaced_) {
            ::rename(keepOldAs.c_str(), path_.c_str());
        }
    }
    hold_.reset();
    return done;
}

} // namespace qv::vault
