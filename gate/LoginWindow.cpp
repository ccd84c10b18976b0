#include "gate/GateWindows.h"

#include "store/VaultFile.h"

#include <QPushButton>

namespace qv::gate {

using app::ShowMessage;
using app::TextEquals;

LoginWindow::LoginWindow(forms::FormWindow& window) : WindowHandlers(window) {
    connect(window.button(u"按钮1"), &QPushButton::clicked, this, &LoginWindow::confirm);
    window.setKeyPressedHandler(u"编辑框1", [this](int keyCode, int) {
        if (keyCode == forms::kKeyEnter) {
            confirm();
        }
        return true;
    });
}

void LoginWindow::creationFinished() {
    const QString path = app::ConcatTexts({app::ExecutableDirectory(), app::kVaultFileTail});
    auto& connection = window_.connection(u"数据库连接1");
    auto& passwords = window_.recordSet(u"记录集1");
    connection.connect(path.toStdString(), store::kDatabasePassword);
    passwords.bindConnection(&connection);
    passwords.openQuery("select * from 密码");
}

void LoginWindow::confirm() {
    std::string storedText;
    window_.recordSet(u"记录集1").readField(std::string("密码1"), storedText);
    const QString stored = QString::fromStdString(storedText);
    const QString typed = window_.text(u"编辑框1");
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
