// The vault tool and the master password, run as a user runs it on real vault files: making a
// vault protected and ordinary again, changing its password, and every command asking for the
// password where it must, with the right and a wrong one on standard input.

#include "store/Protection.h"
#include "store/VaultRecordSet.h"
#include "tests/support/ToolTest.h"
#include "tests/support/VaultFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace qv;
using test::ToolRun;
using Rows = std::vector<std::vector<std::optional<std::string>>>;

namespace {

const QByteArray kMaster = "Pass 密码 1";
const QByteArray kNewMaster = "另一个 master";

QByteArray line(const QByteArray& text) {
    return text + '\n';
}

QByteArray sha256(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly)
               ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
               : QByteArray();
}

QStringList listing(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// With a display that cannot be reached, clip gets as far as the clipboard and stops there: a
// password that passed its check shows as that failure, never as a wrong password.
QProcessEnvironment unreachableDisplay() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":97531"));
    return environment;
}

} // namespace

class QvaultProtectTest : public test::ToolTest {
    Q_OBJECT

public:
    QvaultProtectTest() : ToolTest(QStringLiteral(QV_QVAULT_PATH)) {}

private:
    // The vault's accounts as an export shows them, asked with its password.
    QByteArray exported(const QByteArray& password) const {
        const ToolRun run = qvault({QStringLiteral("export"), vault()}, line(password));
        return run.exitCode == 0 ? run.out : "export failed: " + run.err;
    }

    QString csvFile() const {
        QFile file(inDir(QStringLiteral("in.csv")));
        if (file.open(QIODevice::WriteOnly)) {
            file.write("编号,网站名,账号,备注,网址,密码,邮箱账号,密保1,密保2,密保3\n"
                       ",imported,someone,,,imported-pw,,,,\n");
        }
        return file.fileName();
    }

private Q_SLOTS:
    void cleanup() { dir_.reset(); }

    // A vault through its whole life: made protected, filled, its password changed, backed up,
    // made ordinary, protected again, the backup restored. After each step the vault is what it
    // should be (told apart by its first bytes alone), opens with exactly the password it
    // should, holds the same accounts, and nothing else lies in its folder: no temporary file,
    // no copy of the vault as it was.
    void aVaultsWholeLife() {
        QVERIFY(QFile::remove(vault()));
        const QStringList bare = listing(dir_->path());
        const auto step = [&](const QStringList& arguments, const QByteArray& input) {
            const ToolRun run = qvault(arguments, input);
            QVERIFY2(run.exitCode == 0, run.err.constData());
        };
        const auto verifyProtected = [&](const QByteArray& password, const QByteArray& wrong,
                                         const QByteArray& accounts) {
            QVERIFY(store::protectedSaltOf(vault_));
            QCOMPARE(exported(password), accounts);
            verifyFailure(qvault({QStringLiteral("check"), vault()}, line(wrong)),
                          "wrong master password");
            QCOMPARE(listing(dir_->path()), bare + QStringList{QStringLiteral("qv.mdb")});
        };

        step({QStringLiteral("init"), QStringLiteral("--protect"), vault()}, line(kMaster));
        step({QStringLiteral("import"), vault(), csvFile()}, line(kMaster));
        QVERIFY(QFile::remove(inDir(QStringLiteral("in.csv"))));
        const QByteArray accounts = exported(kMaster);
        QVERIFY2(accounts.contains("imported-pw"), accounts.constData());
        const QByteArray bytes = QByteArray::fromStdString(test::fileBytes(vault_));
        for (const QByteArray& secret :
             {kMaster, QByteArray("imported-pw"), QByteArray("someone")}) {
            QVERIFY(!bytes.contains(secret));
        }
        const auto firstSalt = store::protectedSaltOf(vault_);

        step({QStringLiteral("passwd"), vault()}, line(kMaster) + line(kNewMaster));
        QVERIFY(store::protectedSaltOf(vault_) != firstSalt);
        verifyProtected(kNewMaster, kMaster, accounts);

        // The backup of a protected vault is protected with the same password.
        QTemporaryDir elsewhere;
        const QString backup = elsewhere.filePath(QStringLiteral("backup.mdb"));
        step({QStringLiteral("backup"), vault(), backup}, line(kNewMaster));
        QCOMPARE(store::protectedSaltOf(backup.toStdString()), store::protectedSaltOf(vault_));

        step({QStringLiteral("unprotect"), vault()}, line(kNewMaster));
        // An ordinary vault again: the database password opens it, the master password stays.
        QCOMPARE(test::querySql(vault_, "select 密码1 from 密码"),
                 (Rows{{kNewMaster.toStdString()}}));
        // An ordinary vault's check needs no password at all; the export asks for the login's.
        QCOMPARE(qvault({QStringLiteral("check"), vault()}).exitCode, 0);
        verifyFailure(qvault({QStringLiteral("export"), vault()}, line(kMaster)),
                      "wrong master password");
        QCOMPARE(exported(kNewMaster), accounts);
        QCOMPARE(listing(dir_->path()), bare + QStringList{QStringLiteral("qv.mdb")});

        step({QStringLiteral("protect"), vault()}, line(kNewMaster));
        verifyProtected(kNewMaster, kMaster, accounts);

        step({QStringLiteral("restore"), backup, vault()}, line(kNewMaster));
        QCOMPARE(exported(kNewMaster), accounts);
    }

