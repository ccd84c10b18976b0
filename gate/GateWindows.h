// The access gate: the start-up window that sets the master password once, and the login window
// that asks for it on every later start.
#pragma once

#include "app/Shell.h"

namespace qv::gate {

class SetPasswordWindow : public app::WindowHandlers {
    Q_OBJECT
public:
    explicit SetPasswordWindow(forms::FormWindow& window);
    void creationFinished() override;
    void confirm();
};

class LoginWindow : public app::WindowHandlers {
    Q_OBJECT
public:
    explicit LoginWindow(forms::FormWindow& window);
    void creationFinished() override;
    void confirm();
};

// Makes both gate windows loadable by kind.
void RegisterGateWindows();

// Shown when the chosen password could not be written to the vault.
inline const QString kPasswordNotSavedText =
    QStringLiteral("密码未能保存，请确认保险库文件 qv.mdb 存在且可以写入");

} // namespace qv::gate
