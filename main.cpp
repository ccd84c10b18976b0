// Quorvel: a password vault with three fixed windows over one encrypted file.
#include "app/CommandLine.h"
#include "app/Shell.h"
#include "gate/GateWindows.h"
#include "manager/AccountManagerWindow.h"
#include "store/ProcessSafety.h"

namespace {

// Decided when the program is built: the package installs a copy whose vault lives in each
// user's data folder; every other build keeps it beside the executable.
#ifdef QV_INSTALLED_LAYOUT
constexpr qv::app::Layout kLayout = qv::app::Layout::Installed;
#else
constexpr qv::app::Layout kLayout = qv::app::Layout::Portable;
#endif

} // namespace

int main(int argc, char** argv) {
    qv::store::secureProcessStart();
    if (const std::optional<int> exitCode = qv::app::HandleCommandLine(argc, argv, kLayout)) {
        return *exitCode;
    }
    qv::gate::RegisterGateWindows();
    qv::manager::RegisterAccountManagerWindow();
    return qv::app::RunApplication(argc, argv, kLayout);
}
