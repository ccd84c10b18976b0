// The shell and the window builder: geometry and settings of the forms, focus order, keys,
// message boxes, run-time errors and the life of windows.
#include "app/Shell.h"
#include "forms/ControlNames.h"
#include "forms/FormWindow.h"
#include "forms/GridControl.h"
#include "tests/support/GuiFixture.h"
#include "tests/support/VaultFixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace qv;
using app::WindowKind;
using Rows = std::vector<std::vector<std::optional<std::string>>>;

namespace {

// Handlers that only record: the shell's behaviour is under test, not the gate's.
class ProbeWindow : public app::WindowHandlers {
public:
    using WindowHandlers::WindowHandlers;
    // Set by a test to run inside creationFinished with the new window; it is static because the
    // factory builds a fresh ProbeWindow for every window and the tests never hold one. cleanup()
    // sets it back to nullptr so a hook never carries over into the next test.
    static inline std::function<void(forms::FormWindow&)> onCreation;
    // Starts true and is written only by creationFinished, so a test that sets it to true and
    // later reads false knows the callback ran while the window was still hidden.
    static inline bool visibleDuringCreation = true;
    // Number of descendant widgets found at creation time; findChildren searches recursively, so
    // the children of group boxes are counted too.
    static inline int controlsDuringCreation = 0;
    // Records visibility and the control count before the hook runs, so whatever the hook does
    // (loading another window, asking for a destruction) cannot change the recorded values.
    void creationFinished() override {
        visibleDuringCreation = window_.isVisible();
        // The count is taken over QWidget descendants only; the form's connection and record set
        // are not widgets and add nothing.
        controlsDuringCreation = int(window_.findChildren<QWidget*>().size());
        // With no hook set, the probe only records and does nothing else.
        if (onCreation) {
            onCreation(window_);
        }
    }
};

// Called once from initTestCase: from then on every LoadWindow of these three kinds builds its
// window from the named form table, with a ProbeWindow as its handlers.
void registerProbeWindows() {
    // One factory serves all three kinds; each call wraps the window being built in a new
    // ProbeWindow.
    const auto factory = [](forms::FormWindow& w) { return new ProbeWindow(w); };
    app::RegisterWindowKind(WindowKind::SetPassword, forms::kSetPasswordForm, factory);
    app::RegisterWindowKind(WindowKind::Login, forms::kLoginForm, factory);
    app::RegisterWindowKind(WindowKind::AccountManager, forms::kAccountManagerForm, factory);
}

// Maps a kind to the same form table registerProbeWindows gave it; any kind other than the first
// two falls through to the account manager form, so it is correct only for the three registered
// kinds.
const forms::FormDefinition& formOf(WindowKind kind) {
    switch (kind) {
    case WindowKind::SetPassword:
        return forms::kSetPasswordForm;
    case WindowKind::Login:
        return forms::kLoginForm;
    default:
        return forms::kAccountManagerForm;
    }
}

// Whether the window hands the control of that form name back as a `Kind`.
template <class Kind> bool builtAs(const forms::FormWindow& window, const char16_t* name) {
    // True only when the window hands back a non-null control for that name typed as Kind;
    // everyControlIsBuiltAsItsKind counts on a mismatched class coming back as nullptr.
    return window.control(forms::Control<Kind>{name}) != nullptr;
}

// A class a control's constant can name, with the kind the form tables give such a constant.
struct VisualKind {
    // The kind the form tables use for controls whose constant names this class.
    forms::ControlKind kind;
    // Probe that asks the window for a control of this class under a given name.
    bool (*isBuiltAs)(const forms::FormWindow& window, const char16_t* name);
};
// Pairs KindOf<Kind>::value with the matching builtAs instantiation, so one table entry per class
// can check both the kind and the built class.
template <class Kind> constexpr VisualKind kVisualKind{forms::KindOf<Kind>::value, &builtAs<Kind>};

// Loads the window, looks it up and waits until it is active, so key clicks and focus checks land
// on it; a window that never becomes active only logs a warning and the test goes on. When loading
// gave no window, it returns nullptr without waiting.
forms::FormWindow* loadShown(WindowKind kind) {
    app::LoadWindow(kind);
    forms::FormWindow* window = app::LoadedWindow(kind);
    // The null check matters: qWaitForWindowActive must not be handed a window that was never
    // made.
    if (window && !QTest::qWaitForWindowActive(window)) {
        qWarning("window did not become active");
    }
    return window;
}

// Object name of the focused widget, or a null QString when nothing has focus, so a lost focus
// shows up as a failed comparison instead of a null dereference.
QString focusName() {
    return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
}

// Counts the paint events a window receives until a flag is set.
class PaintCounter : public QObject {
public:
    // Keeps a reference to the flag, so the flag must outlive the filter; in the test both are
    // locals of the same function.
    explicit PaintCounter(const std::atomic<bool>& until) : until_(until) {}
    // Public so the test reads the count directly once the work has finished.
    int paints = 0;
    // Runs on the GUI thread while the worker thread may set the flag, which is why the flag is
    // atomic. Counts only paints that arrive before the flag is set.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !until_) {
            ++paints;
        }
        // Returning false lets every event through, so the window still paints; the filter only
        // watches.
        return false;
    }

private:
    const std::atomic<bool>& until_;
};

// What a run of the shell_probe helper left behind: its exit status and everything it wrote to
// standard output.
struct ProbeResult {
    int exitCode;
    QString output;
};

// Starts shell_probe from the test binary's own folder with the offscreen platform. A null
// dataHome leaves XDG_DATA_HOME as inherited; any other value, even a file's path, replaces it.
// Standard error is not captured, so only what the probe prints to standard output is compared.
ProbeResult runProbe(const QStringList& arguments, const QString& dataHome = QString()) {
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Offscreen lets the child build and show windows without any display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!dataHome.isNull()) {
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    }
    probe.setProcessEnvironment(env);
    probe.start(QCoreApplication::applicationDirPath() + QStringLiteral("/shell_probe"), arguments);
    // Waits at most 30 seconds; the result of the wait is not checked, so a probe that hangs shows
    // up as a wrong output or exit code.
    probe.waitForFinished(30000);
    return {probe.exitCode(), QString::fromUtf8(probe.readAllStandardOutput())};
}

} // namespace

