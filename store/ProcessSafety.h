// What both executables do first, before anything reads the vault.
#pragma once

namespace qv::store {

// Turns core dumps off for this process: its memory holds every record it read and the master
// password, and a core file would write them in clear beside the vault. Both the resource limit
// (soft and hard, so it cannot be raised again without privilege) and the dumpable flag are set;
// the flag also keeps other processes of the same user from reading this one's memory.
// Also makes sure standard input, output and error are open (on /dev/null, opened so that any
// write to it fails): a file the process opens later, the vault included, must never take the
// place of a closed one and receive what is written there.
void secureProcessStart();

} // namespace qv::store
