// Two copies of one vault made one again: every account change made in either copy since they
// last agreed is kept, and both copies end up holding the same accounts.
#pragma once

#include "vault/Feedback.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv::vault {

// Put before the site name of the account that keeps the other copy's version of a conflict.
inline constexpr std::string_view kConflictMark = "冲突：";

// The state of the accounts when the copies last agreed (the base) is kept beside the vault
// under this name: a vault file itself, encrypted like the vault, readable by its owner only.
// Each sync that writes gives both copies and the base the vault's salt and a new random mark
// (the file header's user version); the base counts only for two copies with its salt and its
// mark, or with the mark noted beside it (".next") by a sync cut short after it replaced a copy.
inline constexpr std::string_view kSyncBaseSuffix = ".sync-base";

// What a sync changed in one copy's accounts.
struct SyncChanges {
    size_t added = 0;
    size_t changed = 0;
    size_t deleted = 0;
};

// The same account changed on both sides to different texts (or, on a first sync, the same number
// holding different accounts): the vault's texts stay in it, and the other copy's version of it
// is an account of its own in both copies, its site name marked with kConflictMark.
struct SyncConflict {
    long long number = 0;
    std::string site;                 // the account's site name afterwards (the vault's)
    std::vector<std::string> columns; // the columns whose texts differ
    long long otherVersion = 0;       // the account that holds the other copy's version
};

// An account the other copy added under a number the vault had given to an account of its own:
// it has a new number in both copies.
struct SyncRenumbered {
    long long otherNumber = 0; // its number in the other copy before the sync
    long long number = 0;      // its number in both copies afterwards
    std::string site;
};

struct SyncResult {
    enum class Base {
        Used,        // the copies were merged against the state of their last sync
        None,        // no base yet: nothing was deleted
        OtherCopies, // the base beside the vault is not of both copies (one of them was made
                     // anew, restored, or is older than the last sync): nothing was deleted
    };
    Base base = Base::None;
    // False when the copies were in step already and of one sync: no file was touched.
    bool replaced = false;
    SyncChanges vault; // what came into the vault from the other copy
    SyncChanges other; // what came into the other copy from the vault
    std::vector<SyncConflict> conflicts;
    std::vector<SyncRenumbered> renumbered;
    long long accounts = 0; // in each copy afterwards
};

// Where the base of the vault at path is kept.
std::string syncBasePath(const std::string& path);

// Merges the accounts of the vaults at path and other, three-way against their base, record by
// record (编号) and column by column, and replaces each copy that changes with a complete, checked
// new file in one step, the vault first; the base is written last, so it is never ahead of the
// copies. NULL and the empty text are the same text. Refuses, changing nothing, when the two are
// one file, either is not a vault or is damaged, either is open in the program or another
// operation, or their master passwords (the password tables) differ. False with a one-line error;
// should the second copy fail to be replaced after the first was, the error says so.
bool syncVaults(const std::string& path, const std::string& other, SyncResult& result,
                std::string& error, const Feedback& feedback = {});

} // namespace qv::vault
