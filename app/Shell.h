// The application shell: start-up, the registry of loaded windows, their loading and queued
// destruction, message boxes and run-time errors.
#pragma once

#include "app/Texts.h"
#include "forms/FormWindow.h"
#include "store/VaultFile.h"

#include <QObject>
#include <QString>
#include <functional>

namespace qv::app {

enum class WindowKind { SetPassword, Login, AccountManager };

// The handlers of one loaded window. They live as a child of the window, so they go with it.
class WindowHandlers : public QObject {
    Q_OBJECT
public:
    explicit WindowHandlers(forms::FormWindow& window) : QObject(&window), window_(window) {}
    // The window and all its controls exist, hidden; the window is shown after this returns.
    virtual void creationFinished() = 0;

protected:
    forms::FormWindow& window_;
};

// Creates a window kind's handlers and binds them to the controls' events.
using HandlerFactory = std::function<WindowHandlers*(forms::FormWindow&)>;
void RegisterWindowKind(WindowKind kind, const forms::FormDefinition& form, HandlerFactory factory);

// Builds the window from its form, runs its creation handler with the window hidden, then shows
// and activates it. False when the kind is unknown or already loaded.
bool LoadWindow(WindowKind kind);
// Queues the window's destruction; it is carried out the next time an event loop runs.
void RequestDestroy(WindowKind kind);
// The loaded window of a kind, or nullptr.
forms::FormWindow* LoadedWindow(WindowKind kind);

// Windows message-box styles used by the program.
inline constexpr int kStyleNoIcon = 0;
inline constexpr int kStyleStop = 16;
inline constexpr int kStyleInformation = 64;
inline constexpr int kStyleSystemModal = 4096;
inline constexpr int kIdOk = 1;

// Shows a box owned by no window and waits for it. Unless the style asks for system-modal, every
// window of the program is disabled while it is up.
int ShowMessage(const QString& text, int style = kStyleNoIcon,
                const QString& title = QStringLiteral("信息："));

// Shows the run-time error box and ends the process at once with exit code -1.
[[noreturn]] void RaiseRuntimeError(int code, const QString& message);
QString ComposeRuntimeErrorText(int code, const QString& message);

// Every box the program shows passes through here; a hook lets tests record and answer them.
struct MessageBoxRequest {
    QString text;
    QString title;
    int style = 0;
    bool disablesWindows = true;
};
using MessageBoxHook = std::function<int(const MessageBoxRequest&)>;
void SetMessageBoxHook(MessageBoxHook hook); // an empty hook restores real boxes

// The vault's file name with the separator that joins it to a directory.
inline const QString kVaultFileTail = u'/' + QString::fromUtf8(store::kVaultFileName);

QString ExecutableDirectory();
QString WorkingDirectory();
// Records the executable's path (start-up does this; tests may point it elsewhere).
void SetExecutablePath(const QString& path);

// Links the store's error reports to message boxes and checks that the engine encrypts.
void InitShell();

// Start-up through the end of the event loop; returns the process's exit code.
int RunApplication(int& argc, char** argv);
// Enters the event loop (as start-up does) and returns when the last window is gone.
int EnterEventLoop();

} // namespace qv::app
