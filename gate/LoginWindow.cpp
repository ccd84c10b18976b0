#include "gate/GateWindows.h"

#include "forms/ControlNames.h"
#include "store/Schema.h"

namespace qv::gate {

using app::ShowMessage;
using app::TextEquals;

LoginWindow::LoginWindow(forms::FormWindow& window) : WindowHandlers(window) {
    bindConfirm(this, window, forms::login::kPasswordBox);
}

void LoginWindow::creationFinished() {
    openPasswordTable(window_);
}

void LoginWindow::confirm() {
    std::string storedText;
    window_.recordSet(forms::login::kRecordSet).readField(store::kMasterColumn, storedText);
    const QString stored = app::TextFromStore(storedText);
    // Compared as it would have been stored: half a surrogate pair is kept as U+FFFD.
    const QString typed =
        app::TextFromStore(app::StoreText(window_.text(forms::login::kPasswordBox)));
    // An empty stored password means the vault could not be read: the gate stays shut.
    if (!stored.isEmpty() && TextEquals(stored, typed)) {
        ShowMessage(QStringLiteral("欢迎使用"), app::kStyleInformation);
        app::LoadWindow(app::WindowKind::AccountManager);
        app::RequestDestroy(app::WindowKind::Login);
        return;
    }
    ShowMessage(QStringLiteral("密码错误"), app::kStyleStop, QStringLiteral("重新输入"));
}

} // namespace qv::gate
