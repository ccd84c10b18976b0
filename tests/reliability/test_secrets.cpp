// Secrets stay inside the vault. A whole session through the real windows (set the master
// password, log in, add, save, search, delete) runs with every place the process may write
// (temporary files, home, caches, run-time files) pointed into one private directory. Then
// neither the vault's bytes nor anything else there, nor anything the process still holds open,
// nor any message it logged, shows the master password or a record's text.
#include "forms/ControlNames.h"
#include "forms/GridControl.h"
#include "gate/GateWindows.h"
#include "manager/AccountManagerWindow.h"
#include "store/Sqlite.h"
#include "tests/support/GuiFixture.h"
#include "tests/support/VaultFixture.h"

#include <sqlite3.h>

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QUuid>

#include <cstdlib>
#include <sys/stat.h>

using namespace qv;
using app::WindowKind;

namespace {

// Set in main before Qt starts.
QString privateRoot;

// Every message that reaches the handler is kept here, so the end of the test can search the whole
// log for secrets.
QStringList logged;
// The handler that was installed before this one, returned by qInstallMessageHandler; messages are
// passed on to it, and cleanupTestCase puts it back.
QtMessageHandler testLogger = nullptr;

// Records first, then forwards, so messages still show in the test output; when no earlier handler
// existed the message is only recorded.
void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    logged.append(message);
    if (testLogger) {
        testLogger(type, context, message);
    }
}

// A secret as the bytes it could leave behind: UTF-8 as stored, UTF-16 as Qt holds it.
QList<QByteArray> forms(const QString& secret) {
    // Each UTF-16 code unit is two bytes in host byte order, so a 10-character secret gives a
    // 20-byte pattern.
    const QByteArray utf16(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2);
    return {secret.toUtf8(), utf16};
}

// The secrets found in the bytes.
QStringList leaked(const QByteArray& bytes, const QStringList& secrets) {
    QStringList found;
    for (const QString& secret : secrets) {
        for (const QByteArray& form : forms(secret)) {
            if (bytes.contains(form)) {
                // Reports each secret at most once (the break stops at the first form found), cut
                // to 40 characters so the long note's prefix stays readable in the failure text.
                found.append(secret.left(40));
                break;
            }
        }
    }
    return found;
}

