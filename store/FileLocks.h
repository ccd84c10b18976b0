// The locks a vault file carries beside the engine's own: a program's use of the file, and
// qvault restore's hold on it while it replaces the file.
#pragma once

#include "store/Keys.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::store {

// A process's use of one vault file, shared by all of its connections to that file. While it
// lives, the file carries a shared lock on kInUseByte, held on a descriptor of its own, so that
// qvault restore can tell that a program has the vault open and never replaces it under its feet.
// The lock byte lies far beyond any vault's size and away from the engine's own lock bytes (at
// 1 GiB), and is an open-file-description lock, so it never meets the engine's locking. Because
// closing any descriptor of a file drops the engine's locks of this process on it, the descriptor
// is closed only when the last connection of this process to that file is gone.
class VaultFileUse {
public:
    static constexpr long long kInUseByte = 1LL << 40;

    // The use of the file at path: this process's existing one when it already has that file
    // open, else a new one. nullptr with error set when the file must not be opened at all: it
    // is not a regular file (the engine's open would wait for ever on a FIFO, or read a device),
    // or qvault restore is replacing it right now (waited for up to two seconds). nullptr
    // without error when nothing there can be marked (no file, a directory, no access): the
    // engine then reports the file as it always does.
    static std::shared_ptr<VaultFileUse> acquire(const std::string& path, std::string& error);
    ~VaultFileUse();
    VaultFileUse(const VaultFileUse&) = delete;
    VaultFileUse& operator=(const VaultFileUse&) = delete;

    // The key is built into the program, so a vault others can read is a vault others can open.
    // When this process's user owns the file, it holds something (an empty file is no one's
    // vault yet), and its group or others have any permission on it, those permissions are taken
    // away. True when the mode was changed.
    bool restrictToOwner();

    // True when the name path still leads to this very file.
    bool isAt(const std::string& path) const;
    // The file's salt, read through the descriptor this use keeps open. Opening and closing the
    // file anew would drop every lock this process's connections hold on it (a close releases
    // all of a process's locks on the file), so a connection opened while another reads must
    // be keyed with this.
    std::optional<CipherSalt> salt() const;

private:
    struct Id {
        unsigned long long device;
        unsigned long long inode;
        auto operator<=>(const Id&) const = default;
    };
    explicit VaultFileUse(Id id) : id_(id) {}
    Id id_;
    std::vector<int> descriptors_;
};

// qvault restore's hold on a vault file while it replaces it: kInUseByte taken exclusively, which
// no process can have while any of its connections has the file open, and which keeps new
// connections out until it is released (when the hold is destroyed).
class VaultFileHold {
public:
    enum Outcome { Held, InUse, Failed };
    explicit VaultFileHold(const std::string& path);
    ~VaultFileHold();
    VaultFileHold(const VaultFileHold&) = delete;
    VaultFileHold& operator=(const VaultFileHold&) = delete;

    Outcome outcome() const { return outcome_; }
    // Why the hold failed (Failed only).
    const std::string& error() const { return error_; }

private:
    int descriptor_ = -1;
    Outcome outcome_ = Failed;
    std::string error_;
};

} // namespace qv::store
