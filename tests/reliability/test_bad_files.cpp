// Damaged, foreign and unwritable vault files through the real windows: nothing crashes, the
// engine's error box appears where a vault cannot be read, the gate stays shut unless the stored
// password can really be read, and the file is left byte for byte as it was.
#include "ReliabilityFixture.h"
#include "forms/ControlNames.h"
#include "forms/GridControl.h"
#include "manager/AccountManagerWindow.h"
#include "store/Keys.h"
#include "store/Schema.h"
#include "store/VaultConnection.h"
#include "tests/support/CrashedVault.h"
#include "tests/support/GuiFixture.h"
#include "tests/support/ProgramWindows.h"
#include "tests/support/VaultFixture.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>

#include <memory>

using namespace qv;
using app::WindowKind;

namespace {

constexpr int kRecords = 40;
constexpr int kPageSize = 4096;

// The master password "pw" and forty records with 1 KB notes, so the records fill pages of
// their own after the password's.
std::string contents() {
    std::string sql = "BEGIN; INSERT INTO 密码 VALUES ('pw');";
    for (int i = 1; i <= kRecords; ++i) {
        sql += "INSERT INTO qvacct (网站名, 账号, 备注) VALUES ('site" + std::to_string(i) +
               "', 'user', '" + std::string(1024, char('a' + i % 26)) + "');";
    }
    return sql + "COMMIT;";
}

void fillVault(const std::string& path) {
    test::execSql(path, contents());
}

// Runs SQL on a file opened with the given key, or in clear without one.
void execWithKey(const std::string& path, const std::string& key, const std::string& sql) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    const store::SqlitePtr db(raw);
    if (!key.empty() && !store::applyKey(db.get(), key)) {
        throw std::runtime_error("cannot key " + path);
    }
    if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db.get()));
    }
}

void writeFile(const std::string& path, const QByteArray& bytes) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write " + path);
    }
}

void flipByte(const std::string& path, qint64 offset) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadWrite) || !file.seek(offset)) {
        throw std::runtime_error("cannot open " + path);
    }
    char byte = 0;
    file.getChar(&byte);
    file.seek(offset);
    file.putChar(char(byte ^ 0x10));
}

const std::string kSchema = store::createTablesStatement();

// Each turns the fresh empty vault at path into one case's file.
void removeVault(const std::string& path) {
    QFile::remove(QString::fromStdString(path));
}
void directoryInstead(const std::string& path) {
    removeVault(path);
    QDir().mkdir(QString::fromStdString(path));
}
void emptyFile(const std::string& path) {
    writeFile(path, {});
}
void randomBytes(const std::string& path) {
    QByteArray noise(8 * kPageSize, '\0');
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    writeFile(path, noise);
}
void plainDatabase(const std::string& path) {
    removeVault(path);
    execWithKey(path, {}, kSchema + contents());
}
void anotherKey(const std::string& path) {
    removeVault(path);
    execWithKey(path, "another key", kSchema + contents());
}
void firstPageFlipped(const std::string& path) {
    fillVault(path);
    flipByte(path, kPageSize / 2);
}
void recordPageFlipped(const std::string& path) {
    fillVault(path);
    flipByte(path, QFileInfo(QString::fromStdString(path)).size() - kPageSize / 2);
}
void truncatedToHalf(const std::string& path) {
    fillVault(path);
    const QString file = QString::fromStdString(path);
    QFile::resize(file, QFileInfo(file).size() / 2);
}
// A change of every record cut off by a crash, and its journal lost: every page passes its
// check, yet the engine reads part of the records without an error.
void recordsTreeBroken(const std::string& path) {
    fillVault(path);
    test::loseJournalMidChange(path, "UPDATE qvacct SET 备注 = 备注 || 备注;");
}
void noTables(const std::string& path) {
    test::execSql(path, "DROP TABLE 密码; DROP TABLE qvacct;");
}
void recordsTableMissing(const std::string& path) {
    fillVault(path);
    test::execSql(path, "DROP TABLE qvacct;");
}
void accountsAsView(const std::string& path) {
    fillVault(path);
    test::execSql(path, "ALTER TABLE qvacct RENAME TO accounts;"
                        "CREATE VIEW qvacct AS SELECT * FROM accounts;");
}
// 编号 looks like a number but is not the row's key: two records can share one.
void numberNotTheKey(const std::string& path) {
    test::execSql(path, "DROP TABLE qvacct; CREATE TABLE qvacct (编号 INTEGER, 网站名 TEXT,"
                        " 账号 TEXT, 备注 TEXT, 网址 TEXT, 密码 TEXT, 邮箱账号 TEXT, 密保1 TEXT,"
                        " 密保2 TEXT, 密保3 TEXT);");
    fillVault(path);
}
void triggerOnAccounts(const std::string& path) {
    fillVault(path);
    test::execSql(path, "CREATE TABLE copies (n); CREATE TRIGGER fan AFTER INSERT ON qvacct"
                        " BEGIN INSERT INTO copies SELECT 编号 FROM qvacct; END;");
}
void leftEmpty(const std::string&) {}

