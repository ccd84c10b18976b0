#include "app/Shell.h"

#include "store/Keys.h"
#include "store/VaultRecordSet.h"
#include "vault/JetPages.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTranslator>
#include <cerrno>
#include <cstdlib>
#include <list>
#include <map>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qv::app {

namespace {

// A window leaves through deleteLater: it may be the sender of the very event that ends it.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

struct WindowType {
    const forms::FormDefinition* form;
    HandlerFactory factory;
};

struct LoadedWindowRecord {
    WindowKind kind;
    std::unique_ptr<forms::FormWindow, DeleteLater> window;
    bool destroyPending = false;
};

struct ShellState {
    std::map<WindowKind, WindowType> types;
    std::list<LoadedWindowRecord> loaded;
    bool eventLoopEntered = false;
    QString executablePath;
    QString vaultDirectory;
    MessageBoxHook messageBoxHook;
};

ShellState& shell() {
    static ShellState state;
    return state;
}

LoadedWindowRecord* findLoaded(WindowKind kind) {
    for (LoadedWindowRecord& record : shell().loaded) {
        if (record.kind == kind) {
            return &record;
        }
    }
    return nullptr;
}

// Destroys a loaded window with its controls and components; ends the event loop when it was the
// last one.
void destroyWindow(const forms::FormWindow* window) {
    auto& loaded = shell().loaded;
    for (auto it = loaded.begin(); it != loaded.end(); ++it) {
        if (it->window.get() == window) {
            std::unique_ptr<forms::FormWindow, DeleteLater> doomed = std::move(it->window);
            loaded.erase(it);
            doomed->releaseComponents();
            doomed->hide();
            break;
        }
    }
    if (loaded.empty() && shell().eventLoopEntered) {
        QCoreApplication::quit();
    }
}

QMessageBox::Icon iconForStyle(int style) {
    switch (style & 0xF0) {
    case 16:
        return QMessageBox::Critical;
    case 32:
        return QMessageBox::Question;
    case 48:
        return QMessageBox::Warning;
    case 64:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

int presentMessageBox(const MessageBoxRequest& request) {
    if (shell().messageBoxHook) {
        return shell().messageBoxHook(request);
    }
    QString shown = request.text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(iconForStyle(request.style), request.title, shown, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    if (request.disablesWindows) {
        box.setWindowModality(Qt::ApplicationModal);
        box.exec();
        return kIdOk;
    }
    // exec() would make the box modal; this box leaves the windows enabled.
    box.setWindowModality(Qt::NonModal);
    QEventLoop loop;
    QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
    box.show();
    loop.exec();
    return kIdOk;
}

} // namespace

void RegisterWindowKind(WindowKind kind, const forms::FormDefinition& form,
                        HandlerFactory factory) {
    shell().types[kind] = WindowType{&form, std::move(factory)};
}

forms::FormWindow* LoadedWindow(WindowKind kind) {
    LoadedWindowRecord* record = findLoaded(kind);
    return record ? record->window.get() : nullptr;
}

bool LoadWindow(WindowKind kind) {
    const auto type = shell().types.find(kind);
    if (type == shell().types.end() || findLoaded(kind)) {
        return false;
    }
    std::unique_ptr<forms::FormWindow, DeleteLater> created(
        new forms::FormWindow(*type->second.form));
    QPointer<forms::FormWindow> window = created.get();
    WindowHandlers* handlers = type->second.factory(*window);
    QObject::connect(window, &forms::FormWindow::closedByUser, qApp,
                     [window] { destroyWindow(window); });
    shell().loaded.push_back(LoadedWindowRecord{kind, std::move(created)});

    if (handlers) {
        handlers->creationFinished();
    }
    // A destruction requested by the creation handler is queued: the window is shown first.
    if (window && findLoaded(kind) && findLoaded(kind)->window.get() == window) {
        window->show();
        window->raise();
        window->activateWindow();
    }
    return true;
}

void RequestDestroy(WindowKind kind) {
    LoadedWindowRecord* record = findLoaded(kind);
    if (!record) {
        return;
    }
    record->destroyPending = true;
    QPointer<forms::FormWindow> window = record->window.get();
    QMetaObject::invokeMethod(
        qApp,
        [kind, window] {
            LoadedWindowRecord* pending = findLoaded(kind);
            // Carried out once, however many requests were queued.
            if (!window || !pending || pending->window.get() != window ||
                !pending->destroyPending) {
                return;
            }
            pending->destroyPending = false;
            destroyWindow(window);
        },
        Qt::QueuedConnection);
}

int ShowMessage(const QString& text, int style, const QString& title) {
    return presentMessageBox(
        MessageBoxRequest{text, title, style, (style & kStyleSystemModal) == 0});
}

void RunWhileWindowWaits(forms::FormWindow& window, const std::function<void()>& work) {
    QPointer<forms::FormWindow> waiting = &window;
    window.setWaiting(true);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    {
        QEventLoop loop;
        // Joined before the loop goes: the last thing the thread does is to end the loop.
        std::jthread worker([&] {
            work();
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
    }
    QGuiApplication::restoreOverrideCursor();
    if (waiting) {
        waiting->setWaiting(false);
    }
}

void ShowErrorMessage(const QString& text) {
    ShowMessage(text, kStyleNoIcon, QStringLiteral("错误"));
}

QString ComposeRuntimeErrorText(int code, const QString& message) {
    QString text = QStringLiteral("运行时出错!\r\n\r\n");
    if (code != 0) {
        text += QStringLiteral("错误代码：%1\r\n\r\n").arg(code);
    }
    if (!message.isEmpty()) {
        text += QStringLiteral("错误信息：") + message + QStringLiteral("\r\n");
    }
    return text;
}

void RaiseRuntimeError(int code, const QString& message) {
    // The windows stay enabled under this box, and nothing runs in order after it.
    presentMessageBox(MessageBoxRequest{ComposeRuntimeErrorText(code, message),
                                        QStringLiteral("错误"), kStyleStop, false});
    std::_Exit(-1);
}

void SetMessageBoxHook(MessageBoxHook hook) {
    shell().messageBoxHook = std::move(hook);
}

void SetExecutablePath(const QString& path) {
    shell().executablePath = path;
    shell().vaultDirectory.clear();
    QDir::setCurrent(ExecutableDirectory().isEmpty() ? QStringLiteral("/") : ExecutableDirectory());
}

QString VaultDirectory() {
    return shell().vaultDirectory.isNull() ? ExecutableDirectory() : shell().vaultDirectory;
}

void SetVaultDirectory(const QString& directory) {
    shell().vaultDirectory = directory;
    // The account manager finds the vault through the current directory, as in a folder of the
    // program's own.
    QDir::setCurrent(directory);
}

QString ExecutableDirectory() {
    return DirectoryOfPath(shell().executablePath);
}

QString WorkingDirectory() {
    // No fixed length limit: a deep directory must still find its vault.
    std::vector<char> buffer(256);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE || buffer.size() > (1u << 20)) {
            return QString();
        }
        buffer.resize(buffer.size() * 2);
    }
    return QString::fromUtf8(buffer.data());
}

void InitShell() {
    // Refuse to touch any vault when the linked engine would silently store records in clear.
    if (store::cipherVersion().empty()) {
        RaiseRuntimeError(0, QStringLiteral("加密数据库引擎不可用，无法打开保险库"));
    }
    store::setOpenFailureReporter([](const store::OpenFailure& failure) {
        QString text = TextFromStore(failure.message);
        // The old program's vault is refused like any other file, with the way to bring it over.
        if (!failure.undecryptedFile.empty() &&
            vault::accessFormat(failure.undecryptedFile) == vault::AccessFormat::Jet) {
            text += QStringLiteral("\n\n") + kLegacyVaultHint.toString();
        }
        ShowErrorMessage(text);
    });
}

int EnterEventLoop() {
    shell().eventLoopEntered = true;
    if (shell().loaded.empty()) {
        return 0;
    }
    return QApplication::exec();
}

void InitToolkit() {
    // The interface is Chinese whatever the system's language, so the toolkit's own texts are too.
    auto* translator = new QTranslator(qApp);
    if (translator->load(QStringLiteral("qtbase_zh_CN"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
    }
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/%1.png").arg(size), QSize(size, size));
    }
    QApplication::setWindowIcon(icon);
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quorvel.Quorvel"));
}

int RunApplication(int& argc, char** argv, Layout layout) {
    QApplication application(argc, argv);
    // The shell decides when the process ends: when its last loaded window is destroyed.
    QApplication::setQuitOnLastWindowClosed(false);
    InitToolkit();
    SetExecutablePath(QCoreApplication::applicationFilePath());
    // The original start-up initialised the platform's component services for its database
    // objects at this point; the store needs no such step.
    InitShell();
    if (layout == Layout::Installed) {
        const QString directory = InstalledVaultDirectory();
        QString error;
        if (!PrepareVaultDirectory(directory, error)) {
            RaiseRuntimeError(0, error);
        }
        SetVaultDirectory(directory);
    }
    if (!LoadWindow(WindowKind::SetPassword)) {
        RaiseRuntimeError(0, QStringLiteral("载入启动窗口失败"));
    }
    return EnterEventLoop();
}

} // namespace qv::app
