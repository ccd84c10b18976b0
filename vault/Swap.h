// A new vault file put in the place of the old one, for every operation that replaces a whole
// vault (restore, and any rewrite of a vault into a new file). At every instant, a kill or a
// power loss at any system call included, the vault's name leads to a whole vault: the old one
// or the new one, never a file whose journal is elsewhere, and the old vault kept under a second
// name is whole on its own too.
#pragma once

#include "store/FileLocks.h"
#include "vault/Feedback.h"

#include <optional>
#include <string>

namespace qv::vault {

// Use: write and check the new file beside the vault (createFileBeside), then prepare, then
// replaceWith. While the swap holds the file no connection opens it, this process's own included,
// so an operation that rewrites the vault reads it before prepare, with its connection closed by
// then (an open one counts as a use and prepare refuses), and must see to it that what it read
// is still what the vault holds.
class VaultSwap {
public:
    // The vault at path; a symbolic link is followed, so the file behind it is replaced and the
    // link stays.
    explicit VaultSwap(const std::string& path);
    VaultSwap(const VaultSwap&) = delete;
    VaultSwap& operator=(const VaultSwap&) = delete;

    // The vault file that is replaced (the link's target for a link).
    const std::string& path() const { return path_; }
    // True when a vault file was there when prepare ran.
    bool replacesAFile() const { return exists_; }

    // Readies the vault for the swap, changing nothing the engine would not change on its next
    // open. A journal a crash left beside the vault is played back into it first (the vault is
    // opened and read, which makes the engine roll the cut-off change back), so the old file is
    // whole on its own and no journal can ever meet the new file. Then the file is held: no
    // connection opens it until this object goes. False with one line when the vault is open in
    // the program or another command, or when a file the engine would read as part of the vault
    // stays beside it (a journal the engine could not play back, say in a read-only folder). A
    // journal the engine ignores (nothing in it to play back and no writer at the vault, as a
    // power loss during a save can leave one) is no obstacle: it is removed.
    bool prepare(std::string& error, const Feedback& feedback = {});

    // After prepare: gives the complete, checked file at replacement the vault's name in one
    // step and makes that durable. With keepOldAs, the old vault first gets that name as well (a
    // hard link, so the vault's name never lacks a file; on a file system without hard links the
    // old file is renamed, and for that moment the vault's name leads to nothing rather than to
    // anything partial). Where no vault was there, an existing file at the vault's name is never
    // replaced. False with one line; the vault is then as it was, unless replaced() says that
    // the new file took its name and only making that durable failed.
    bool replaceWith(const std::string& replacement, const std::string& keepOldAs,
                     std::string& error);
    // The new file has the vault's name, whether or not that is on the disk yet.
    bool replaced() const { return replaced_; }

private:
    std::string path_;
    bool exists_ = false;
    bool replaced_ = false;
    std::optional<store::VaultFileHold> hold_;
};

// The one line for a vault that the program or another command has open.
std::string vaultInUse(const std::string& path);

} // namespace qv::vault