// What the windows can read of a case's file.
enum class Reads {
    Nothing,    // every statement fails with the engine's box
    Password,   // the password table opens, the records do not
    Everything, // the file is made immutable: everything reads, no change is stored
};

struct BadVault {
    using Setup = void (*)(const std::string& path);
    BadVault() = default;
    explicit BadVault(Setup setup, Reads reads = Reads::Nothing, const QString& stored = {})
        : setup(setup), reads(reads), stored(stored) {}

    Setup setup = nullptr;
    Reads reads = Reads::Nothing;
    QString stored; // the master password the gate can read ("" when none)
};

const QString kErrorTitle = QStringLiteral("错误");

// The engine's error box: its own text, no icon, the system's error caption.
bool isProviderError(const app::MessageBoxRequest& box) {
    return box.title == kErrorTitle && box.style == app::kStyleNoIcon && !box.text.isEmpty();
}

} // namespace

Q_DECLARE_METATYPE(BadVault)

class BadFilesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::startProgramShell(); }
    void cleanup() { test::destroyAllWindows(); }

    void badVault_data() {
        QTest::addColumn<BadVault>("vault");
        const QString pw = QStringLiteral("pw");
        QTest::newRow("missing file") << BadVault{removeVault};
        QTest::newRow("directory named like the vault") << BadVault{directoryInstead};
        QTest::newRow("empty file") << BadVault{emptyFile};
        QTest::newRow("random bytes") << BadVault{randomBytes};
        QTest::newRow("plain SQLite file") << BadVault{plainDatabase};
        QTest::newRow("vault with another key") << BadVault{anotherKey};
        QTest::newRow("first page flipped") << BadVault{firstPageFlipped};
        QTest::newRow("truncated vault") << BadVault{truncatedToHalf};
        QTest::newRow("no tables") << BadVault{noTables};
        QTest::newRow("record page flipped") << BadVault{recordPageFlipped, Reads::Password, pw};
        QTest::newRow("records' tree broken") << BadVault{recordsTreeBroken, Reads::Password, pw};
        // A vault is both tables with 编号 as the row key and nothing firing on changes; the
        // gate refuses anything else as it refuses a foreign file.
        QTest::newRow("records table missing") << BadVault{recordsTableMissing};
        QTest::newRow("records table is a view") << BadVault{accountsAsView};
        QTest::newRow("编号 not the row key") << BadVault{numberNotTheKey};
        QTest::newRow("trigger on the records") << BadVault{triggerOnAccounts};
        QTest::newRow("read-only, no password yet") << BadVault{leftEmpty, Reads::Everything};
        QTest::newRow("read-only with records") << BadVault{fillVault, Reads::Everything, pw};
    }

    void badVault() {
        QFETCH(BadVault, vault);
        test::ProgramDir dir;
        dir.enter();
        const QString path = QString::fromStdString(dir.vault());
        vault.setup(dir.vault());
        std::unique_ptr<reliability::ImmutableFile> immutable;
        if (vault.reads == Reads::Everything) {
            // Root writes through permission bits, so only the immutable flag makes it read-only.
            immutable = std::make_unique<reliability::ImmutableFile>(path);
            if (!immutable->active()) {
                QSKIP("this file system or process cannot make a file immutable");
            }
        }
        const QByteArray hash = reliability::fileHash(path);
        const QStringList entries = reliability::listing(dir.path());
        const int loadBoxes = vault.reads == Reads::Nothing ? 1 : 0;
        test::MessageRecorder boxes;

        // Start-up: a readable password hands over to the login at once; a password table that
        // cannot be read asks for no new password, and the start-up window goes; a table read
        // without a password waits, and a password that cannot be stored is never announced
        // as stored.
        app::LoadWindow(WindowKind::SetPassword);
        QVERIFY2(boxes.shown().size() == loadBoxes, qPrintable(boxes.texts().join(u'|')));
        QVERIFY(boxes.shown().isEmpty() || isProviderError(boxes.shown()[0]));
        QCOMPARE(bool(app::LoadedWindow(WindowKind::Login)), !vault.stored.isEmpty());
        if (vault.reads == Reads::Nothing) {
            test::turnEventLoop();
            QVERIFY(!app::LoadedWindow(WindowKind::SetPassword));
            QVERIFY(!app::LoadedWindow(WindowKind::Login));
            QCOMPARE(boxes.shown().size(), loadBoxes);
        } else if (vault.stored.isEmpty()) {
            forms::FormWindow* start = app::LoadedWindow(WindowKind::SetPassword);
            start->setText(forms::setpassword::kPasswordBox, QStringLiteral("新密码"));
            start->setText(forms::setpassword::kRepeatBox, QStringLiteral("新密码"));
            QTest::mouseClick(start->control(forms::gates::kOkButton), Qt::LeftButton);
            QCOMPARE(boxes.texts().mid(loadBoxes), QStringList{gate::kPasswordNotSavedText});
            test::turnEventLoop();
            QVERIFY(!app::LoadedWindow(WindowKind::Login));
        }
        test::destroyAllWindows();

        // Login: the empty entry never opens the gate; "pw" only where it was really read.
        boxes.clear();
        app::LoadWindow(WindowKind::Login);
        QCOMPARE(boxes.shown().size(), loadBoxes);
        forms::FormWindow* login = app::LoadedWindow(WindowKind::Login);
        QTest::mouseClick(login->control(forms::login::kOkButton), Qt::LeftButton);
        QCOMPARE(boxes.texts().mid(loadBoxes), QStringList{QStringLiteral("密码错误")});
        boxes.clear();
        login->setText(forms::login::kPasswordBox, QStringLiteral("pw"));
        QTest::mouseClick(login->control(forms::login::kOkButton), Qt::LeftButton);
        if (vault.stored.isEmpty()) {
            QCOMPARE(boxes.texts(), QStringList{QStringLiteral("密码错误")});
            QVERIFY(!app::LoadedWindow(WindowKind::AccountManager));
        } else {
            QCOMPARE(boxes.texts().value(0), QStringLiteral("欢迎使用"));
            QCOMPARE(boxes.shown().size(), vault.reads == Reads::Everything ? 1 : 2);
            QVERIFY(app::LoadedWindow(WindowKind::AccountManager));
        }
        test::destroyAllWindows();

        // The account manager opened on the file directly.
        boxes.clear();
        app::LoadWindow(WindowKind::AccountManager);
        forms::FormWindow* manager = app::LoadedWindow(WindowKind::AccountManager);
        auto* grid = manager->control(forms::manager::kGrid);
        const auto click = [&](forms::Control<QPushButton> button) {
            QTest::mouseClick(manager->control(button), Qt::LeftButton);
        };
        if (vault.reads != Reads::Everything) {
            // Every statement fails with the engine's box, and nothing is written.
            QCOMPARE(boxes.shown().size(), 1);
            QCOMPARE(grid->rowCount(), 1);
            click(forms::manager::kAddButton);
            manager->setText(forms::manager::kNumberBox, QString::number(kRecords));
            manager->setText(forms::manager::kSiteBox, QStringLiteral("changed"));
            click(forms::manager::kSaveButton);
            click(forms::manager::kSearchButton);
            QCOMPARE(boxes.shown().size(), 1 + 1 + 2 + 1);
            QCOMPARE(grid->rowCount(), 1);
        } else {
            // Read-only: the list shows, and every change is refused with the engine's word.
            const int rows = vault.stored.isEmpty() ? 1 : kRecords + 1;
            QVERIFY(boxes.shown().isEmpty());
            QCOMPARE(grid->rowCount(), rows);
            click(forms::manager::kAddButton);
            QCOMPARE(grid->rowCount(), rows);
            if (rows > 1) {
                QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                                  grid->cellRect(1, 1).center());
                manager->setText(forms::manager::kSiteBox, QStringLiteral("changed"));
                click(forms::manager::kSaveButton);
                QCOMPARE(grid->cellText(1, 1), QStringLiteral("site1"));
                QCOMPARE(manager->text(forms::manager::kSiteBox), QStringLiteral("changed"));
                click(forms::manager::kDeleteButton);
                QCOMPARE(grid->rowCount(), rows);
            }
            QCOMPARE(boxes.texts(),
                     QStringList(rows > 1 ? 3 : 1,
                                 QStringLiteral("attempt to write a readonly database")));
        }
        for (const auto& box : boxes.shown()) {
            QVERIFY2(isProviderError(box), qPrintable(box.text));
        }
        test::destroyAllWindows();

        QCOMPARE(reliability::fileHash(path), hash);
        QCOMPARE(reliability::listing(dir.path()), entries);
    }
};

QTEST_MAIN(BadFilesTest)
#include "test_bad_files.moc"
