// A small program that runs one scenario of the shell in a process of its own, so that tests can
// check exit codes and what ended the process. Boxes are printed instead of shown.
#include "app/Shell.h"
#include "forms/FormDefinition.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <cstdio>
#include <cstring>

using namespace qv;

namespace {

class QuietWindow : public app::WindowHandlers {
public:
    using WindowHandlers::WindowHandlers;
    void creationFinished() override {}
};

void printBoxes() {
    app::SetMessageBoxHook([](const app::MessageBoxRequest& request) {
        std::printf("[%s|%d|%d]%s", request.title.toUtf8().constData(), request.style,
                    request.disablesWindows ? 1 : 0, request.text.toUtf8().constData());
        std::fflush(stdout);
        return app::kIdOk;
    });
}

void pressEscIn(app::WindowKind kind) {
    QTimer::singleShot(0, [kind] {
        if (auto* window = app::LoadedWindow(kind)) {
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(window, &esc);
        }
    });
}

} // namespace

int main(int argc, char** argv) {
    const char* scenario = argc > 1 ? argv[1] : "";
    printBoxes();
    if (std::strcmp(scenario, "startup-without-windows") == 0) {
        // Nothing registered: the start-up window cannot be loaded.
        return app::RunApplication(argc, argv);
    }
    if (std::strcmp(scenario, "installed-startup-without-windows") == 0) {
        // The installed layout prepares its vault first, then fails as above.
        return app::RunApplication(argc, argv, app::Layout::Installed);
    }
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const auto quiet = [](forms::FormWindow& w) { return new QuietWindow(w); };
    app::RegisterWindowKind(app::WindowKind::SetPassword, forms::kSetPasswordForm, quiet);
    app::RegisterWindowKind(app::WindowKind::Login, forms::kLoginForm, quiet);
    if (std::strcmp(scenario, "runtime-error") == 0) {
        app::RaiseRuntimeError(std::atoi(argv[2]), QString::fromUtf8(argv[3]));
    }
    if (std::strcmp(scenario, "esc-last-window") == 0) {
        app::LoadWindow(app::WindowKind::Login);
        pressEscIn(app::WindowKind::Login);
        return app::EnterEventLoop();
    }
    if (std::strcmp(scenario, "esc-first-of-two") == 0) {
        // The process must outlive the first window while the second is loaded; the second
        // window's Esc then ends it.
        app::LoadWindow(app::WindowKind::SetPassword);
        app::LoadWindow(app::WindowKind::Login);
        pressEscIn(app::WindowKind::SetPassword);
        QTimer::singleShot(50, [] {
            std::printf("alive:%d", app::LoadedWindow(app::WindowKind::Login) ? 1 : 0);
            std::fflush(stdout);
        });
        QTimer::singleShot(100, [] { pressEscIn(app::WindowKind::Login); });
        return app::EnterEventLoop();
    }
    if (std::strcmp(scenario, "all-gone-before-loop") == 0) {
        // Destroyed before the event loop was entered: the loop ends the process at once.
        app::LoadWindow(app::WindowKind::Login);
        app::RequestDestroy(app::WindowKind::Login);
        QCoreApplication::processEvents();
        return app::EnterEventLoop() + 7;
    }
    return 3;
}
