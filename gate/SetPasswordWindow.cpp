#include "gate/GateWindows.h"

#include "forms/ControlNames.h"
#include "store/Keys.h"
#include "store/Protection.h"
#include "store/Schema.h"
#include "store/Statements.h"

namespace qv::gate {

using app::ShowMessage;
using app::TextEquals;

SetPasswordWindow::SetPasswordWindow(forms::FormWindow& window) : WindowHandlers(window) {
    bindConfirm(this, window, forms::setpassword::kRepeatBox);
}

std::string GateVaultPath() {
    return app::StoreText(app::ConcatTexts({app::VaultDirectory(), app::kVaultFileTail}));
}

void openPasswordTable(forms::FormWindow& window) {
    auto& connection = window.connection(forms::gates::kConnection);
    auto& passwords = window.recordSet(forms::gates::kRecordSet);
    connection.connect(GateVaultPath(), store::kDatabasePassword);
    passwords.bindConnection(&connection);
    passwords.openQuery(store::selectAllStatement(store::kMasterTable));
}

void SetPasswordWindow::creationFinished() {
    // A protected vault has its master password by its nature, and nothing in it can be read
    // before that password is typed: the login takes over at once, with nothing opened here.
    if (store::protectedSaltOf(GateVaultPath())) {
        app::LoadWindow(app::WindowKind::Login);
        app::RequestDestroy(app::WindowKind::SetPassword);
        return;
    }
    openPasswordTable(window_);
    const store::VaultRecordSet& passwords = window_.recordSet(forms::setpassword::kRecordSet);
    // A new master password is asked for only when the password table was read and holds none.
    // A vault that could not be read (missing, foreign, damaged, or locked by another program
    // for longer than the store waits) has had the store's box; the window then goes, and with
    // it the program, rather than offer a password for a vault that may well have one.
    if (!passwords.isOpen()) {
        app::RequestDestroy(app::WindowKind::SetPassword);
        return;
    }
    std::string stored;
    passwords.readField(store::kMasterColumn, stored);
    if (!TextEquals(app::TextFromStore(stored), QString())) {
        app::LoadWindow(app::WindowKind::Login);
        app::RequestDestroy(app::WindowKind::SetPassword);
    }
}

void SetPasswordWindow::confirm() {
    const QString a = window_.text(forms::setpassword::kPasswordBox);
    const QString b = window_.text(forms::setpassword::kRepeatBox);
    if (!TextEquals(a, b)) {
        ShowMessage(QStringLiteral("两次密码不一样"), app::kStyleStop, QStringLiteral("重新输入"));
        return;
    }
    if (a.isEmpty()) {
        ShowMessage(QStringLiteral("请输入密码"));
        return;
    }
    auto& passwords = window_.recordSet(forms::setpassword::kRecordSet);
    // The login reads the first row. When that row is there but holds no password, a new row
    // after it would never be read: the password goes into the first row instead.
    const bool begun = passwords.recordCount() > 0 || passwords.addNew();
    const bool written = passwords.writeField(store::kMasterColumn, app::StoreText(a));
    const bool stored = passwords.update() && begun && written;
    // Announcing success when nothing was stored would strand the user at a login that can
    // never succeed: say so and keep the window and its entries instead.
    if (!stored) {
        ShowMessage(kPasswordNotSavedText, app::kStyleStop, QStringLiteral("错误"));
        return;
    }
    passwords.close();
    window_.connection(forms::setpassword::kConnection).disconnect();
    ShowMessage(QStringLiteral("成功设置密码"), app::kStyleInformation,
                QStringLiteral("设置成功，请牢记"));
    app::LoadWindow(app::WindowKind::Login);
    app::RequestDestroy(app::WindowKind::SetPassword);
}

void RegisterGateWindows() {
    app::RegisterWindowKind(app::WindowKind::SetPassword, forms::kSetPasswordForm,
                            [](forms::FormWindow& w) { return new SetPasswordWindow(w); });
    app::RegisterWindowKind(app::WindowKind::Login, forms::kLoginForm,
                            [](forms::FormWindow& w) { return new LoginWindow(w); });
}

} // namespace qv::gate
