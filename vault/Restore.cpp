#include "vault/Restore.h"

#include "store/VaultFile.h"
#include "vault/Files.h"
#include "vault/VaultAccess.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace qv::vault {

namespace {

// Copies the bytes of the file at from into the file at to, and onto the disk.
bool copyBytes(const std::string& from, const std::string& to, std::string& error) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = "cannot read " + from + ": " + systemMessage(errno);
        return false;
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0) {
        error = "cannot write " + to + ": " + systemMessage(errno);
        ::close(in);
        return false;
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    while (ok) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = "cannot read " + from + ": " + systemMessage(errno);
            ok = false;
            break;
        }
        if (got == 0) {
            break;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put < 0) {
                error = "cannot write " + to + ": " + systemMessage(errno);
                ok = false;
                break;
            }
            done += put;
        }
    }
    if (ok && ::fsync(out) != 0) {
        error = "cannot write " + to + ": " + systemMessage(errno);
        ok = false;
    }
    if (::close(out) != 0 && ok) {
        error = "cannot write " + to + ": " + systemMessage(errno);
        ok = false;
    }
    ::close(in);
    return ok;
}

// A name for the old vault that nothing uses yet: VAULT.before-restore-DATE-TIME[-N], with no
// companion file under it either.
std::string asideName(const std::string& vault) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = vault + ".before-restore-" + stamp;
    for (int n = 1;; ++n) {
        const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
        bool free = !pathExists(name);
        for (std::string_view suffix : kCompanionSuffixes) {
            free = free && !pathExists(name + std::string(suffix));
        }
        if (free) {
            return name;
        }
    }
}

} // namespace

bool restoreVault(const std::string& backup, const std::string& path, RestoreResult& result,
                  std::string& error, const Feedback& feedback) {
    std::string vault = path;
    // Every refusal below is one line for the caller.
    const auto fail = [&](const std::string& message) {
        error = message;
        return false;
    };
    namespace fs = std::filesystem;
    std::error_code status;
    if (fs::equivalent(backup, vault, status)) {
        return fail(backup + " is " + vault + " itself; nothing to restore");
    }
    const fs::file_type type = fs::status(vault, status).type();
    if (type != fs::file_type::not_found && type != fs::file_type::regular) {
        return fail(vault + " is not a regular file; refusing to replace it");
    }
    if (type == fs::file_type::regular && fs::is_symlink(fs::symlink_status(vault, status))) {
        // The file behind the link is the vault the program opens; the link stays.
        vault = fs::canonical(vault, status).string();
    }
    const auto inUse = [&] {
        return fail(vault + " is open in Quorvel or another qvault command; close it and try "
                            "again");
    };
    if (type == fs::file_type::regular &&
        store::VaultFileHold(vault).outcome() == store::VaultFileHold::InUse) {
        return inUse();
    }

    // The backup passes every check before anything is written.
    VaultCounts counts;
    if (!checkVault(backup, counts, error, feedback)) {
        return fail(error + "; nothing restored");
    }
    // A byte copy keeps the backup exactly as it is, whatever cipher settings made it; it is
    // taken while a read lock keeps anyone from changing the backup, then checked again where
    // it lies, beside the vault.
    const std::string temporary = createFileBeside(vault, error);
    if (temporary.empty()) {
        return fail(error + "; nothing restored");
    }
    CreatedFile created(temporary, CreatedFile::Database);
    {
        store::VaultConnection source;
        if (!openVault(backup, source, error, feedback)) {
            return fail(error + "; nothing restored");
        }
        Transaction reading(source.handle(), Transaction::Kind::Read, kLockPatience);
        if (reading.failed()) {
            return fail(backup + ": cannot read: " + reading.error() + "; nothing restored");
        }
        if (!copyBytes(backup, temporary, error)) {
            return fail(error + "; nothing restored");
        }
    }
    VaultCounts copied;
    if (!checkVault(temporary, copied, error, feedback)) {
        return fail("the copy fails its check (" + error + "); nothing restored");
    }

    // From here the vault must stay closed: the hold keeps new connections out until the end.
    std::optional<store::VaultFileHold> hold;
    if (pathExists(vault)) {
        hold.emplace(vault);
        if (hold->outcome() == store::VaultFileHold::InUse) {
            return inUse();
        }
        if (hold->outcome() == store::VaultFileHold::Failed) {
            return fail("cannot open " + vault + ": " + hold->error() + "; nothing restored");
        }
    }
    // The old file keeps its name until the copy takes its place (a hard link gives it the
    // second name), and its journal goes with it: opening the old file under its new name
    // finishes what a crash interrupted, and nothing can play that journal into the copy. Should
    // a step fail, the steps before it are undone, so the old vault is back as it was.
    const std::string aside = asideName(vault);
    bool linked = false;
    std::vector<std::pair<std::string, std::string>> moved; // renames done, in order
    const auto undo = [&](const std::string& message) {
        for (auto step = moved.rbegin(); step != moved.rend(); ++step) {
            ::rename(step->second.c_str(), step->first.c_str());
        }
        if (linked) {
            ::unlink(aside.c_str());
        }
        return fail(message + "; nothing restored");
    };
    const auto move = [&](const std::string& from, const std::string& to) {
        if (::rename(from.c_str(), to.c_str()) != 0) {
            return false;
        }
        moved.emplace_back(from, to);
        return true;
    };
    bool moveOld = false;
    if (pathExists(vault)) {
        linked = ::link(vault.c_str(), aside.c_str()) == 0;
        if (!linked) {
            if (errno != EPERM && errno != ENOTSUP && errno != EMLINK && errno != ENOSYS) {
                return undo("cannot keep the old vault as " + aside + ": " + systemMessage(errno));
            }
            moveOld = true; // a file system without hard links
        }
    }
    for (std::string_view suffix : kCompanionSuffixes) {
        const std::string companion = vault + std::string(suffix);
        if (pathExists(companion) && !move(companion, aside + std::string(suffix))) {
            return undo("cannot move " + companion + " aside: " + systemMessage(errno));
        }
    }
    if (moveOld && !move(vault, aside)) {
        return undo("cannot move the old vault aside: " + systemMessage(errno));
    }
    if (!moveInto(temporary, vault, true, error)) {
        return undo(error);
    }
    const bool keptAside = linked || !moved.empty();
    created.keep();
    hold.reset();
    result.counts = copied;
    result.oldVault = keptAside ? aside : std::string();
    return true;
}

} // namespace qv::vault
