// quorvel's command line. It is read before the toolkit starts, so --help and --version work
// without a display, and a mistyped option never opens a window.
#pragma once

#include "app/VaultHome.h"

#include <optional>

namespace qv::app {

// The program's version, as the build names it.
const char* Version();

// Handles --help (-h) and --version, and refuses anything unknown with one line on stderr. The
// toolkit's own options (-platform NAME, -style NAME, -session ID, ...) are left for it. Returns
// the exit code when the process is to end now (0 after help or version, 2 for bad usage), and
// nothing when the program is to start.
std::optional<int> HandleCommandLine(int argc, char** argv, Layout layout);

} // namespace qv::app
