// Quorvel: a password vault with three fixed windows over one encrypted file.
#include "app/Shell.h"
#include "gate/GateWindows.h"
#include "manager/AccountManagerWindow.h"
#include "store/ProcessSafety.h"

int main(int argc, char** argv) {
    qv::store::secureProcessStart();
    qv::gate::RegisterGateWindows();
    qv::manager::RegisterAccountManagerWindow();
    return qv::app::RunApplication(argc, argv);
}
