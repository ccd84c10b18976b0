// The application shell: start-up, the registry of loaded windows, their loading and queued
// destruction, message boxes and run-time errors.
#pragma once

#include "app/Texts.h"
#include "app/VaultHome.h"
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
// The box that tells why the vault could not be read or changed: the reason under the title
// 错误, without an icon.
void ShowErrorMessage(const QString& text);

// Runs work on a thread of its own and waits for it in a local event loop, so that the window
// keeps drawing itself, with a busy cursor; meanwhile the window takes no input and cannot be
// closed. Everything else in the program runs on the user-interface thread; this is kept for
// the one step slow enough to look like a hang otherwise, the derivation of a protected vault's
// key from its master password (about half a second). work must not touch any widget.
void RunWhileWindowWaits(forms::FormWindow& window, const std::function<void()>& work);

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
// Records the executable's path (start-up does this; tests may point it elsewhere) and makes its
// directory the current one.
void SetExecutablePath(const QString& path);
// The folder whose qv.mdb the windows open: the executable's own, unless start-up set another
// (the installed program's data folder), which then becomes the current directory as well.
QString VaultDirectory();
void SetVaultDirectory(const QString& directory);

// The toolkit's side of start-up: its own texts in Chinese (the stock buttons of message boxes),
// the program's icon on every window, and the name of its desktop entry, by which a Wayland
// compositor finds that icon.
void InitToolkit();

// Shows the store's failed opens in message boxes and checks that the engine encrypts.
void InitShell();

// Start-up through the end of the event loop; returns the process's exit code. The installed
// layout first makes sure its vault exists (a run-time error says why when it cannot).
int RunApplication(int& argc, char** argv, Layout layout = Layout::Portable);
// Enters the event loop (as start-up does) and returns when the last window is gone.
int EnterEventLoop();

} // namespace qv::app
