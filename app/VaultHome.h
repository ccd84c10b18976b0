// Where the program keeps its vault. A copy in a folder of its own (the portable layout, which
// scripts/run and the tests use) opens qv.mdb beside its executable and never creates it. An
// installed copy (built with QV_INSTALLED_LAYOUT, as the Debian package is) runs from a folder its
// user cannot write, so each user's vault lives in that user's data folder, and the first start
// makes an empty one there.
#pragma once

#include <QString>

namespace qv::app {

enum class Layout { Portable, Installed };

// $XDG_DATA_HOME/quorvel, or ~/.local/share/quorvel when XDG_DATA_HOME is unset, empty or not an
// absolute path (such a value is to be ignored). Empty when the user has no home folder at all.
QString InstalledVaultDirectory();

// Makes the folder, and any missing folder above it, readable by its owner only, narrows an
// existing folder of the user's own to that, and places an empty vault in it when no file of the
// vault's name is there. Anything already at that name is left exactly as it is. False with one
// line for the user otherwise.
bool PrepareVaultDirectory(const QString& directory, QString& error);

} // namespace qv::app
