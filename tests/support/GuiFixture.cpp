/*
 * Test helpers for the GUI: a recorder that captures each message box instead of showing it, a
 * program directory holding a fresh vault, and helpers that drain pending events and destroy every
 * loaded window.
 */
#include "tests/support/GuiFixture.h"

#include "tests/support/VaultFixture.h"

#include <QCoreApplication>
#include <QEvent>

namespace qv::test {

MessageRecorder::MessageRecorder() {
    // Each box is stored before whileShown runs, then answered OK, so a test never waits on a
    // user.
    app::SetMessageBoxHook([this](const app::MessageBoxRequest& request) {
        shown_.append(request);
        if (whileShown) {
            whileShown(request);
        }
        return app::kIdOk;
    });
}

MessageRecorder::~MessageRecorder() {
    // Clearing the hook drops the callback that captured this recorder.
    app::SetMessageBoxHook({});
}

QStringList MessageRecorder::texts() const {
    QStringList result;
    for (const auto& request : shown_) {
        result.append(request.text);
    }
    return result;
}

ProgramDir::ProgramDir() : vault_(makeVault(dir_.path().toStdString())) {}

void ProgramDir::enter() const {
    app::SetExecutablePath(dir_.path() + QStringLiteral("/quorvel"));
}

void turnEventLoop() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        // processEvents alone does not carry out deleteLater deletions, so they are sent here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void destroyAllWindows() {
    for (auto kind :
         {app::WindowKind::SetPassword, app::WindowKind::Login, app::WindowKind::AccountManager}) {
        app::RequestDestroy(kind);
    }
    turnEventLoop();
}

} // namespace qv::test
