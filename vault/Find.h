// Looking accounts up by site name, with exactly the account manager's search.
#pragma once

#include "vault/Feedback.h"

#include <string>
#include <vector>

namespace qv::vault {

// One account found, its fields as the engine gives them as text (NULL as the empty text).
struct FoundAccount {
    std::string number;
    std::string site;
    std::string account;
    std::string address;
    std::string password; // only when asked for
};

struct FindOptions {
    bool withPasswords = false;
};

// The accounts of the vault at path whose site name contains text, found exactly as the account
// manager's search finds them (the engine's LIKE: ASCII letters match either case, and % and _
// are wildcards), in the window's order. Finding nothing is not an error. False with a one-line
// error.
bool findAccounts(const std::string& path, const std::string& text, const FindOptions& options,
                  std::vector<FoundAccount>& found, std::string& error,
                  const Feedback& feedback = {});

} // namespace qv::vault
