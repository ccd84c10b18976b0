// The set-password and login windows over real vault files, driven as a user would.
#include "forms/GridControl.h"
#include "manager/AccountManagerWindow.h"
#include "store/Protection.h"
#include "tests/support/GuiFixture.h"
#include "tests/support/ProgramWindows.h"
#include "tests/support/VaultFixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace qv;
using app::WindowKind;
using Rows = std::vector<std::vector<std::optional<std::string>>>;
Q_DECLARE_METATYPE(Rows)

namespace {

// Returns whichever window of that kind is loaded right now, or null. The tests treat null as "not
// loaded" or "already closed", so each check calls this again instead of keeping a pointer across
// an event-loop turn.
forms::FormWindow* window(WindowKind kind) {
    return app::LoadedWindow(kind);
}

// Reads the password column of every row straight from the vault file, without going through the
// windows. This lets a test compare what was really written with what a box announced. Each cell
// comes back as an optional string.
Rows storedPasswords(const test::ProgramDir& dir) {
    return test::querySql(dir.vault(), "select 密码1 from 密码");
}

// Clears the box first so that earlier text cannot prefix the new text. It then sends real key
// clicks through QTest instead of assigning the text, so typed input reaches the box as it would
// from a user.
void typeInto(forms::FormWindow* w, forms::Control<QLineEdit> box, const QString& text) {
    QLineEdit* edit = w->control(box);
    edit->clear();
    QTest::keyClicks(edit, text);
}

// A fresh program folder, the current one, whose vault has had `setup` run on it (nothing when
// empty), with the window of `kind` loaded and every box shown from the start recorded.
struct Started {
    // The set-password window checks the stored password while it loads:
    // storedPasswordHandsOverToLogin already sees the login right after construction. So entering
    // the folder and running the setup SQL must both finish before LoadWindow.
    Started(WindowKind kind, const std::string& setup = {}) {
        dir.enter();
        if (!setup.empty()) {
            test::execSql(dir.vault(), setup);
        }
        app::LoadWindow(kind);
    }
    // Members are built before the constructor body runs. The recorder is therefore already
    // listening when LoadWindow shows its first box.
    test::ProgramDir dir;
    test::MessageRecorder boxes;
};

// Expected texts are written as UTF-8 literals. Converting them explicitly keeps the Chinese and
// emoji characters intact when they are compared with the boxes' QString texts.
QString message(const char* utf8) {
    return QString::fromUtf8(utf8);
}

} // namespace

class GateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before any test function.
    void initTestCase() { test::startProgramShell(); }
    // QtTest calls this after every test function and after every data row. Each row therefore
    // starts with no window loaded, and window() returns null for any kind the row did not load
    // itself.
    void cleanup() { test::destroyAllWindows(); }

    // Each row leaves the first password row missing, NULL or empty text. All three must count as
    // "no password yet".
    void waitsWithoutStoredPassword_data() {
        QTest::addColumn<QString>("setup");
        QTest::newRow("empty table") << QString();
        QTest::newRow("NULL first row") << QStringLiteral("insert into 密码 values (NULL);");
        QTest::newRow("empty text first row") << QStringLiteral("insert into 密码 values ('');");
    }
    // Turning the event loop lets any deferred close or hand-over happen. Only then does the test
    // check that the set-password window is still up, that no login exists and that no box
    // appeared.
    void waitsWithoutStoredPassword() {
        QFETCH(QString, setup);
        Started program(WindowKind::SetPassword, setup.toStdString());
        test::turnEventLoop();
        QVERIFY(window(WindowKind::SetPassword) && window(WindowKind::SetPassword)->isVisible());
        QVERIFY(!window(WindowKind::Login));
        QVERIFY(program.boxes.shown().isEmpty());
    }

    // With a stored password the login is visible right after loading. The set-password window
    // closes only after the event loop turns. The QPointer becomes null once that window is
    // deleted, which is how the later check detects the close.
    void storedPasswordHandsOverToLogin() {
        Started program(WindowKind::SetPassword, "insert into 密码 values ('s3cret');");
        QPointer<forms::FormWindow> start = window(WindowKind::SetPassword);
        QVERIFY(window(WindowKind::Login) && window(WindowKind::Login)->isVisible());
        test::turnEventLoop();
        QVERIFY(!start);
        QVERIFY(window(WindowKind::Login));
        QVERIFY(program.boxes.shown().isEmpty());
    }

    // The rows differ by exactly one character, by letter case or by a trailing blank, so the
    // comparison must be exact. A single blank counts as a password; only a fully empty pair gets
    // the "请输入密码" box, and an empty first entry with a nonempty second is a mismatch. Only style
    // 64 is treated as acceptance below.
    void confirm_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("style");
        const QString mismatch = message("两次密码不一样");
        const QString retype = message("重新输入");
        QTest::newRow("last character")
            << message("abc1") << message("abc2") << mismatch << retype << 16;
        QTest::newRow("letter case")
            << message("Secret") << message("secret") << mismatch << retype << 16;
        QTest::newRow("trailing blank")
            << message("secret") << message("secret ") << mismatch << retype << 16;
        QTest::newRow("first empty") << QString() << message("secret") << mismatch << retype << 16;
        QTest::newRow("both empty")
            << QString() << QString() << message("请输入密码") << message("信息：") << 0;
        QTest::newRow("single blank") << message(" ") << message(" ") << message("成功设置密码")
                                      << message("设置成功，请牢记") << 64;
        QTest::newRow("chinese and emoji")
            << message("密码😀") << message("密码😀") << message("成功设置密码")
            << message("设置成功，请牢记") << 64;
    }
    // One click on OK must produce exactly one box. After the event loop turns, acceptance means
    // the login exists, the set-password window is gone and exactly one row holds the first entry.
    // Otherwise nothing is stored and both entries keep their text so the user can correct them.
    void confirm() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, text);
        QFETCH(QString, title);
        QFETCH(int, style);
        Started program(WindowKind::SetPassword);
        forms::FormWindow* w = window(WindowKind::SetPassword);
        w->setText(forms::setpassword::kPasswordBox, first);
        w->setText(forms::setpassword::kRepeatBox, second);
        QTest::mouseClick(w->control(forms::setpassword::kOkButton), Qt::LeftButton);
        QCOMPARE(program.boxes.shown().size(), 1);
        QCOMPARE(program.boxes.shown()[0].text, text);
        QCOMPARE(program.boxes.shown()[0].title, title);
        QCOMPARE(program.boxes.shown()[0].style, style);
        test::turnEventLoop();
        const bool accepted = style == 64;
        QCOMPARE(bool(window(WindowKind::Login)), accepted);
        QCOMPARE(bool(window(WindowKind::SetPassword)), !accepted);
        if (accepted) {
            QCOMPARE(storedPasswords(program.dir), (Rows{{first.toStdString()}}));
        } else {
            QVERIFY(storedPasswords(program.dir).empty());
            QCOMPARE(window(WindowKind::SetPassword)->text(forms::setpassword::kPasswordBox),
                     first);
            QCOMPARE(window(WindowKind::SetPassword)->text(forms::setpassword::kRepeatBox), second);
        }
    }

    // A rejected confirm changes nothing; the valid one after it stores exactly one row, and the
    // login window that follows accepts that password (typed, then Enter).
    void setThenLogIn() {
        Started program(WindowKind::SetPassword);
        forms::FormWindow* w = window(WindowKind::SetPassword);
        // The password contains an inner blank, so the stored value must keep it.
        typeInto(w, forms::setpassword::kPasswordBox, QStringLiteral("Pass word"));
        typeInto(w, forms::setpassword::kRepeatBox, QStringLiteral("Pass wordX"));
        // Enter in the repeat box acts like OK: the mismatch box is the only box shown so far.
        QTest::keyClick(w->control(forms::setpassword::kRepeatBox), Qt::Key_Return);
        QCOMPARE(program.boxes.texts(), QStringList{message("两次密码不一样")});
        // Enter in the first entry does nothing special.
        QTest::keyClick(w->control(forms::setpassword::kPasswordBox), Qt::Key_Return);
        // The count is unchanged, which shows that Enter in the first box showed nothing.
        QCOMPARE(program.boxes.shown().size(), 1);
        // Only the repeat box is retyped. The first box still holds "Pass word", so the pair now
        // matches.
        typeInto(w, forms::setpassword::kRepeatBox, QStringLiteral("Pass word"));
        QTest::keyClick(w->control(forms::setpassword::kRepeatBox), Qt::Key_Return);
        QCOMPARE(program.boxes.texts().last(), message("成功设置密码"));
        // Exactly one row is stored, even though a rejected confirm came first.
        QCOMPARE(storedPasswords(program.dir), (Rows{{"Pass word"}}));
        test::turnEventLoop();
        forms::FormWindow* login = window(WindowKind::Login);
        QVERIFY(login && !window(WindowKind::SetPassword));

        // Clearing the recorder makes the login's box the first recorded entry.
        program.boxes.clear();
        typeInto(login, forms::login::kPasswordBox, QStringLiteral("Pass word"));
        QTest::keyClick(login->control(forms::login::kPasswordBox), Qt::Key_Return);
        QCOMPARE(program.boxes.shown().size(), 1);
        QCOMPARE(program.boxes.shown()[0].text, message("欢迎使用"));
        QCOMPARE(program.boxes.shown()[0].title, message("信息："));
        QCOMPARE(program.boxes.shown()[0].style, 64);
        // The manager already exists before the loop turns, while the login is removed only
        // afterwards. The next window is created first and the old one is closed later.
        QVERIFY(window(WindowKind::AccountManager));
        test::turnEventLoop();
        QVERIFY(!window(WindowKind::Login));
        QVERIFY(window(WindowKind::AccountManager)->isVisible());
    }

    // The installed program: the folder beside the executable is not the user's, so the gate and
    // the manager use the vault made in the user's data folder, from its first start on.
    void installedLayoutUsesTheUsersVault() {
        // The current folder stands for the one beside the executable. Its vault receives a
        // password that must be ignored.
        test::ProgramDir dir;
        dir.enter();
        // Were the executable's folder still used, this password would skip the first run.
        test::execSql(dir.vault(), "insert into 密码 values ('beside the executable');");
        // QTemporaryDir deletes its folder when it goes out of scope at the end of the test.
        QTemporaryDir data;
        const QString folder = data.path() + QStringLiteral("/quorvel");
        QString error;
        // Any failure text lands in error and is printed by QVERIFY2. The vault directory is set
        // before any window loads, so the gate and the manager both read from it.
        QVERIFY2(app::PrepareVaultDirectory(folder, error), qPrintable(error));
        app::SetVaultDirectory(folder);
        // The vault file inside the prepared folder is named qv.mdb. It must already exist,
        // because the account row is written straight into it.
        const std::string vault = (folder + QStringLiteral("/qv.mdb")).toStdString();
        test::execSql(vault, "insert into qvacct (网站名) values ('mine');");

        test::MessageRecorder boxes;
        app::LoadWindow(WindowKind::SetPassword);
        forms::FormWindow* w = window(WindowKind::SetPassword);
        typeInto(w, forms::setpassword::kPasswordBox, QStringLiteral("pw"));
        typeInto(w, forms::setpassword::kRepeatBox, QStringLiteral("pw"));
        QTest::keyClick(w->control(forms::setpassword::kRepeatBox), Qt::Key_Return);
        // The only box is the success message. The user's vault, which has no password, therefore
        // went through first-run setup.
        QCOMPARE(boxes.texts(), QStringList{message("成功设置密码")});
        QCOMPARE(test::querySql(vault, "select 密码1 from 密码"), (Rows{{"pw"}}));
        test::turnEventLoop();
        forms::FormWindow* login = window(WindowKind::Login);
        QVERIFY(login);
        typeInto(login, forms::login::kPasswordBox, QStringLiteral("pw"));
        QTest::keyClick(login->control(forms::login::kPasswordBox), Qt::Key_Return);
        QCOMPARE(boxes.texts().last(), message("欢迎使用"));
        forms::FormWindow* manager = window(WindowKind::AccountManager);
        QVERIFY(manager);
        // Two rows means the header row plus the single account 'mine'. Column 1 shows the site
        // name.
        QCOMPARE(manager->control(forms::manager::kGrid)->rowCount(), 2);
        QCOMPARE(manager->control(forms::manager::kGrid)->cellText(1, 1), QStringLiteral("mine"));
        // The vault beside the executable still holds only its own password, so nothing was
        // written there.
        QCOMPARE(storedPasswords(dir), (Rows{{"beside the executable"}}));
    }

    void wrongPasswords_data() {
        QTest::addColumn<QString>("typed");
        // Each entry differs from the stored 'Secret密' by letter case, by a trailing blank, by
        // being empty or by being a prefix. None of them may pass.
        QTest::newRow("letter case") << message("secret密");
        QTest::newRow("trailing blank") << message("Secret密 ");
        QTest::newRow("empty") << QString();
        QTest::newRow("prefix") << message("Secret");
    }
    void wrongPasswords() {
        QFETCH(QString, typed);
        Started program(WindowKind::Login, "insert into 密码 values ('Secret密');");
        forms::FormWindow* login = window(WindowKind::Login);
        login->setText(forms::login::kPasswordBox, typed);
        // Ten clicks each give their own box. Afterwards the entry still holds what was typed and
        // no manager opened. The same window then accepts the right password, so repeated failures
        // do not shut it.
        for (int i = 0; i < 10; ++i) {
            QTest::mouseClick(login->control(forms::login::kOkButton), Qt::LeftButton);
        }
        QCOMPARE(program.boxes.shown().size(), 10);
        for (const auto& box : program.boxes.shown()) {
            QCOMPARE(box.text, message("密码错误"));
            QCOMPARE(box.title, message("重新输入"));
            QCOMPARE(box.style, 16);
        }
        QCOMPARE(login->text(forms::login::kPasswordBox), typed);
        QVERIFY(!window(WindowKind::AccountManager));
        login->setText(forms::login::kPasswordBox, message("Secret密"));
        QTest::mouseClick(login->control(forms::login::kOkButton), Qt::LeftButton);
        QCOMPARE(program.boxes.texts().last(), message("欢迎使用"));
        QVERIFY(window(WindowKind::AccountManager));
    }

    // Nothing stored must never be announced as stored: the window stays with its entries.
    // Also where the password would go into an existing first row without one.
    void passwordThatCannotBeStored_data() {
        QTest::addColumn<QString>("setup");
        // Both rows expect no box during loading.
        QTest::addColumn<int>("boxesAtStart");
        // The CHECK constraint lets the column hold only NULL. The database refuses to store "abc"
        // whether the program inserts a row or fills an existing one.
        const QString refusing = QStringLiteral(
            "drop table 密码; create table 密码 (密码1 TEXT CHECK (密码1 IS NULL));");
        QTest::newRow("insert refused") << refusing << 0;
        QTest::newRow("NULL first row, write refused")
            << refusing + QStringLiteral("insert into 密码 values (NULL);") << 0;
    }
    void passwordThatCannotBeStored() {
        QFETCH(QString, setup);
        QFETCH(int, boxesAtStart);
        test::ProgramDir dir;
        dir.enter();
        test::execSql(dir.vault(), setup.toStdString());
        // A snapshot taken before loading, used to show that the refused confirm changed no row.
        const Rows before = storedPasswords(dir);
        test::MessageRecorder boxes;
        app::LoadWindow(WindowKind::SetPassword);
        QCOMPARE(boxes.shown().size(), boxesAtStart);
        forms::FormWindow* w = window(WindowKind::SetPassword);
        w->setText(forms::setpassword::kPasswordBox, QStringLiteral("abc"));
        w->setText(forms::setpassword::kRepeatBox, QStringLiteral("abc"));
        QTest::mouseClick(w->control(forms::setpassword::kOkButton), Qt::LeftButton);
        QCOMPARE(boxes.shown().size(), boxesAtStart + 1);
        // The failure is reported with gate::kPasswordNotSavedText and style 16, the same style as
        // the other refusals.
        QCOMPARE(boxes.shown().last().text, gate::kPasswordNotSavedText);
        QCOMPARE(boxes.shown().last().style, 16);
        QVERIFY(!boxes.texts().contains(message("成功设置密码")));
        test::turnEventLoop();
        // After the loop turns no login exists, and the entry still holds "abc" so the user can
        // try again.
        QVERIFY(!window(WindowKind::Login));
        QCOMPARE(window(WindowKind::SetPassword)->text(forms::setpassword::kPasswordBox),
                 QStringLiteral("abc"));
        QCOMPARE(storedPasswords(dir), before);
    }

    // A vault whose password table cannot be read may well hold a password: the start-up shows
    // the store's box and goes, without offering a new one, and the file is left as it was.
    void unreadableVaultOffersNoNewPassword_data() {
        QTest::addColumn<QString>("damage");
        // There are three ways to damage the vault: delete it, invert its first byte, or invert
        // one byte inside page 2.
        QTest::newRow("missing vault") << QStringLiteral("remove");
        QTest::newRow("not a vault") << QStringLiteral("noise");
        QTest::newRow("password table's page damaged") << QStringLiteral("flip");
    }
    void unreadableVaultOffersNoNewPassword() {
        QFETCH(QString, damage);
        test::ProgramDir dir;
        dir.enter();
        test::execSql(dir.vault(), "insert into 密码 values ('s3cret');");
        QFile file(QString::fromStdString(dir.vault()));
        if (damage == u"remove") {
            QVERIFY(file.remove());
        } else {
            // The password table's rows are on page 2 (4,096 bytes a page): one changed byte
            // there fails the page's check, while the schema on page 1 still reads.
            const qint64 at = damage == u"flip" ? 4096 + 2048 : 0;
            // The byte is read and its bitwise complement written back, so it changes whatever its
            // value was; for example 0x53 becomes 0xAC.
            char byte = 0;
            QVERIFY(file.open(QIODevice::ReadWrite) && file.seek(at) && file.getChar(&byte));
            QVERIFY(file.seek(at) && file.putChar(char(~byte)));
            file.close();
        }
        // The bytes are captured after the damage but before loading, so the final comparison
        // shows that loading wrote nothing. For a removed file nothing is captured and that
        // comparison is skipped.
        const std::string before = damage == u"remove" ? "" : test::fileBytes(dir.vault());
        test::MessageRecorder boxes;
        app::LoadWindow(WindowKind::SetPassword);
        // Exactly one box, titled "错误" with style 0, appears during loading, before any event-loop
        // turn. No login is offered.
        QCOMPARE(boxes.shown().size(), 1);
        QCOMPARE(boxes.shown()[0].title, message("错误"));
        QCOMPARE(boxes.shown()[0].style, 0);
        QVERIFY(!window(WindowKind::Login));
        test::turnEventLoop();
        // After the loop turns the set-password window is gone as well, and no further box
        // appears.
        QVERIFY(!window(WindowKind::SetPassword));
        QVERIFY(!window(WindowKind::Login));
        QCOMPARE(boxes.shown().size(), 1);
        if (damage != u"remove") {
            QVERIFY(test::fileBytes(dir.vault()) == before);
        }
    }

    // A password chosen while the first row holds none goes where the login reads it: the login
    // accepts it, and the next start goes straight to the login with no row added.
    void chosenPasswordIsTheOneLoginReads_data() {
        QTest::addColumn<QString>("setup");
        // The stored column describes the state afterwards. In the NULL and empty-text rows the
        // new password takes the first row's place instead of adding a row. When an 'older' row
        // follows, the order stays new, then older.
        QTest::addColumn<Rows>("stored");
        QTest::newRow("empty table") << QString() << Rows{{"new pw"}};
        QTest::newRow("NULL first row")
            << QStringLiteral("insert into 密码 values (NULL);") << Rows{{"new pw"}};
        QTest::newRow("empty text first row")
            << QStringLiteral("insert into 密码 values ('');") << Rows{{"new pw"}};
        QTest::newRow("NULL first row, another after it")
            << QStringLiteral("insert into 密码 values (NULL), ('older');")
            << Rows{{"new pw"}, {"older"}};
    }
    void chosenPasswordIsTheOneLoginReads() {
        QFETCH(QString, setup);
        QFETCH(Rows, stored);
        Started program(WindowKind::SetPassword, setup.toStdString());
        forms::FormWindow* w = window(WindowKind::SetPassword);
        w->setText(forms::setpassword::kPasswordBox, QStringLiteral("new pw"));
        w->setText(forms::setpassword::kRepeatBox, QStringLiteral("new pw"));
        QTest::mouseClick(w->control(forms::setpassword::kOkButton), Qt::LeftButton);
        QCOMPARE(program.boxes.texts(), QStringList{message("成功设置密码")});
        QCOMPARE(storedPasswords(program.dir), stored);
        test::turnEventLoop();
        forms::FormWindow* login = window(WindowKind::Login);
        QVERIFY(login);
        login->setText(forms::login::kPasswordBox, QStringLiteral("new pw"));
        QTest::mouseClick(login->control(forms::login::kOkButton), Qt::LeftButton);
        QCOMPARE(program.boxes.texts().last(), message("欢迎使用"));
        QVERIFY(window(WindowKind::AccountManager));

        // This is a second start in the same folder. It must go straight to the login with no box,
        // and the rows must stay exactly as after the first start.
        test::destroyAllWindows();
        program.boxes.clear();
        app::LoadWindow(WindowKind::SetPassword);
        test::turnEventLoop();
        QVERIFY(!window(WindowKind::SetPassword));
        QVERIFY(window(WindowKind::Login));
        QVERIFY(program.boxes.shown().isEmpty());
        QCOMPARE(storedPasswords(program.dir), stored);
    }

    // A protected vault: the start-up window hands over to the login at once, with nothing
    // opened and no key derived. Each confirm derives the key once; a password that does not
    // open the vault shows only "密码错误" and the window stays with it. The one that opens it is
    // checked against the stored password as in any vault, except that a vault whose password
    // table holds none lets its owner in. The account manager that follows opens the vault with
    // the key the login derived.
    void protectedVaultLogin_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("tries");
        // acceptedTry is the index of the try expected to get in, or -1 when none should.
        QTest::addColumn<int>("acceptedTry");
        const QString master = message("Pass 密码 1");
        // The exact master is accepted only after an empty try, a lower-case try and a
        // trailing-blank try. With no stored password, or a NULL one, the master gets in. With
        // 'other' stored, neither the master nor 'other' gets in.
        QTest::newRow("password as made")
            << QString() << QStringList{QString(), message("pass 密码 1"), master + u' ', master}
            << 3;
        QTest::newRow("no stored password")
            << QStringLiteral("delete from 密码;") << QStringList{message("other"), master} << 1;
        QTest::newRow("NULL stored password") << QStringLiteral("update 密码 set 密码1 = NULL;")
                                              << QStringList{QString(), master} << 1;
        QTest::newRow("stored password differs")
            << QStringLiteral("update 密码 set 密码1 = 'other';")
            << QStringList{master, message("other")} << -1;
    }
    void protectedVaultLogin() {
        QFETCH(QString, setup);
        QFETCH(QStringList, tries);
        QFETCH(int, acceptedTry);
        test::ProgramDir dir;
        dir.enter();
        // The plain vault is removed so that a protected one, locked with the master password, can
        // be made in the same folder.
        QVERIFY(QFile::remove(QString::fromStdString(dir.vault())));
        test::makeProtectedVault(dir.path().toStdString(), "Pass 密码 1");
        // The two accounts and the row's setup SQL are written while this process can still open
        // the vault.
        test::execSql(dir.vault(), "insert into qvacct (网站名) values ('site1'), ('site2');" +
                                       setup.toStdString());
        // Nothing in this process knows the key, as at a real start.
        store::forgetUnlockedKey(*store::protectedSaltOf(dir.vault()));

        test::MessageRecorder boxes;
        // The counter is read before loading. Loading and the hand-over must not derive a key, and
        // each later confirm must add exactly one derivation.
        int derivations = store::keyDerivationCount();
        app::LoadWindow(WindowKind::SetPassword);
        test::turnEventLoop();
        QVERIFY(!window(WindowKind::SetPassword));
        forms::FormWindow* login = window(WindowKind::Login);
        QVERIFY(login && login->isVisible());
        // The login's connection is not yet open, so nothing was opened at start-up.
        QVERIFY(!login->connection(forms::login::kConnection).isOpen());
        QVERIFY(boxes.shown().isEmpty());
        QCOMPARE(store::keyDerivationCount(), derivations);

        for (int i = 0; i < tries.size(); ++i) {
            login->setText(forms::login::kPasswordBox, tries[i]);
            QTest::keyClick(login->control(forms::login::kPasswordBox), Qt::Key_Return);
            // Each Enter adds exactly one derivation, whether the password is wrong or right.
            QCOMPARE(store::keyDerivationCount(), ++derivations);
            QCOMPARE(boxes.shown().size(), i + 1);
            if (i == acceptedTry) {
                QCOMPARE(boxes.shown().last().text, message("欢迎使用"));
                break;
            }
            QCOMPARE(boxes.shown().last().text, message("密码错误"));
            QCOMPARE(boxes.shown().last().style, 16);
            // After a failure the entry keeps what was typed and the window stays enabled for the
            // next try.
            QCOMPARE(login->text(forms::login::kPasswordBox), tries[i]);
            QVERIFY(login->isEnabled());
            QVERIFY(!window(WindowKind::AccountManager));
        }
        forms::FormWindow* manager = window(WindowKind::AccountManager);
        QCOMPARE(bool(manager), acceptedTry >= 0);
        if (manager) {
            // Three rows means the header plus site1 and site2. The unchanged derivation count
            // shows that the manager used the login's key.
            QCOMPARE(manager->control(forms::manager::kGrid)->rowCount(), 3);
            QCOMPARE(store::keyDerivationCount(), derivations);
            test::turnEventLoop();
            QVERIFY(!window(WindowKind::Login));
        }
    }

    // An empty stored password (unreadable vault, NULL first row) never opens the gate.
    void emptyStoredPasswordKeepsGateShut_data() {
        QTest::addColumn<bool>("removeVault");
        // A missing vault and a NULL first row both leave the login with no stored password to
        // match.
        QTest::newRow("missing vault") << true;
        QTest::newRow("NULL first row") << false;
    }
    void emptyStoredPasswordKeepsGateShut() {
        QFETCH(bool, removeVault);
        test::ProgramDir dir;
        dir.enter();
        if (removeVault) {
            QVERIFY(QFile::remove(QString::fromStdString(dir.vault())));
        } else {
            test::execSql(dir.vault(), "insert into 密码 values (NULL);");
        }
        test::MessageRecorder boxes;
        app::LoadWindow(WindowKind::Login);
        // A missing vault shows one box while loading; a NULL first row shows none. Clearing the
        // recorder afterwards means only the login attempts are counted.
        QCOMPARE(boxes.shown().size(), removeVault ? 1 : 0);
        boxes.clear();
        forms::FormWindow* login = window(WindowKind::Login);
        // An empty entry and "x" are both refused with "密码错误", so an empty entry does not match an
        // empty stored password.
        for (const QString& typed : {QString(), QStringLiteral("x")}) {
            login->setText(forms::login::kPasswordBox, typed);
            QTest::mouseClick(login->control(forms::login::kOkButton), Qt::LeftButton);
        }
        QCOMPARE(boxes.texts(), (QStringList{message("密码错误"), message("密码错误")}));
        QVERIFY(!window(WindowKind::AccountManager));
    }
};

// QTEST_MAIN supplies main(). It creates the application object and runs every private slot of
// GateTest.
QTEST_MAIN(GateTest)
#include "forms/ControlNames.h"
#include "test_gate.moc"
