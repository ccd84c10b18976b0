// qvault sync: two copies of one vault made one again, every change of both kept.
#include "store/Protection.h"
#include "tools/Commands.h"
#include "tools/Prompt.h"
#include "vault/Protection.h"
#include "vault/Sync.h"

namespace qv::tool {

// Command table entry: name, synopsis, summary and long help, then the two positional names and an
// empty option list, so sync takes exactly VAULT and OTHER and no options.
const Usage kSyncUsage{
    "sync",
    "VAULT OTHER",
    "make two copies of a vault (two machines, a sync program's conflict copy) one again",
    "Brings the accounts of VAULT and OTHER together, against the state they held when\n"
    "they were last synced (kept beside VAULT as VAULT.sync-base): a change made on one\n"
    "side is taken, changes to different fields of one account on both sides are both\n"
    "kept, an account deleted on one side and unchanged on the other is deleted. When\n"
    "both sides changed the same field differently, VAULT's text stays and OTHER's\n"
    "version becomes an account of its own, its site name marked \"冲突：\". Accounts both\n"
    "sides added under one number are both kept. The first sync of two copies deletes\n"
    "nothing. Each copy is replaced in one step by a checked new file; a report says\n"
    "what came from where. Refuses while Quorvel or another qvault command has either\n"
    "open, and when their master passwords differ. Two protected copies are opened with\n"
    "their master password, asked once.\n",
    {"VAULT", "OTHER"},
    {},
};

// Unlocks both copies first when both are protected, hands them to vault::syncVaults, and turns
// the filled SyncResult into one report written to standard output in a single call.
int runSync(const Parsed& parsed, CommandVault&) {
    const std::string& path = parsed.positionals[0];
    const std::string& other = parsed.positionals[1];
    std::string error;
    // Protected copies open only with their master password, which both must share: it is asked
    // once, and opens both.
    if (vault::isProtectedVault(path) && vault::isProtectedVault(other)) {
        store::SecretBytes password;
        if (!readPassword("Master password for " + path + ": ", password, error) ||
            !vault::unlockVault(path, password, error)) {
            return fail(error);
        }
        // A copy with the vault's salt opens with the key just derived.
        if (store::protectedSaltOf(other) != store::protectedSaltOf(path) &&
            !vault::unlockVault(other, password, error)) {
            return fail(error.ends_with(": wrong master password")
                            ? path + " and " + other +
                                  " have different master passwords; give them the same one "
                                  "first (qvault passwd), then sync"
                            : error);
        }
    }
    vault::SyncResult result;
    if (!vault::syncVaults(path, other, result, error, printedWarnings())) {
        return fail(error);
    }
    // Formats one direction's tallies: 3 added, 1 changed and 0 deleted give "added 3, changed 1,
    // deleted 0".
    const auto counts = [](const vault::SyncChanges& changes) {
        return "added " + std::to_string(changes.added) + ", changed " +
               std::to_string(changes.changed) + ", deleted " + std::to_string(changes.deleted);
    };
    // Both paths are escaped once for messages and reused on every report line.
    const std::string vaultName = escapeForMessage(path);
    const std::string otherName = escapeForMessage(other);
    std::string report = "into " + vaultName + " from " + otherName + ": " + counts(result.vault) +
                         "\n" + "into " + otherName + " from " + vaultName + ": " +
                         counts(result.other) + "\n";
    // One line per conflict, its columns joined with ", "; for account 12 with columns a and b
    // whose OTHER version became account 40, the line ends "a, b changed on both sides: …'s texts
    // stay in 12; …'s version is account 40", or says "differ" instead when no sync base was used.
    for (const vault::SyncConflict& conflict : result.conflicts) {
        std::string columns;
        for (const std::string& column : conflict.columns) {
            columns += (columns.empty() ? "" : ", ") + escapeForLine(column);
        }
        report +=
            "conflict: account " + std::to_string(conflict.number) + " (" +
            escapeForLine(conflict.site) + "), " + columns +
            (result.base == vault::SyncResult::Base::Used ? " changed on both sides" : " differ") +
            ": " + vaultName + "'s texts stay in " + std::to_string(conflict.number) + "; " +
            otherName + "'s version is account " + std::to_string(conflict.otherVersion) + "\n";
    }
    // Every conflict is named; of the renumbered accounts the first few, then how many more.
    constexpr size_t kRenumberedShown = 10;
    // With 13 renumbered accounts the loop writes 10 lines and the check below adds "renumbered: 3
    // more accounts added in" OTHER.
    for (size_t i = 0; i < result.renumbered.size() && i < kRenumberedShown; ++i) {
        const vault::SyncRenumbered& moved = result.renumbered[i];
        report += "renumbered: account " + std::to_string(moved.otherNumber) + " (" +
                  escapeForLine(moved.site) + ") added in " + otherName + " is account " +
                  std::to_string(moved.number) + "\n";
    }
    if (result.renumbered.size() > kRenumberedShown) {
        report += "renumbered: " + std::to_string(result.renumbered.size() - kRenumberedShown) +
                  " more accounts added in " + otherName + "\n";
    }
    // Without a usable base nothing is deleted and the note says why: None means these copies were
    // never synced, any other value means the base beside VAULT does not belong to both.
    if (result.base != vault::SyncResult::Base::Used) {
        report += result.base == vault::SyncResult::Base::None
                      ? "first sync of these copies: nothing was deleted\n"
                      : "the sync base beside " + vaultName +
                            " is not of both copies (one was made anew, restored, or is older "
                            "than the last sync): nothing was deleted\n";
    }
    // When replaced is false the copies already matched, and the count line says so.
    report += "accounts: " + std::to_string(result.accounts) + " in both copies" +
              (result.replaced ? "" : ", already in step") + "\n";
    // A failed write to standard output turns the result into a failure, not success.
    return writeStdout(report) ? kSuccess : fail("cannot write the output");
}

} // namespace qv::tool
