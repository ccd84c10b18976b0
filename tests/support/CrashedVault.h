// Vaults as a crash leaves them, made for real: a save cut off by a killed process with its hot
// journal beside the vault, and the damaged vault that losing that journal makes. Failures throw
// std::runtime_error.
#pragma once

#include <string>

namespace qv::test {

// Adds accounts numbered from 1: site "site N", account "user N", password "password N", note
// "note N", in one transaction.
void addNumberedAccounts(const std::string& vault, int count);

// Rewrites every account's note in one transaction in a process of its own, which is killed
// once changed pages have reached the file and before the commit: the vault is left with a hot
// journal beside it, which the engine plays back on the next open. Throws unless the process was
// killed and left a journal.
void leaveHotJournal(const std::string& vault);

// A vault in dir (named qv.mdb) with `accounts` numbered accounts, whose hot journal was removed
// before it was played back: every page still authenticates, but the account table's b-tree is
// broken (the engine's integrity check finds rows out of order) and a plain read of the table
// returns only some of its rows, without an error. Throws unless the integrity check fails.
std::string makeDamagedVault(const std::string& dir, int accounts = 3000);

// Leaves the vault as a crash in the middle of change (statements, run in one transaction) leaves
// it once the journal that would undo the change is lost (deleted, or left behind when the file
// was copied or moved): the pages the engine had written into the file before the commit are
// there, the rest are not. Every page is whole and passes the cipher's check; the tree they make
// is broken, and a read of it can yield part of the rows without an error. The damage of
// makeDamagedVault, made in this process: at any size, for any change, in milliseconds.
void loseJournalMidChange(const std::string& path, const std::string& change);

} // namespace qv::test
