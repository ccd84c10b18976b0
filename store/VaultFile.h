// The vault file itself: its name, how its commits last, and the creation of an empty vault
// (the vault tool and the installed program's first start).
#pragma once

#include <functional>
#include <string>
#include <string_view>

struct sqlite3;

namespace qv::store {

inline constexpr const char* kVaultFileName = "qv.mdb";

// Makes every commit on the handle last through a power loss, the directory entry of the
// removed journal included. Reads the schema, so only once the key is known to fit.
bool applyDurability(sqlite3* db);

// Creates a new vault with both tables and no rows. Refuses to overwrite an existing file.
// On failure returns false and sets error to one line for the user.
bool createVault(const std::string& path, const std::string& password, std::string& error);
// The same with the keying and the master password left to the caller: keyFile keys the new
// file's handle, and a master that is not empty becomes the one row of 密码.
bool createVaultKeyedBy(const std::string& path, const std::function<bool(sqlite3*)>& keyFile,
                        std::string_view master, std::string& error);

} // namespace qv::store