// Each test function, and each row of a data-driven one, is followed by cleanup(), so windows and
// hooks never leak from one row into the next.
class ShellTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test; every window any test loads is therefore built with
    // ProbeWindow handlers.
    void initTestCase() { registerProbeWindows(); }
    // The hook is cleared first so that destroying the remaining windows cannot run a closure that
    // refers to locals of a finished test.
    void cleanup() {
        ProbeWindow::onCreation = nullptr;
        test::destroyAllWindows();
    }

    // The rows pin the comparison down: case-sensitive, a trailing blank counts, and a null
    // QString equals an empty one but not a single space.
    void textHelpers_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("identical")
            << QStringLiteral("密码Ab 1") << QStringLiteral("密码Ab 1") << true;
        QTest::newRow("letter case") << QStringLiteral("abc") << QStringLiteral("abC") << false;
        QTest::newRow("trailing blank") << QStringLiteral("abc") << QStringLiteral("abc ") << false;
        QTest::newRow("absent equals empty") << QString() << QStringLiteral("") << true;
        QTest::newRow("absent is not a blank") << QString() << QStringLiteral(" ") << false;
    }
    // Both argument orders are checked, so the helper has to be symmetric in every row.
    void textHelpers() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, equal);
        QCOMPARE(app::TextEquals(a, b), equal);
        QCOMPARE(app::TextEquals(b, a), equal);
    }

    // A password reaches the store as the same bytes whether it goes through locked memory or
    // not: a protected vault's key is derived from them in the program and in the vault tool.
    void secretTextIsStoreText_data() {
        // Besides ordinary text, the rows include lone, trailing and reversed surrogates, where
        // converting from UTF-16 has to choose some replacement; the test only demands that both
        // paths choose the same bytes.
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("ASCII") << QStringLiteral("Pass word 1!");
        QTest::newRow("two-byte") << QStringLiteral("é ß ÿ ߿");
        QTest::newRow("Chinese") << QStringLiteral("密码一二三");
        QTest::newRow("last of the basic plane") << QString(QChar(0xFFFF)) + QChar(0xE000);
        QTest::newRow("emoji") << QStringLiteral("a😀b🔑");
        QTest::newRow("lone high surrogate") << QString(QChar(0xD83D)) + QStringLiteral("x");
        QTest::newRow("lone low surrogate") << QStringLiteral("x") + QChar(0xDE00);
        QTest::newRow("high surrogate at the end") << QStringLiteral("pw") + QChar(0xD83D);
        QTest::newRow("reversed pair") << QString(QChar(0xDE00)) + QChar(0xD83D);
    }
    void secretTextIsStoreText() {
        QFETCH(QString, text);
        // The locked-memory path; its bytes are compared one for one with the std::string from
        // StoreText for the same input.
        const store::SecretBytes secret = app::SecretText(text);
        QCOMPARE(QByteArray(secret.view().data(), qsizetype(secret.size())),
                 QByteArray::fromStdString(app::StoreText(text)));
    }

    // While a window waits for work on another thread it keeps drawing itself, but neither Esc
    // nor its close box nor a click reaches it; afterwards it takes input again, with the focus
    // where it was.
    void waitingWindowDrawsButTakesNoInput() {
        // A QPointer turns null once the window is deleted, so the test can tell a blocked close
        // from one that went through.
        QPointer<forms::FormWindow> window = loadShown(WindowKind::Login);
        QWidget* entry = window->control(forms::login::kPasswordBox);
        // Focus is put on the entry first, so the check after the wait shows that focus came back
        // to the same widget.
        entry->setFocus();
        int clicks = 0;
        connect(window->control(forms::login::kOkButton), &QPushButton::clicked, this,
                [&] { ++clicks; });
        // Starts true, so the check passes only if the timer actually ran during the wait and saw
        // the window disabled.
        bool enabledWhileWaiting = true;
        // Written by the worker thread and read by the paint filter on the GUI thread.
        std::atomic<bool> finished = false;
        PaintCounter paintsWhileWaiting(finished);
        // Installed on the window itself, so it sees the window's paint events.
        window->installEventFilter(&paintsWhileWaiting);
        // Fires 50 ms into 400 ms of work, so it can run only if the GUI event loop keeps turning
        // while the work goes on elsewhere. It records the enabled state, asks for a repaint, and
        // then sends Esc, a click on OK and a close, all of which must be ignored.
        QTimer::singleShot(50, window, [&] {
            enabledWhileWaiting = window->isEnabled();
            window->update();
            QTest::keyClick(entry, Qt::Key_Escape);
            QTest::mouseClick(window->control(forms::login::kOkButton), Qt::LeftButton);
            window->close();
        });
        std::thread::id workedOn;
        // The closure records the thread it runs on and keeps the window waiting for 400 ms before
        // raising the flag.
        app::RunWhileWindowWaits(*window, [&] {
            workedOn = std::this_thread::get_id();
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            finished = true;
        });
        // The work ran off the GUI thread, which is what lets the window keep painting.
        QVERIFY(workedOn != std::this_thread::get_id());
        QVERIFY(!enabledWhileWaiting);
        // At least one paint arrived before the work finished, showing the update() from the timer
        // was served during the wait.
        QVERIFY(paintsWhileWaiting.paints > 0);
        // Removed before more events flow, so only the waiting period's paints are counted.
        window->removeEventFilter(&paintsWhileWaiting);
        // Lets anything the blocked Esc or close might have queued be processed; the window must
        // still exist afterwards.
        test::turnEventLoop();
        QVERIFY(window);
        QVERIFY(window->isEnabled());
        // The click sent during the wait never reached the OK button's clicked signal.
        QCOMPARE(clicks, 0);
        QCOMPARE(QApplication::focusWidget(), entry);
        // Once the wait is over, an ordinary close does destroy the window, so the close box was
        // blocked only while waiting.
        window->close();
        test::turnEventLoop();
        QVERIFY(!window);
    }

    // Every row expects DirectoryOfPath joined with kVaultFileTail: "/opt/工具/quorvel" gives
    // "/opt/工具/qv.mdb", and both an executable at the root and a bare name without any separator
    // end up as "/qv.mdb".
    void executableDirectory_data() {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("vault");
        QTest::newRow("nested") << QStringLiteral("/opt/工具/quorvel")
                                << QStringLiteral("/opt/工具/qv.mdb");
        QTest::newRow("file-system root")
            << QStringLiteral("/quorvel") << QStringLiteral("/qv.mdb");
        QTest::newRow("no separator") << QStringLiteral("quorvel") << QStringLiteral("/qv.mdb");
    }
    void executableDirectory() {
        QFETCH(QString, executable);
        QFETCH(QString, vault);
        // ConcatTexts joins the parts with nothing in between, so the directory carries no
        // trailing separator of its own.
        QCOMPARE(app::ConcatTexts({app::DirectoryOfPath(executable), app::kVaultFileTail}), vault);
    }

    void workingDirectoryFollowsStartUp() {
        // ProgramDir is the fixture's program folder; after enter() both the executable and the
        // working directory must report its path.
        test::ProgramDir dir;
        dir.enter();
        QCOMPARE(app::ExecutableDirectory(), dir.path());
        QCOMPARE(app::WorkingDirectory(), dir.path());
    }

    // The header line is always there; the code line appears only for a non-zero code and the
    // message line only for a non-empty message, each part followed by CR/LF. With code 5 and "x"
    // the text is header, blank line, code line, blank line, message line.
    void runtimeErrorText_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        QTest::newRow("start-up window")
            << 0 << QStringLiteral("载入启动窗口失败")
            << QStringLiteral("运行时出错!\r\n\r\n错误信息：载入启动窗口失败\r\n");
        QTest::newRow("with a code")
            << 5 << QStringLiteral("x")
            << QStringLiteral("运行时出错!\r\n\r\n错误代码：5\r\n\r\n错误信息：x\r\n");
        QTest::newRow("no message") << 0 << QString() << QStringLiteral("运行时出错!\r\n\r\n");
    }
    void runtimeErrorText() {
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(QString, text);
        QCOMPARE(app::ComposeRuntimeErrorText(code, message), text);
    }

    // Each row's arguments name a scenario the probe carries out; the expected output starts with
    // the bracketed prefix the probe prints before a box's text, whose 16 is the style number
    // showMessageDefaults expects for a stop box.
    void runtimeErrorEndsProcess_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("output");
        QTest::newRow("start-up window cannot be loaded")
            << QStringList{QStringLiteral("startup-without-windows")}
            << QStringLiteral("[错误|16|0]运行时出错!\r\n\r\n错误信息：载入启动窗口失败\r\n");
        QTest::newRow("with a code")
            << QStringList{QStringLiteral("runtime-error"), QStringLiteral("-3"),
                           QStringLiteral("内存")}
            << QStringLiteral(
                   "[错误|16|0]运行时出错!\r\n\r\n错误代码：-3\r\n\r\n错误信息：内存\r\n");
    }
    // An exit status holds only its low 8 bits, so the shell's -1 reads back as 255.
    void runtimeErrorEndsProcess() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, output);
        const ProbeResult result = runProbe(arguments);
        QCOMPARE(result.output, output);
        QCOMPARE(result.exitCode, 255); // -1 as the shell sees it
    }

    // The installed program's start-up: its vault made in the user's data folder before the
    // first window loads, or a run-time error that says why it cannot be.
    void installedStartUpPreparesTheVault() {
        // The temporary folder stands in for the user's data area and is removed when the test
        // ends.
        QTemporaryDir data;
        // XDG_DATA_HOME points at a share folder that does not exist yet; start-up still fails to
        // load its window, but only after making share/quorvel/qv.mdb.
        const ProbeResult started = runProbe({QStringLiteral("installed-startup-without-windows")},
                                             data.path() + QStringLiteral("/share"));
        QCOMPARE(started.output,
                 QStringLiteral("[错误|16|0]运行时出错!\r\n\r\n错误信息：载入启动窗口失败\r\n"));
        QCOMPARE(started.exitCode, 255);
        const std::string vault =
            (data.path() + QStringLiteral("/share/quorvel/qv.mdb")).toStdString();
        // The new vault already has the table and it is empty: a count of zero comes back as a
        // single row holding "0".
        QCOMPARE(test::querySql(vault, "select count(*) from 密码"), (Rows{{"0"}}));

        // An ordinary file used as the data home, so no quorvel folder can be made under it.
        QFile blocker(data.path() + QStringLiteral("/file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        const ProbeResult refused =
            runProbe({QStringLiteral("installed-startup-without-windows")}, blocker.fileName());
        // Only the start is compared: after the folder's name and the colon comes a reason, which
        // is not checked.
        QVERIFY2(
            refused.output.startsWith(
                QStringLiteral("[错误|16|0]运行时出错!\r\n\r\n错误信息：无法创建保险库文件夹 ") +
                blocker.fileName() + QStringLiteral("/quorvel：")),
            qPrintable(refused.output));
        QCOMPARE(refused.exitCode, 255);
        // The refused start-up wrote nothing into the file that blocked it.
        QCOMPARE(blocker.size(), 0);
    }

    // A null QByteArray stands for an unset variable. Empty and relative values fall back to
    // HOME/.local/share, as the XDG base directory rules require, and a trailing slash does not
    // double the separator: "/srv/数据/" gives "/srv/数据/quorvel".
    void installedVaultDirectory_data() {
        QTest::addColumn<QByteArray>("dataHome"); // null: unset
        QTest::addColumn<QString>("directory");
        const QString home = QStringLiteral("/home/用户");
        QTest::newRow("XDG_DATA_HOME")
            << QByteArray("/srv/数据/") << QStringLiteral("/srv/数据/quorvel");
        QTest::newRow("unset") << QByteArray() << home + QStringLiteral("/.local/share/quorvel");
        QTest::newRow("empty") << QByteArray("") << home + QStringLiteral("/.local/share/quorvel");
        QTest::newRow("relative, ignored")
            << QByteArray("data") << home + QStringLiteral("/.local/share/quorvel");
    }
    void installedVaultDirectory() {
        QFETCH(QByteArray, dataHome);
        QFETCH(QString, directory);
        // qgetenv gives an empty value both for unset and for empty, so whether the variable was
        // set is saved separately to restore it exactly.
        const QByteArray savedHome = qgetenv("HOME");
        const QByteArray savedData = qgetenv("XDG_DATA_HOME");
        const bool hadData = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        qputenv("HOME", "/home/用户");
        if (dataHome.isNull()) {
            qunsetenv("XDG_DATA_HOME");
        } else {
            qputenv("XDG_DATA_HOME", dataHome);
        }
        // The result is taken and the environment restored before comparing, because a failed
        // QCOMPARE returns from the function and would otherwise leave the variables changed for
        // later tests.
        const QString found = app::InstalledVaultDirectory();
        qputenv("HOME", savedHome);
        hadData ? qputenv("XDG_DATA_HOME", savedData) : qunsetenv("XDG_DATA_HOME");
        QCOMPARE(found, directory);
    }

    // Three levels are missing at first; each one made must be owner-only, and the vault file
    // inside must be readable and writable by its owner alone.
    void preparedVaultDirectoryIsOwnerOnly() {
        QTemporaryDir root;
        const QString directory = root.path() + QStringLiteral("/新/share/quorvel");
        QString error;
        QVERIFY2(app::PrepareVaultDirectory(directory, error), qPrintable(error));
        for (const QString& made : {root.path() + QStringLiteral("/新"),
                                    root.path() + QStringLiteral("/新/share"), directory}) {
            // On Unix the owner and user flags both describe the file's owner, so this set is mode
            // 0700 with nothing for group or others.
            QCOMPARE(QFile::permissions(made), QFile::ReadOwner | QFile::WriteOwner |
                                                   QFile::ExeOwner | QFile::ReadUser |
                                                   QFile::WriteUser | QFile::ExeUser);
        }
        const QString vault = directory + QStringLiteral("/qv.mdb");
        // Zero-initialised so a failed stat leaves nothing stale to compare.
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(vault).constData(), &info), 0);
        // Only the permission bits are kept; the raw mode is read with stat because
        // QFile::permissions has no direct mode value.
        QCOMPARE(info.st_mode & 0777, 0600u);
        // An empty vault, and nothing else left in its folder.
        QCOMPARE(test::querySql(vault.toStdString(), "select (select count(*) from 密码), "
                                                     "(select count(*) from qvacct)"),
                 (Rows{{"0", "0"}}));
        // Hidden and system entries are listed too, so a journal or temporary file left beside the
        // vault would fail the test.
        QCOMPARE(QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                           QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("qv.mdb")});

        // Later starts leave the vault as it is, and take back what others were given.
        test::execSql(vault.toStdString(), "insert into 密码 values ('kept');");
        // The file's bytes are taken after the extra row is written, so a second preparation that
        // rewrites or recreates the vault would differ.
        const std::string before = test::fileBytes(vault.toStdString());
        // Opens the folder to group and others, so the next call has something to take back.
        QVERIFY(::chmod(QFile::encodeName(directory).constData(), 0755) == 0);
        QVERIFY2(app::PrepareVaultDirectory(directory, error), qPrintable(error));
        // The vault, with its 'kept' row, is byte for byte what it was before.
        QCOMPARE(test::fileBytes(vault.toStdString()), before);
        // 0x0077 covers the group and other permission flags of QFile::Permissions; none may
        // remain after the second call.
        QCOMPARE(QFile::permissions(directory) & 0x0077, QFile::Permissions());
    }

    // Whatever lies at the vault's name is the user's: never replaced, never "repaired".
    void whatLiesAtTheVaultsNameIsLeftAlone_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("random bytes") << QStringLiteral("bytes");
        QTest::newRow("empty file") << QStringLiteral("empty");
        QTest::newRow("dangling link") << QStringLiteral("link");
        QTest::newRow("folder") << QStringLiteral("folder");
    }
    void whatLiesAtTheVaultsNameIsLeftAlone() {
        QFETCH(QString, kind);
        QTemporaryDir directory;
        const QString vault = directory.path() + QStringLiteral("/qv.mdb");
        // Builds the case named in the row: a file with stray bytes, an empty file, a link to a
        // name that does not exist, or a folder.
        if (kind == QStringLiteral("bytes") || kind == QStringLiteral("empty")) {
            QFile file(vault);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(kind == QStringLiteral("bytes") ? QByteArray("not a vault\x01\x02") : "");
        } else if (kind == QStringLiteral("link")) {
            // The link's target gone.mdb is never created here, so the link dangles.
            QVERIFY(QFile::link(directory.path() + QStringLiteral("/gone.mdb"), vault));
        } else {
            QVERIFY(QDir().mkdir(vault));
        }
        // A dangling link or a folder is not a file, so bytes are read only for the two file
        // cases; the others keep an empty string.
        const QFileInfo before(vault);
        const std::string bytes = before.isFile() ? test::fileBytes(vault.toStdString()) : "";
        QString error;
        // Preparing still reports success in every case, without touching what is there.
        QVERIFY2(app::PrepareVaultDirectory(directory.path(), error), qPrintable(error));
        const QFileInfo after(vault);
        QCOMPARE(after.isSymLink(), before.isSymLink());
        QCOMPARE(after.isDir(), before.isDir());
        // Nothing was written through the dangling link to create its target.
        QCOMPARE(QFile::exists(directory.path() + QStringLiteral("/gone.mdb")), false);
        if (before.isFile()) {
            QVERIFY(test::fileBytes(vault.toStdString()) == bytes);
        }
        // No replacement, backup or side file appeared beside the name.
        QCOMPARE(
            QDir(directory.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("qv.mdb")});
    }

    // The toolkit's stock texts in Chinese, and the program's icon at every size a desktop asks.
    void toolkitSpeaksChineseAndShowsTheIcon() {
        // After InitToolkit the stock button of a standard box comes up in Chinese, which shows a
        // translation is in place for every later box.
        app::InitToolkit();
        QMessageBox box(QMessageBox::Information, QStringLiteral("信息："), QStringLiteral("x"),
                        QMessageBox::Ok);
        QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
        // The window icon must offer each of these exact square sizes, not only one image scaled
        // on demand.
        const QList<QSize> sizes = QApplication::windowIcon().availableSizes();
        for (const int size : {16, 32, 48, 256}) {
            QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
        }
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("org.quorvel.Quorvel"));
    }

    // Each row names a probe scenario with the exit code and output it must end with; the "first
    // of two closed" row also expects the probe to have printed alive:1.
    void processEndsWithLastWindow_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::newRow("Esc in the only window")
            << QStringLiteral("esc-last-window") << 0 << QString();
        QTest::newRow("first of two closed")
            << QStringLiteral("esc-first-of-two") << 0 << QStringLiteral("alive:1");
        QTest::newRow("gone before the loop")
            << QStringLiteral("all-gone-before-loop") << 7 << QString();
    }
    void processEndsWithLastWindow() {
        QFETCH(QString, scenario);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        const ProbeResult result = runProbe({scenario});
        QCOMPARE(result.output, output);
        QCOMPARE(result.exitCode, exitCode);
    }

    // The recorder takes each box without showing one. A call with only text gets the default
    // title, style 0 and disables the windows; a third argument replaces the title; a system-modal
    // style leaves the windows enabled.
    void showMessageDefaults() {
        test::MessageRecorder boxes;
        app::ShowMessage(QStringLiteral("hello"));
        app::ShowMessage(QStringLiteral("stop"), app::kStyleStop, QStringLiteral("重新输入"));
        app::ShowMessage(QStringLiteral("system"), app::kStyleSystemModal);
        QCOMPARE(boxes.shown().size(), 3);
        QCOMPARE(boxes.shown()[0].title, QStringLiteral("信息："));
        QCOMPARE(boxes.shown()[0].style, 0);
        QVERIFY(boxes.shown()[0].disablesWindows);
        QCOMPARE(boxes.shown()[1].title, QStringLiteral("重新输入"));
        QCOMPARE(boxes.shown()[1].style, 16);
        QVERIFY(!boxes.shown()[2].disablesWindows);
    }

    // One real box: it blocks every window of the program until it is answered.
    void realMessageBoxIsModalToTheProgram() {
        // A real window exists, so application modality has something to block.
        forms::FormWindow* window = loadShown(WindowKind::Login);
        QVERIFY(window);
        QString seenTitle, seenText;
        bool blocked = false;
        QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
        // ShowMessage does not return until the box is answered, so this timer runs inside the
        // box's own event loop; if no modal box is up it does nothing.
        QTimer::singleShot(50, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                return;
            }
            seenTitle = box->windowTitle();
            seenText = box->text();
            seenIcon = box->icon();
            // Both the widget's modality and the GUI's current modal window are checked, so the
            // box must really be the one blocking input.
            blocked = box->windowModality() == Qt::ApplicationModal &&
                      QGuiApplication::modalWindow() == box->windowHandle();
            // Clicking OK ends the modal loop and makes ShowMessage return kIdOk.
            box->button(QMessageBox::Ok)->click();
        });
        QCOMPARE(app::ShowMessage(QStringLiteral("欢迎使用"), app::kStyleInformation), app::kIdOk);
        QCOMPARE(seenTitle, QStringLiteral("信息："));
        QCOMPARE(seenText, QStringLiteral("欢迎使用"));
        QCOMPARE(seenIcon, QMessageBox::Information);
        QVERIFY(blocked);
        // No modal widget is left once the answer is given.
        QVERIFY(!QApplication::activeModalWidget());
    }

    // Only the account manager has a minimize button; none of the three has a maximize button.
    void windowFrame_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("minimize");
        QTest::newRow("set password")
            << int(WindowKind::SetPassword) << QStringLiteral("设置密码") << false;
        QTest::newRow("login") << int(WindowKind::Login) << QStringLiteral("登陆") << false;
        QTest::newRow("account manager")
            << int(WindowKind::AccountManager) << QStringLiteral("Quorvel") << true;
    }
    // The outer frame must match the form's stored size, be fixed (minimum equals maximum) and be
    // centred on the primary screen by integer division: a 1024-wide screen and an outer width of
    // 300 give x = (1024 - 300) / 2 = 362.
    void windowFrame() {
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(bool, minimize);
        const auto& form = formOf(WindowKind(kind));
        forms::FormWindow* window = loadShown(WindowKind(kind));
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), title);
        // The outer size includes whatever frame the platform reports (offscreen: a thin one).
        QCOMPARE(window->frameGeometry().size(), QSize(form.outerWidth, form.outerHeight));
        QCOMPARE(window->minimumSize(), window->maximumSize());
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QCOMPARE(window->frameGeometry().topLeft(),
                 QPoint((screen.width() - form.outerWidth) / 2,
                        (screen.height() - form.outerHeight) / 2));
        QVERIFY(!window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QCOMPARE(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint), minimize);
        QVERIFY(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    }

    // Every control at its stored rectangle, measured from the window's client area, with its
    // parent; children of a group box are placed relative to it.
    void controlGeometry_data() {
        // Expected rectangles are in the window's client coordinates even for children of a group
        // box: the search button at {280, 12} inside the search bar at {27, 0} sits 253 pixels
        // into the bar.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("inClientArea");
        // Builds one row from a control constant; a null parent becomes a null QString, which then
        // has to equal the object name of the window itself.
        const auto row = [](WindowKind k, const char* tag, auto control,
                            forms::ControlParent parent, QRect r) {
            QTest::newRow(tag) << int(k) << QString::fromUtf16(control.name)
                               << (parent.name ? QString::fromUtf16(parent.name) : QString()) << r;
        };
        using K = WindowKind;
        row(K::SetPassword, "sp 标签3", forms::setpassword::kPromptLabel, nullptr,
            {72, 11, 211, 32});
        row(K::SetPassword, "sp 标签2", forms::setpassword::kRepeatLabel, nullptr,
            {32, 116, 32, 24});
        row(K::SetPassword, "sp 标签1", forms::setpassword::kPasswordLabel, nullptr,
            {32, 56, 32, 40});
        row(K::SetPassword, "sp 按钮1", forms::setpassword::kOkButton, nullptr, {217, 171, 64, 40});
        row(K::SetPassword, "sp 编辑框密码2", forms::setpassword::kRepeatBox, nullptr,
            {72, 112, 208, 32});
        row(K::SetPassword, "sp 编辑框密码1", forms::setpassword::kPasswordBox, nullptr,
            {72, 56, 208, 32});
        row(K::Login, "login 标签2", forms::login::kPromptLabel, nullptr, {29, 18, 141, 24});
        row(K::Login, "login 按钮1", forms::login::kOkButton, nullptr, {58, 88, 64, 24});
        row(K::Login, "login 编辑框1", forms::login::kPasswordBox, nullptr, {35, 52, 121, 27});
        // These two group boxes appear both as controls with their own rows and as the parent of
        // the controls placed inside them.
        const auto bar = forms::manager::kSearchBar;
        const auto details = forms::manager::kDetails;
        row(K::AccountManager, "am 按钮1", forms::manager::kSearchButton, bar, {280, 12, 72, 24});
        row(K::AccountManager, "am 编辑框1", forms::manager::kSearchBox, bar, {88, 12, 176, 24});
        row(K::AccountManager, "am 标签8", forms::manager::kSearchLabel, bar, {36, 9, 48, 28});
        row(K::AccountManager, "am 分组框2", forms::manager::kSearchBar, nullptr, {27, 0, 592, 48});
        row(K::AccountManager, "am 编辑框密保2", forms::manager::kQuestion2Box, nullptr,
            {418, 420, 150, 24});
        row(K::AccountManager, "am 编辑框密保3", forms::manager::kQuestion3Box, nullptr,
            {418, 457, 151, 24});
        row(K::AccountManager, "am 标签9", forms::manager::kQuestion3Label, nullptr,
            {375, 461, 41, 24});
        row(K::AccountManager, "am 标签7", forms::manager::kQuestion1Label, nullptr,
            {372, 391, 41, 24});
        row(K::AccountManager, "am 标签6", forms::manager::kQuestion2Label, nullptr,
            {374, 426, 41, 24});
        row(K::AccountManager, "am 分组框1", forms::manager::kDetails, nullptr,
            {29, 299, 594, 215});
        row(K::AccountManager, "am 编辑框备注", forms::manager::kNoteBox, details,
            {415, 312, 161, 69});
        row(K::AccountManager, "am 标签12", forms::manager::kNoteLabel, details,
            {369, 328, 38, 44});
        row(K::AccountManager, "am 编辑框邮箱账号", forms::manager::kEmailBox, details,
            {200, 458, 138, 24});
        row(K::AccountManager, "am 编辑框密保1", forms::manager::kQuestion1Box, details,
            {417, 388, 151, 24});
        row(K::AccountManager, "am 编辑框网站名", forms::manager::kSiteBox, details,
            {199, 373, 135, 24});
        row(K::AccountManager, "am 标签10", forms::manager::kSiteLabel, details,
            {151, 373, 50, 24});
        row(K::AccountManager, "am 标签5", forms::manager::kEmailLabel, details,
            {140, 458, 55, 24});
        row(K::AccountManager, "am 按钮保存", forms::manager::kSaveButton, details,
            {40, 370, 64, 40});
        row(K::AccountManager, "am 编辑框网址", forms::manager::kUrlBox, details,
            {199, 405, 139, 44});
        row(K::AccountManager, "am 编辑框密码", forms::manager::kPasswordBox, details,
            {199, 344, 133, 20});
        row(K::AccountManager, "am 编辑框账户", forms::manager::kAccountBox, details,
            {199, 315, 134, 20});
        row(K::AccountManager, "am 编辑框编号", forms::manager::kNumberBox, details,
            {85, 319, 48, 20});
        row(K::AccountManager, "am 标签4", forms::manager::kUrlLabel, details, {165, 411, 36, 24});
        row(K::AccountManager, "am 标签3", forms::manager::kPasswordLabel, details,
            {162, 343, 32, 24});
        row(K::AccountManager, "am 标签2", forms::manager::kAccountLabel, details,
            {161, 316, 40, 24});
        row(K::AccountManager, "am 标签1", forms::manager::kNumberLabel, details,
            {45, 318, 32, 24});
        row(K::AccountManager, "am 按钮删除", forms::manager::kDeleteButton, nullptr,
            {642, 215, 72, 32});
        row(K::AccountManager, "am 按钮添加", forms::manager::kAddButton, nullptr,
            {642, 167, 72, 32});
        row(K::AccountManager, "am 按钮清除", forms::manager::kClearButton, nullptr,
            {642, 119, 72, 32});
        row(K::AccountManager, "am 按钮读取全部", forms::manager::kLoadAllButton, nullptr,
            {642, 71, 72, 32});
        row(K::AccountManager, "am 高级表格1", forms::manager::kGrid, nullptr, {28, 55, 592, 232});
    }
    // The window is not waited on here; findChild searches the whole tree, so controls inside
    // group boxes are found by name as well.
    void controlGeometry() {
        QFETCH(int, kind);
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QRect, inClientArea);
        app::LoadWindow(WindowKind(kind));
        forms::FormWindow* window = app::LoadedWindow(WindowKind(kind));
        auto* control = window->findChild<QWidget*>(name);
        QVERIFY(control);
        QVERIFY(control->isVisible());
        // The control must hang directly under its stored parent, not merely somewhere inside the
        // window.
        QCOMPARE(control->parentWidget()->objectName(), parent);
        // mapTo walks up through any group box, so the position is measured from the window's
        // client origin.
        const QRect placed(control->mapTo(window, QPoint(0, 0)), control->size());
        QCOMPARE(placed, inClientArea);
    }

    // Settings the form tables give beyond geometry: label text, echo mode, the default button,
    // alignment, wrapping, scroll bars, read-only state, colours, the grid's start-up shape and
    // drawing order.
    void formSettings() {
        app::LoadWindow(WindowKind::SetPassword);
        forms::FormWindow* sp = app::LoadedWindow(WindowKind::SetPassword);
        // The label's trailing CR/LF never starts a second line.
        QCOMPARE(sp->control(forms::setpassword::kPromptLabel)->text(),
                 QStringLiteral("请输入密码，此密码不可修改，请牢记"));
        for (forms::Control<QLineEdit> name :
             {forms::setpassword::kPasswordBox, forms::setpassword::kRepeatBox}) {
            QCOMPARE(sp->control(name)->echoMode(), QLineEdit::Normal);
        }
        QVERIFY(!sp->control(forms::setpassword::kOkButton)->isDefault());
        // The record set and connection constants must not have become widgets on this form.
        QVERIFY(!sp->findChild<QWidget*>(QString::fromUtf16(forms::setpassword::kRecordSet.name)) &&
                !sp->findChild<QWidget*>(QString::fromUtf16(forms::setpassword::kConnection.name)));

        app::LoadWindow(WindowKind::Login);
        auto* loginEntry = qobject_cast<QLineEdit*>(
            app::LoadedWindow(WindowKind::Login)->control(forms::login::kPasswordBox));
        QVERIFY(loginEntry->alignment() & Qt::AlignHCenter);

        app::LoadWindow(WindowKind::AccountManager);
        forms::FormWindow* am = app::LoadedWindow(WindowKind::AccountManager);
        for (forms::Control<QPlainTextEdit> name :
             {forms::manager::kNoteBox, forms::manager::kUrlBox}) {
            QPlainTextEdit* box = am->control(name);
            QVERIFY(box);
            QCOMPARE(box->lineWrapMode(), QPlainTextEdit::WidgetWidth);
            QCOMPARE(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        }
        auto* number = am->control(forms::manager::kNumberBox);
        QVERIFY(number->isReadOnly());
        QVERIFY(number->alignment() & Qt::AlignHCenter);
        QVERIFY(number->focusPolicy() & Qt::TabFocus);
        // The read-only number box shows the window's background colour instead of an edit field's
        // base colour.
        QCOMPARE(number->palette().color(QPalette::Base), am->palette().color(QPalette::Window));
        auto* grid = am->control(forms::manager::kGrid);
        QCOMPARE(grid->rowCount(), 1);
        QCOMPARE(grid->columnCount(), 4);
        // The grid starts with one row and four columns and no row selected.
        QCOMPARE(grid->currentRow(), -1);
        // Earlier form order is drawn on top: the second and third answers above their frame.
        const QObjectList& stack = am->children();
        QVERIFY(stack.indexOf(am->control(forms::manager::kQuestion2Box)) >
                stack.indexOf(am->control(forms::manager::kDetails)));
    }

    // Every control of a form is one widget under its form name, of the class that its kind (and
    // so its constant) names and of no other kind's; a component is no widget but the window's
    // connection or record set. A control built as another class than its constant says would
    // be null to every handler that asks for it.
    void everyControlIsBuiltAsItsKind() {
        using K = forms::ControlKind;
        // The six widget classes a visual control's kind can name, each paired with its probe.
        const VisualKind visualKinds[]{
            kVisualKind<QLabel>,      kVisualKind<QLineEdit>, kVisualKind<QPlainTextEdit>,
            kVisualKind<QPushButton>, kVisualKind<QGroupBox>, kVisualKind<forms::GridControl>,
        };
        for (WindowKind kind :
             {WindowKind::SetPassword, WindowKind::Login, WindowKind::AccountManager}) {
            app::LoadWindow(kind);
            forms::FormWindow* window = app::LoadedWindow(kind);
            // Every control of each form table is checked, in table order.
            for (const forms::ControlDefinition& c : formOf(kind).controls) {
                // Window title plus control name, so a failure message tells which form and
                // control went wrong.
                const QString name = window->windowTitle() + u'.' + QString::fromUtf16(c.name);
                const QList<QWidget*> widgets =
                    window->findChildren<QWidget*>(QString::fromUtf16(c.name));
                // A connection gets no widget, and asking the window for it under that name must
                // not throw.
                if (c.kind == K::DatabaseConnection) {
                    QVERIFY2(widgets.isEmpty(), qPrintable(name));
                    QVERIFY_THROWS_NO_EXCEPTION(
                        window->connection(forms::Control<store::VaultConnection>{c.name}));
                    continue;
                }
                // The same holds for a record set: no widget, and the recordSet lookup must not
                // throw.
                if (c.kind == K::RecordSet) {
                    QVERIFY2(widgets.isEmpty(), qPrintable(name));
                    QVERIFY_THROWS_NO_EXCEPTION(
                        window->recordSet(forms::Control<store::VaultRecordSet>{c.name}));
                    continue;
                }
                // Exactly one widget carries the name, and of the six probes only the one whose
                // kind equals the control's kind may find it.
                QVERIFY2(widgets.size() == 1, qPrintable(name));
                for (const VisualKind& v : visualKinds) {
                    QVERIFY2(v.isBuiltAs(*window, c.name) == (v.kind == c.kind), qPrintable(name));
                }
            }
        }
    }

    // The flag is forced to true first, so a false left by an earlier test cannot pass this one;
    // the set password form has at least six widgets before it is shown, and is visible once
    // LoadWindow returns.
    void creationRunsHiddenWithEveryControl() {
        ProbeWindow::visibleDuringCreation = true;
        app::LoadWindow(WindowKind::SetPassword);
        QVERIFY(!ProbeWindow::visibleDuringCreation);
        QVERIFY(ProbeWindow::controlsDuringCreation >= 6);
        QVERIFY(app::LoadedWindow(WindowKind::SetPassword)->isVisible());
    }

    // A destruction asked for during creation is carried out only after the window was shown.
    void destroyRequestedDuringCreation() {
        // The form check matters because the Login window loaded inside the hook is created too
        // and runs the same hook. The destroy is asked for twice; the second request must change
        // nothing.
        ProbeWindow::onCreation = [](forms::FormWindow& window) {
            if (&window.form() == &forms::kSetPasswordForm) {
                app::LoadWindow(WindowKind::Login);
                app::RequestDestroy(WindowKind::SetPassword);
                app::RequestDestroy(WindowKind::SetPassword);
            }
        };
        app::LoadWindow(WindowKind::SetPassword);
        QPointer<forms::FormWindow> first = app::LoadedWindow(WindowKind::SetPassword);
        // Both windows are shown when LoadWindow returns, even though one of them already has a
        // destroy request pending.
        QVERIFY(first && first->isVisible());
        QVERIFY(app::LoadedWindow(WindowKind::Login)->isVisible());
        // The requested destruction happens only once the event loop turns; afterwards the window
        // is gone and no longer listed, while Login stays.
        test::turnEventLoop();
        QVERIFY(!first);
        QVERIFY(!app::LoadedWindow(WindowKind::SetPassword));
        QVERIFY(app::LoadedWindow(WindowKind::Login));
    }

    // Expected focus order per form, first entry first; the test wraps around at both ends.
    void focusOrder_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("set password")
            << int(WindowKind::SetPassword)
            << QStringList{QString::fromUtf16(forms::setpassword::kPasswordBox.name),
                           QString::fromUtf16(forms::setpassword::kRepeatBox.name),
                           QString::fromUtf16(forms::setpassword::kOkButton.name)};
        QTest::newRow("login") << int(WindowKind::Login)
                               << QStringList{QString::fromUtf16(forms::login::kPasswordBox.name),
                                              QString::fromUtf16(forms::login::kOkButton.name)};
    }
    // Tab and Shift+Tab walk the reverse form order and wrap; the caret starts in the first.
    void focusOrder() {
        QFETCH(int, kind);
        QFETCH(QStringList, order);
        QVERIFY(loadShown(WindowKind(kind)));
        QCOMPARE(focusName(), order.first());
        for (int i = 1; i <= order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(focusName(), order[i % order.size()]);
        }
        for (int i = order.size() - 1; i >= 0; --i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
            QCOMPARE(focusName(), order[i]);
        }
    }

    // The account manager's list comes from focusOrder(), and focus starts on the grid.
    void accountManagerFocusOrder() {
        forms::FormWindow* am = loadShown(WindowKind::AccountManager);
        QVERIFY(am);
        QStringList names;
        for (QWidget* w : am->focusOrder()) {
            names.append(w->objectName());
        }
        const QStringList expected{QString::fromUtf16(forms::manager::kGrid.name),
                                   QString::fromUtf16(forms::manager::kLoadAllButton.name),
                                   QString::fromUtf16(forms::manager::kClearButton.name),
                                   QString::fromUtf16(forms::manager::kAddButton.name),
                                   QString::fromUtf16(forms::manager::kDeleteButton.name),
                                   QString::fromUtf16(forms::manager::kNumberBox.name),
                                   QString::fromUtf16(forms::manager::kAccountBox.name),
                                   QString::fromUtf16(forms::manager::kPasswordBox.name),
                                   QString::fromUtf16(forms::manager::kUrlBox.name),
                                   QString::fromUtf16(forms::manager::kSaveButton.name),
                                   QString::fromUtf16(forms::manager::kSiteBox.name),
                                   QString::fromUtf16(forms::manager::kQuestion1Box.name),
                                   QString::fromUtf16(forms::manager::kEmailBox.name),
                                   QString::fromUtf16(forms::manager::kNoteBox.name),
                                   QString::fromUtf16(forms::manager::kQuestion3Box.name),
                                   QString::fromUtf16(forms::manager::kQuestion2Box.name),
                                   QString::fromUtf16(forms::manager::kSearchBox.name),
                                   QString::fromUtf16(forms::manager::kSearchButton.name)};
        QCOMPARE(names, expected);
        QCOMPARE(focusName(), QString::fromUtf16(forms::manager::kGrid.name));
        // The grid keeps Tab; Shift+Tab leaves it for the search button, whose Tab comes back.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(focusName(), QString::fromUtf16(forms::manager::kGrid.name));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(focusName(), QString::fromUtf16(forms::manager::kSearchButton.name));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(focusName(), QString::fromUtf16(forms::manager::kGrid.name));
        // Walking the whole order with Shift+Tab comes back to the grid.
        for (int i = 0; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
            QCOMPARE(focusName(), expected[(expected.size() - 1 - i) % expected.size()]);
        }
    }

    // Esc reaches neither the entry's key handler nor the entry: it closes the window as the close
    // box does, and the window is destroyed once the event loop turns.
    void escClosesLikeTheCloseBox() {
        int keyEvents = 0;
        ProbeWindow::onCreation = [&](forms::FormWindow& window) {
            window.setKeyPressedHandler(forms::login::kPasswordBox, [&](int, int) {
                ++keyEvents;
                return true;
            });
        };
        QPointer<forms::FormWindow> window = loadShown(WindowKind::Login);
        QTest::keyClick(window->control(forms::login::kPasswordBox), Qt::Key_Escape);
        test::turnEventLoop();
        QVERIFY(!window);
        QVERIFY(!app::LoadedWindow(WindowKind::Login));
        QCOMPARE(keyEvents, 0);

        // A second load after the first was destroyed gives a new window, which close() destroys
        // the same way.
        window = loadShown(WindowKind::Login);
        window->close();
        test::turnEventLoop();
        QVERIFY(!window);
    }

    // Modifier states combine as bits: Ctrl 1, Shift 2, Alt 4, so Ctrl+Shift gives 3.
    void enterRaisesKeyPressed_data() {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("state");
        QTest::newRow("plain") << int(Qt::NoModifier) << 0;
        QTest::newRow("ctrl") << int(Qt::ControlModifier) << 1;
        QTest::newRow("shift") << int(Qt::ShiftModifier) << 2;
        QTest::newRow("alt") << int(Qt::AltModifier) << 4;
        QTest::newRow("ctrl+shift") << int(Qt::ControlModifier | Qt::ShiftModifier) << 3;
    }
    // Return and keypad Enter both come to the handler as key 13 with the same state; the keypad
    // flag adds nothing to the state.
    void enterRaisesKeyPressed() {
        QFETCH(int, modifiers);
        QFETCH(int, state);
        QList<QPair<int, int>> seen;
        ProbeWindow::onCreation = [&](forms::FormWindow& window) {
            window.setKeyPressedHandler(forms::login::kPasswordBox, [&](int key, int mods) {
                if (key == forms::kKeyEnter) { // the modifier keys' own key-downs come too
                    seen.append({key, mods});
                }
                return true;
            });
        };
        forms::FormWindow* window = loadShown(WindowKind::Login);
        QWidget* entry = window->control(forms::login::kPasswordBox);
        QTest::keyClick(entry, Qt::Key_Return, Qt::KeyboardModifiers(modifiers));
        QTest::keyClick(entry, Qt::Key_Enter,
                        Qt::KeyboardModifiers(modifiers) | Qt::KeypadModifier);
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen[0], qMakePair(13, state));
        QCOMPARE(seen[1], qMakePair(13, state));
    }

    // The first press is not an auto-repeat and the next two are; every one of them reaches the
    // handler. A handler returning false swallows the key, so X is counted but never typed.
    void keyPressedOnEveryRepeatAndMaySwallow() {
        int presses = 0;
        ProbeWindow::onCreation = [&](forms::FormWindow& window) {
            window.setKeyPressedHandler(forms::login::kPasswordBox, [&](int key, int) {
                ++presses;
                return key != 'X'; // swallow X
            });
        };
        forms::FormWindow* window = loadShown(WindowKind::Login);
        auto* entry = window->control(forms::login::kPasswordBox);
        for (int i = 0; i < 3; ++i) {
            // The last constructor argument marks the event as an auto-repeat, true for the second
            // and third presses.
            QKeyEvent repeat(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"),
                             i > 0);
            QApplication::sendEvent(entry, &repeat);
        }
        QTest::keyClick(entry, Qt::Key_X, Qt::NoModifier);
        // Four presses for four key-downs: the key release that keyClick also sends is not
        // counted.
        QCOMPARE(presses, 4);
        QCOMPARE(entry->text(), QStringLiteral("aaa"));
    }

    // Every key that starts a new line gives the same line feed in the text handed to the store.
    void lineBreaksInMultiLineBoxes() {
        forms::FormWindow* am = loadShown(WindowKind::AccountManager);
        for (forms::Control<QPlainTextEdit> name :
             {forms::manager::kNoteBox, forms::manager::kUrlBox}) {
            QWidget* box = am->control(name);
            box->setFocus();
            QTest::keyClicks(box, QStringLiteral("a"));
            QTest::keyClick(box, Qt::Key_Return);
            QTest::keyClicks(box, QStringLiteral("b"));
            QTest::keyClick(box, Qt::Key_Return, Qt::ShiftModifier);
            QTest::keyClicks(box, QStringLiteral("c"));
            QTest::keyClick(box, Qt::Key_Enter, Qt::KeypadModifier | Qt::ShiftModifier);
            QTest::keyClicks(box, QStringLiteral("d"));
            QCOMPARE(am->text(name), QStringLiteral("a\nb\nc\nd"));
        }
    }
};

// QTEST_MAIN sets up a full QApplication, which these tests need for widgets, windows, focus and
// message boxes.
QTEST_MAIN(ShellTest)
#include "test_shell.moc"
