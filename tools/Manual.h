// qvault's manual page and its bash completion, written from the command table when the program
// is built, so that they name every command and option exactly as --help does.
#pragma once

#include <string>
#include <string_view>

namespace qv::tool {

// The manual page, qvault(1), in the man macros.
std::string manualPage(std::string_view version);

// A bash completion script for qvault: commands, each command's options, the values of the
// options that have a fixed set, and file names elsewhere. It uses bash alone (no helpers of the
// bash-completion package), so sourcing it is enough.
std::string bashCompletion();

} // namespace qv::tool
