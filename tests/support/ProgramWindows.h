// For tests that drive the real windows: the shell set up as start-up sets it, and every window
// kind registered with its real handlers.
#pragma once

#include "app/Shell.h"
#include "gate/GateWindows.h"
#include "manager/AccountManagerWindow.h"

namespace qv::test {

inline void startProgramShell() {
    app::InitShell();
    gate::RegisterGateWindows();
    manager::RegisterAccountManagerWindow();
}

} // namespace qv::test