    // Every command that reads a protected vault asks for its password first: a wrong one
    // stops it with one line and exit code 1, nothing printed and nothing changed; the right
    // one lets it work. On an ordinary vault only the commands that can show a password ask,
    // for the master password the login checks; one that has none yet asks nothing.
    void commandsAskForTheMasterPassword_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("asks");
        const QStringList kinds = {QStringLiteral("protected"), QStringLiteral("ordinary"),
                                   QStringLiteral("ordinary without a master password")};
        const QString v = QStringLiteral("VAULT");
        const QString p = QStringLiteral("--show-password");
        const QList<QPair<QStringList, bool>> commands = {
            {{QStringLiteral("check"), v}, false},
            {{QStringLiteral("backup"), v, QStringLiteral("DEST")}, false},
            {{QStringLiteral("restore"), v, QStringLiteral("DEST")}, false},
            {{QStringLiteral("import"), v, QStringLiteral("CSV")}, false},
            {{QStringLiteral("analyze"), v}, false},
            {{QStringLiteral("find"), v, QStringLiteral("site")}, false},
            {{QStringLiteral("show"), v, QStringLiteral("1")}, false},
            {{QStringLiteral("export"), v}, true},
            {{QStringLiteral("find"), v, QStringLiteral("site"), p}, true},
            {{QStringLiteral("show"), v, QStringLiteral("1"), p}, true},
            {{QStringLiteral("clip"), v, QStringLiteral("1")}, true},
        };
        for (const QString& kind : kinds) {
            for (const auto& [arguments, showsPasswords] : commands) {
                const bool asks = kind == kinds[0] || (kind == kinds[1] && showsPasswords);
                QTest::addRow("%s: %s", qPrintable(kind), qPrintable(arguments.join(u' ')))
                    << kind << arguments << asks;
            }
        }
    }
    void commandsAskForTheMasterPassword() {
        QFETCH(QString, kind);
        QFETCH(QStringList, arguments);
        QFETCH(bool, asks);
        if (kind == QStringLiteral("protected")) {
            QVERIFY(QFile::remove(vault()));
            test::makeProtectedVault(dir_->path().toStdString(), kMaster.toStdString());
        } else if (kind == QStringLiteral("ordinary")) {
            test::execSql(vault_, "insert into 密码 values ('" + kMaster.toStdString() + "');");
        }
        test::execSql(vault_, "insert into qvacct (网站名, 密码) values ('site', 'pw-4711');");
        arguments.replaceInStrings(QStringLiteral("VAULT"), vault());
        arguments.replaceInStrings(QStringLiteral("DEST"), inDir(QStringLiteral("dest.mdb")));
        arguments.replaceInStrings(QStringLiteral("CSV"), csvFile());
        const QStringList before = listing(dir_->path());
        const QByteArray vaultBefore = sha256(vault());

        if (asks) {
            const ToolRun wrong = qvault(arguments, line("pass 密码 1"), unreachableDisplay());
            verifyFailure(wrong, "wrong master password");
            QVERIFY(!wrong.err.contains("pass 密码 1") && !wrong.err.contains(kMaster));
            QCOMPARE(listing(dir_->path()), before);
            QCOMPARE(sha256(vault()), vaultBefore);
        }
        const ToolRun right = qvault(arguments, line(kMaster), unreachableDisplay());
        if (arguments[0] == QStringLiteral("clip")) {
            verifyFailure(right, "could not put the password on the clipboard");
        } else {
            QVERIFY2(right.exitCode == 0, right.err.constData());
        }
        QVERIFY(!right.err.contains(kMaster));
        const bool showsPassword = arguments[0] == QStringLiteral("export") ||
                                   arguments.contains(QStringLiteral("--show-password"));
        QCOMPARE(right.out.contains("pw-4711"), showsPassword);
        // Without a password at all, a command that asks stops; one that does not, works.
        const ToolRun none = qvault(arguments, {}, unreachableDisplay());
        if (asks) {
            verifyFailure(none, "no password given");
        }
    }

    // Passwords come one per line from an input that is no terminal: passwd takes the present
    // one, then the new one. A new password the login window could never be given, a missing
    // line or a wrong present password changes nothing, with one line saying why.
    void newPasswordsAndTheirLines_data() {
        QTest::addColumn<bool>("isProtected");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("refusal"); // empty: accepted
        for (const bool isProtected : {true, false}) {
            const char* kind = isProtected ? "protected" : "ordinary";
            QTest::addRow("%s: present, then new", kind)
                << isProtected << line(kMaster) + line(kNewMaster) << QByteArray();
            QTest::addRow("%s: last line without its end", kind)
                << isProtected << line(kMaster) + kNewMaster << QByteArray();
            QTest::addRow("%s: wrong present password", kind)
                << isProtected << line(kNewMaster) + line(kNewMaster)
                << QByteArray("wrong master password");
            QTest::addRow("%s: no new password", kind)
                << isProtected << line(kMaster) << QByteArray("no password given");
            QTest::addRow("%s: empty new password", kind)
                << isProtected << line(kMaster) + line("") << QByteArray("is empty");
            QTest::addRow("%s: a tab in it", kind)
                << isProtected << line(kMaster) + line("a\tb") << QByteArray("control character");
            QTest::addRow("%s: not UTF-8", kind)
                << isProtected << line(kMaster) + line("caf\xe9") << QByteArray("not valid UTF-8");
        }
    }
    void newPasswordsAndTheirLines() {
        QFETCH(bool, isProtected);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, refusal);
        if (isProtected) {
            QVERIFY(QFile::remove(vault()));
            test::makeProtectedVault(dir_->path().toStdString(), kMaster.toStdString());
        } else {
            test::execSql(vault_, "insert into 密码 values ('" + kMaster.toStdString() + "');");
        }
        const QByteArray before = sha256(vault());
        const ToolRun run = qvault({QStringLiteral("passwd"), vault()}, input);
        if (!refusal.isEmpty()) {
            verifyFailure(run, refusal);
            QCOMPARE(sha256(vault()), before);
            QCOMPARE(listing(dir_->path()), QStringList{QStringLiteral("qv.mdb")});
            return;
        }
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(listing(dir_->path()), QStringList{QStringLiteral("qv.mdb")});
        QCOMPARE(store::protectedSaltOf(vault_).has_value(), isProtected);
        verifyFailure(qvault({QStringLiteral("export"), vault()}, line(kMaster)),
                      "wrong master password");
        QVERIFY(qvault({QStringLiteral("export"), vault()}, line(kNewMaster)).exitCode == 0);
    }

    // A journal with nothing to play back, which a power loss during a save can leave and the
    // engine ignores, does not stop a rewrite; it goes with the old file.
    void anIdleJournalIsNoObstacle() {
        test::execSql(vault_, "insert into 密码 values ('" + kMaster.toStdString() + "');");
        QFile journal(vault() + QStringLiteral("-journal"));
        QVERIFY(journal.open(QIODevice::WriteOnly));
        journal.write(QByteArray(512, '\0'));
        journal.close();
        const ToolRun run = qvault({QStringLiteral("protect"), vault()}, line(kMaster));
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(listing(dir_->path()), QStringList{QStringLiteral("qv.mdb")});
        QVERIFY(store::protectedSaltOf(vault_));
    }

    // Making a vault protected or ordinary again, or changing its password, never happens
    // under the feet of a program that has it open, nor on what is not a vault it can change.
    void refusals_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("refusal");
        for (const char* command : {"protect", "unprotect", "passwd"}) {
            const bool onProtected = std::string_view(command) != "protect";
            const QString kind =
                onProtected ? QStringLiteral("protected") : QStringLiteral("ordinary");
            QTest::addRow("%s: open in the program", command)
                << kind << QString::fromLatin1(command) << QByteArray("is open in Quorvel");
        }
        QTest::newRow("protect: protected already")
            << QStringLiteral("protected") << QStringLiteral("protect")
            << QByteArray("protected already");
        QTest::newRow("unprotect: an ordinary vault")
            << QStringLiteral("ordinary") << QStringLiteral("unprotect")
            << QByteArray("is not a protected vault");
        QTest::newRow("protect: no master password yet")
            << QStringLiteral("ordinary without a master password") << QStringLiteral("protect")
            << QByteArray("no master password yet");
    }
    void refusals() {
        QFETCH(QString, kind);
        QFETCH(QString, command);
        QFETCH(QByteArray, refusal);
        if (kind == QStringLiteral("protected")) {
            QVERIFY(QFile::remove(vault()));
            test::makeProtectedVault(dir_->path().toStdString(), kMaster.toStdString());
        } else if (kind == QStringLiteral("ordinary")) {
            test::execSql(vault_, "insert into 密码 values ('" + kMaster.toStdString() + "');");
        }
        store::VaultConnection program;
        if (refusal.contains("open in Quorvel")) {
            QVERIFY(program.connect(vault_, store::kDatabasePassword));
        }
        const QStringList before = listing(dir_->path());
        const QByteArray vaultBefore = sha256(vault());
        const ToolRun run =
            qvault({command, vault()}, line(kMaster) + line(kNewMaster) + line(kNewMaster));
        verifyFailure(run, refusal);
        QCOMPARE(listing(dir_->path()), before);
        QCOMPARE(sha256(vault()), vaultBefore);
    }
};

QTEST_GUILESS_MAIN(QvaultProtectTest)
#include "test_qvault_protect.moc"
