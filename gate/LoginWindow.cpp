#include "gate/GateWindows.h"

#include "forms/ControlNames.h"
#include "store/Protection.h"
#include "store/Schema.h"

namespace qv::gate {

using app::ShowMessage;
using app::TextEquals;

LoginWindow::LoginWindow(forms::FormWindow& window) : WindowHandlers(window) {
    bindConfirm(this, window, forms::login::kPasswordBox);
}

void LoginWindow::creationFinished() {
    protected_ = store::protectedSaltOf(GateVaultPath()).has_value();
    if (!protected_) {
        openPasswordTable(window_);
    }
}

bool LoginWindow::openProtected() {
    const std::string path = GateVaultPath();
    auto& connection = window_.connection(forms::login::kConnection);
    auto& passwords = window_.recordSet(forms::login::kRecordSet);
    passwords.close();
    connection.disconnect();
    const std::optional<store::CipherSalt> salt = store::protectedSaltOf(path);
    if (!salt) {
        return false;
    }
    const store::SecretBytes typed = app::SecretText(window_.text(forms::login::kPasswordBox));
    store::VaultKey key;
    app::RunWhileWindowWaits(window_, [&] { key = store::deriveVaultKey(*salt, typed.bytes()); });
    if (!key.valid()) {
        app::ShowErrorMessage(QStringLiteral("not enough memory to derive the vault's key"));
        return false;
    }
    if (!connection.connectWithKey(path, key)) {
        // A wrong password says only that; anything else (a damaged file, a lock held too long)
        // shows the engine's message first, as an unreadable vault does.
        if (!connection.keyRefused()) {
            app::ShowErrorMessage(app::TextFromStore(connection.lastError()));
        }
        return false;
    }
    passwords.bindConnection(&connection);
    return passwords.openQuery(std::string("select * from ") + store::kMasterTable);
}

void LoginWindow::confirm() {
    // A protected vault that was made an ordinary one while this window waited is read as one.
    if (protected_ && !store::protectedSaltOf(GateVaultPath())) {
        protected_ = false;
        openPasswordTable(window_);
    }
    const bool opened = !protected_ || openProtected();
    std::string storedText;
    window_.recordSet(forms::login::kRecordSet).readField(store::kMasterColumn, storedText);
    QString stored = app::TextFromStore(storedText);
    // Compared as it would have been stored: half a surrogate pair is kept as U+FFFD.
    QString typed =
        app::TextFromStore(app::SecretText(window_.text(forms::login::kPasswordBox)).view());
    // An empty stored password means the vault could not be read: the gate stays shut. A
    // protected vault that opened has proved the password already; one whose password table
    // holds none (emptied behind the program's back) lets its owner in rather than lock them
    // out, and never shows the set-password window, which would store a second password.
    const bool accepted = protected_ ? opened && (stored.isEmpty() || TextEquals(stored, typed))
                                     : !stored.isEmpty() && TextEquals(stored, typed);
    // These copies are this handler's own; the record set and the entry keep theirs.
    store::wipe(storedText.data(), storedText.size());
    store::wipe(stored.data(), size_t(stored.size()) * sizeof(QChar));
    store::wipe(typed.data(), size_t(typed.size()) * sizeof(QChar));
    if (accepted) {
        ShowMessage(QStringLiteral("欢迎使用"), app::kStyleInformation);
        app::LoadWindow(app::WindowKind::AccountManager);
        app::RequestDestroy(app::WindowKind::Login);
        return;
    }
    ShowMessage(QStringLiteral("密码错误"), app::kStyleStop, QStringLiteral("重新输入"));
}

} // namespace qv::gate