QByteArray contentsOf(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty and so never counts as a leak.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class SecretsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // Installed before the shell and windows start, so messages logged while they register are
        // caught too.
        testLogger = qInstallMessageHandler(recordMessage);
        app::InitShell();
        gate::RegisterGateWindows();
        manager::RegisterAccountManagerWindow();
    }
    void cleanupTestCase() { qInstallMessageHandler(testLogger); }

    void nothingReadableOutsideTheVault() {
        // A fresh tag per run makes every secret unique, so a match can only come from this
        // session.
        const QString tag = QUuid::createUuid().toString(QUuid::Id128);
        const QString master = QStringLiteral("主密码-") + tag;
        QStringList records;
        for (int k = 1; k <= 9; ++k) {
            records.append(QStringLiteral("记录%1-").arg(k) + tag);
        }
        QString longNote;
        // The note grows past 100000 characters, large enough to spill beyond small buffers; only
        // its first 60 characters are searched for.
        while (longNote.size() < 100000) {
            longNote += QStringLiteral("deleted note 已删除 ") + tag + QLatin1Char(' ');
        }
        // Eleven strings in all: the master password, the nine record texts and the note's prefix.
        const QStringList secrets = QStringList{master} + records + QStringList{longNote.left(60)};

        const QString program = privateRoot + QStringLiteral("/program");
        QVERIFY(QDir().mkpath(program));
        // The vault is made in the program directory, and the executable path points there too; at
        // the end that directory must hold nothing but the vault.
        const QString vault = QString::fromStdString(test::makeVault(program.toStdString()));
        app::SetExecutablePath(program + QStringLiteral("/quorvel"));
        test::MessageRecorder boxes;

        app::LoadWindow(WindowKind::SetPassword);
        forms::FormWindow* start = app::LoadedWindow(WindowKind::SetPassword);
        start->setText(forms::setpassword::kPasswordBox, master);
        start->setText(forms::setpassword::kRepeatBox, master);
        // Return in the repeat box submits the form; turning the event loop lets the login window
        // appear before it is looked up.
        QTest::keyClick(start->control(forms::setpassword::kRepeatBox), Qt::Key_Return);
        test::turnEventLoop();
        forms::FormWindow* login = app::LoadedWindow(WindowKind::Login);
        QVERIFY(login);
        login->setText(forms::login::kPasswordBox, master);
        QTest::keyClick(login->control(forms::login::kPasswordBox), Qt::Key_Return);
        test::turnEventLoop();
        forms::FormWindow* manager = app::LoadedWindow(WindowKind::AccountManager);
        QVERIFY(manager);
        auto* grid = manager->control(forms::manager::kGrid);
        const auto click = [&](forms::Control<QPushButton> button) {
            QTest::mouseClick(manager->control(button), Qt::LeftButton);
        };
        const auto select = [&](int row) {
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                              grid->cellRect(row, 1).center());
        };
        const QList<forms::EditBox> detailBoxes{
            forms::manager::kSiteBox,      forms::manager::kAccountBox,
            forms::manager::kNoteBox,      forms::manager::kUrlBox,
            forms::manager::kPasswordBox,  forms::manager::kEmailBox,
            forms::manager::kQuestion1Box, forms::manager::kQuestion2Box,
            forms::manager::kQuestion3Box};
        // Two empty records are added; row 1 takes the nine texts and row 2 the long note, which
        // is then deleted while row 2 is still selected, so deleted text must leave no trace
        // either.
        click(forms::manager::kAddButton);
        click(forms::manager::kAddButton);
        select(1);
        // detailBoxes and records both have nine entries, paired by index.
        for (int k = 0; k < detailBoxes.size(); ++k) {
            manager->setText(detailBoxes[k], records[k]);
        }
        click(forms::manager::kSaveButton);
        select(2);
        manager->setText(forms::manager::kNoteBox, longNote);
        click(forms::manager::kSaveButton);
        click(forms::manager::kDeleteButton);
        manager->setText(forms::manager::kSearchBox, records[0]);
        click(forms::manager::kSearchButton);
        // Row 0 is the grid's header, so one match gives two rows.
        QCOMPARE(grid->rowCount(), 2);
        QCOMPARE(grid->cellText(1, 1), records[0]);
        // Only the two expected boxes appeared: the password was set and the login succeeded.
        QCOMPARE(boxes.texts(),
                 (QStringList{QStringLiteral("成功设置密码"), QStringLiteral("欢迎使用")}));

        // The engine keeps its temporary data in memory, never in files in clear.
        sqlite3* db = manager->connection(forms::manager::kConnection).handle();
        QVERIFY(db);
        sqlite3_stmt* raw = nullptr;
        QCOMPARE(sqlite3_prepare_v2(db, "PRAGMA temp_store", -1, &raw, nullptr), SQLITE_OK);
        const store::StatementPtr tempStore(raw);
        QCOMPARE(sqlite3_step(tempStore.get()), SQLITE_ROW);
        const int setting = sqlite3_column_int(tempStore.get(), 0);
        const bool memory = sqlite3_compileoption_used("TEMP_STORE=3") ||
                            (sqlite3_compileoption_used("TEMP_STORE=2") && setting != 1) ||
                            (sqlite3_compileoption_used("TEMP_STORE=1") && setting == 2);
        QVERIFY2(memory, "the engine may write temporary files");

        // Everything the process has open while the window is up, deleted files included.
        QDirIterator descriptors(QStringLiteral("/proc/self/fd"), QDir::Files | QDir::System);
        while (descriptors.hasNext()) {
            const QString fd = descriptors.next();
            const QString target = QFile::symLinkTarget(fd);
            // The vault is checked on its own after the windows close; sockets, pipes and other
            // non-regular targets are skipped.
            if (target == vault || !QFileInfo(fd).isFile()) {
                continue;
            }
            QVERIFY2(leaked(contentsOf(fd), secrets).isEmpty(), qPrintable(target));
        }

        test::destroyAllWindows();
        // After the windows are gone, no journal, lock or other side file may remain beside the
        // vault.
        QCOMPARE(QDir(program).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("qv.mdb")});
        const QByteArray vaultBytes = contentsOf(vault);
        // The plain SQLite header must appear nowhere in the vault's bytes.
        QVERIFY(!vaultBytes.contains("SQLite format 3"));
        QCOMPARE(leaked(vaultBytes, secrets), QStringList());
        QDirIterator files(privateRoot, QDir::Files | QDir::Hidden | QDir::System,
                           QDirIterator::Subdirectories);
        // Counts every file under the private root, the vault included, for the summary line.
        int written = 0;
        while (files.hasNext()) {
            const QString file = files.next();
            ++written;
            QVERIFY2(leaked(contentsOf(file), secrets).isEmpty(), qPrintable(file));
        }
        qInfo("%d files under the private root, the vault included", written);
        // The log is joined and searched as UTF-8, the form in which messages would be written
        // out.
        QCOMPARE(leaked(logged.join(u'\n').toUtf8(), secrets), QStringList());
    }
};

// Every place the process may write outside the vault goes into one private directory, set
// before Qt or the engine read their environment.
int main(int argc, char** argv) {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char root[] = "/tmp/qv-secrets-XXXXXX";
    if (::mkdtemp(root) == nullptr) {
        return 2;
    }
    privateRoot = QString::fromLocal8Bit(root);
    // Temporary files from Qt and from the engine share one folder.
    const std::pair<const char*, const char*> places[] = {
        {"TMPDIR", "tmp"},           {"SQLITE_TMPDIR", "tmp"},      {"HOME", "home"},
        {"XDG_CACHE_HOME", "cache"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
        {"XDG_RUNTIME_DIR", "run"}};
    // Each folder is created with mode 0700 and set in the environment before QApplication exists;
    // a failing mkdir is ignored.
    for (const auto& [variable, folder] : places) {
        const std::string path = std::string(root) + "/" + folder;
        ::mkdir(path.c_str(), 0700);
        ::setenv(variable, path.c_str(), 1);
    }
    int result = 0;
    {
        QApplication application(argc, argv);
        SecretsTest test;
        result = QTest::qExec(&test, argc, argv);
    }
    // The private root is removed whatever the result, and the test's result is returned.
    QDir(privateRoot).removeRecursively();
    return result;
}

#include "test_secrets.moc"
