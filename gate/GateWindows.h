// The access gate: the start-up window that sets the master password once, and the login window
// that asks for it on every later start.
#pragma once

#include "app/Shell.h"
#include "forms/ControlNames.h"
#include "store/VaultFile.h"

#include <string>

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

private:
    // Opens the protected vault with the key the typed password gives, and the record set on
    // its password table. False, with nothing open, when the password does not open it.
    bool openProtected();
    // The vault is protected: it cannot be opened before its master password is typed.
    bool protected_ = false;
};

// The vault the gate windows open (app::VaultDirectory), as both of them name it.
std::string GateVaultPath();

// Both gate windows, at creation: connect to the vault (GateVaultPath) and open the record
// set on the password table. Nothing is tested: a failure leaves the record set closed.
void openPasswordTable(forms::FormWindow& window);

// Binds a gate window's confirm: the click of its OK button and Enter in the password entry, after
// which the key goes on to the entry as usual.
template <class Handlers>
void bindConfirm(Handlers* handlers, forms::FormWindow& window, forms::Control<QLineEdit> entry) {
    QObject::connect(window.control(forms::gates::kOkButton), &QPushButton::clicked, handlers,
                     &Handlers::confirm);
    window.setKeyPressedHandler(entry, [handlers](int keyCode, int) {
        if (keyCode == forms::kKeyEnter) {
            handlers->confirm();
        }
        return true;
    });
}

// Makes both gate windows loadable by kind.
void RegisterGateWindows();

// Shown when the chosen password could not be written to the vault.
inline const QString kPasswordNotSavedText = QStringLiteral("密码未能保存，请确认保险库文件 ") +
                                             QString::fromUtf8(store::kVaultFileName) +
                                             QStringLiteral(" 存在且可以写入");

} // namespace qv::gate
