// A vault's master password: checking it, keying the file with it or no longer, changing it.
#pragma once

#include "store/Secret.h"
#include "vault/Check.h"
#include "vault/Feedback.h"

#include <string>

namespace qv::vault {

// Whether the file at path is a protected vault (keyed by its master password), told from its
// first bytes without any key.
bool isProtectedVault(const std::string& path);

// Opens the protected vault at path with the key password gives, once, and leaves that key
// unlocked for every later opening of it in this process. False with error: "PATH: wrong master
// password", or what keeps the file from opening.
bool unlockVault(const std::string& path, const store::SecretBytes& password, std::string& error,
                 const Feedback& feedback = {});

// The master password the vault at path stores (密码1 of the first row of 密码), empty when it
// holds none. False with error when the vault does not open.
bool storedMasterPassword(const std::string& path, store::SecretBytes& master, std::string& error,
                          const Feedback& feedback = {});

// What the next three have in common. The vault is replaced in one step by a complete copy
// written beside it under a temporary name (its master password in 密码 as it now is) and
// checked whole with its new key; a power loss or a kill at any moment leaves the vault opening
// with exactly its old key or exactly its new one. They refuse while Quorvel or another command
// has the vault open, and when a journal lies beside it (a change cut off by a crash, which the
// next opening finishes). result gets the counts of the vault as written.

// Makes the ordinary vault at path a protected one, keyed by its master password, which the
// caller has checked against the vault's.
bool protectVault(const std::string& path, const store::SecretBytes& password, VaultCounts& result,
                  std::string& error, const Feedback& feedback = {});
// Makes the protected vault at path, unlocked already, an ordinary one keyed with the database
// password again.
bool unprotectVault(const std::string& path, VaultCounts& result, std::string& error,
                    const Feedback& feedback = {});
// Gives the vault at path (a protected one unlocked already) a new master password: a protected
// vault is keyed anew with a fresh salt; an ordinary one has 密码1 rewritten, in one transaction
// in the file itself.
bool changeMasterPassword(const std::string& path, const store::SecretBytes& password,
                          VaultCounts& result, std::string& error, const Feedback& feedback = {});

} // namespace qv::vault
