// Asking whoever runs qvault for a password: on the terminal without echo, the prompt on stderr,
// or, when standard input is no terminal, its next line. Never from an argument or the
// environment. The password goes straight into locked memory.
#pragma once

#include "store/Secret.h"

#include <optional>
#include <string>

namespace qv::tool {

// The next password. False with error when there is none (the input ended) or it is too long.
bool readPassword(const std::string& prompt, store::SecretBytes& password, std::string& error);

// A new master password: on a terminal typed twice, the same both times. It must not be empty,
// and must be a text the program's login can be given (UTF-8, no control characters).
bool readNewPassword(const std::string& prompt, store::SecretBytes& password, std::string& error);

// Asks for the master password of the vault at path when a command needs it, and checks it.
// A protected vault opens only with it, so it is asked whenever the vault is protected, and the
// key it gives is left unlocked for the command. With showsPasswords, an ordinary vault's stored
// master password must be given too (a vault that has none yet asks nothing). A file that does
// not open is left to the command, which says what it is. Nothing to go on, or the exit code to
// stop with after one line on stderr.
std::optional<int> checkMasterPassword(const std::string& path, bool showsPasswords);

} // namespace qv::tool
