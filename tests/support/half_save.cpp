// A save cut off by a crash, for tests/support/CrashedVault: rewrites every account's note inside
// one transaction, with a cache so small that changed pages reach the file before the commit,
// and dies there by SIGKILL. The vault is left with a hot journal beside it.
// Usage: half_save VAULT
#include "store/Keys.h"
#include "store/VaultRecordSet.h"

#include <sqlite3.h>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: half_save VAULT\n");
        return 2;
    }
    qv::store::VaultConnection vault;
    if (!vault.connect(argv[1], qv::store::kDatabasePassword)) {
        std::fprintf(stderr, "half_save: %s\n", vault.lastError().c_str());
        return 3;
    }
    if (sqlite3_exec(vault.handle(),
                     "PRAGMA cache_size = 1; BEGIN; UPDATE qvacct SET 备注 = 'half ' || "
                     "hex(randomblob(1500))",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "half_save: %s\n", sqlite3_errmsg(vault.handle()));
        return 3;
    }
    std::raise(SIGKILL);
    return 4;
}
