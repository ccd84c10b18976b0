#include "vault/Restore.h"

#include "store/FileLocks.h"
#include "vault/Files.h"
#include "vault/Swap.h"
#include "vault/VaultAccess.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>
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
    // Every refusal below is one line for the caller.
    const auto fail = [&](const std::string& message) {
        error = message;
        return false;
    };
    namespace fs = std::filesystem;
    std::error_code status;
    if (fs::equivalent(backup, path, status)) {
        return fail(backup + " is " + path + " itself; nothing to restore");
    }
    const fs::file_type type = fs::status(path, status).type();
    if (type != fs::file_type::not_found && type != fs::file_type::regular) {
        return fail(path + " is not a regular file; refusing to replace it");
    }
    VaultSwap swap(path);
    const std::string& vault = swap.path();
    if (type == fs::file_type::regular &&
        store::VaultFileHold(vault).outcome() == store::VaultFileHold::InUse) {
        return fail(vaultInUse(vault));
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
    if (!checkVault(temporary, copied, error)) {
        return fail("the copy fails its check (" + error + "); nothing restored");
    }

    // The old vault is settled (a journal a crash left is played back into it) and held, then
    // keeps a second name while the copy takes its own.
    if (!swap.prepare(error, feedback)) {
        return fail(error + "; nothing restored");
    }
    const std::string aside = swap.replacesAFile() ? asideName(vault) : std::string();
    if (!swap.replaceWith(temporary, aside, error)) {
        return fail(swap.replaced() ? error : error + "; nothing restored");
    }
    created.keep();
    result.counts = copied;
    result.oldVault = aside;
    return true;
}

} // namespace qv::vault
