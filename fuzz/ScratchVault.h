// The vault a fuzz target runs on: made empty once, in a folder of its own under $TMPDIR (which
// run-fuzzers points at a folder it removes, whatever way the fuzzer ends), and removed with it.
#pragma once

#include "store/Keys.h"
#include "store/VaultConnection.h"
#include "store/VaultFile.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace qv::fuzz {

class ScratchVault {
public:
    // target names the folder, so that a left-over one says whose it was.
    explicit ScratchVault(const std::string& target) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / ("qv-fuzz-" + target + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::fprintf(stderr, "cannot make a folder for the vault: %s\n", pattern.c_str());
            std::abort();
        }
        dir_ = pattern;
        path_ = (dir_ / store::kVaultFileName).string();
        std::string error;
        if (!store::createVault(path_, store::kDatabasePassword, error)) {
            std::fprintf(stderr, "cannot make the vault: %s\n", error.c_str());
            std::abort();
        }
    }
    ~ScratchVault() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    ScratchVault(const ScratchVault&) = delete;
    ScratchVault& operator=(const ScratchVault&) = delete;

    // Opens connection on the vault. Durability is not what the targets are about; speed is.
    void connect(store::VaultConnection& connection) const {
        if (!connection.connect(path_, store::kDatabasePassword)) {
            std::fprintf(stderr, "cannot open the vault %s\n", path_.c_str());
            std::abort();
        }
        sqlite3_exec(connection.handle(), "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    }

private:
    std::filesystem::path dir_;
    std::string path_;
};

} // namespace qv::fuzz
