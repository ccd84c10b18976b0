// The vault file as other tools see it: no plain text inside, the sqlcipher shell, other cipher
// settings, creating a vault, and the qvault tool.

#include "store/VaultFile.h"
#include "tests/support/StoreFixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qv::store;
using namespace qv::test;

namespace {

// Whether another process could now take the write lock that a reader's shared lock keeps out:
// a child tries it on the bytes the engine locks for its readers.
bool anotherProcessCouldWrite(const std::string& path) {
    // A child process makes the attempt because fcntl record locks never conflict with locks held
    // by the same process, so a try from here would succeed over this process's own reader lock.
    const pid_t child = ::fork();
    // The child's exit status is the answer: 0 only if it opens the file and the non-blocking
    // F_SETLK gets the write lock at once; _exit leaves the parent's exit handlers unrun in the
    // child.
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0x40000002; // the engine's shared-lock bytes, after its pending byte
        lock.l_len = 510;
        ::_exit(fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 0 : 1);
    }
    // True only if the fork worked, the child was reaped and it exited normally with 0; a failed
    // fork or a crashed child reads as "could not write".
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

} // namespace

// Each test function, and each data row of one, runs between init and cleanup, so every case
// starts on a freshly set up vault and none sees another's files.
class StoreFileTest : public QObject, private StoreFixture {
    Q_OBJECT

private Q_SLOTS:
    void init() { setUpVault(); }
    void cleanup() { tearDownVault(); }

    void fileHoldsNoPlainText() {
        {
            // The scope ends the record set and its connection before the raw bytes are read.
            OpenRecords open;
            QVERIFY(openRecords(open, "select * from 密码"));
            auto& [connection, records] = open;
            QVERIFY(records.addNew());
            QVERIFY(records.writeField(0.0, "MASTER-SECRET-5531"));
            QVERIFY(records.update());
            // The same record set moves to the account query; in the column order the table_info
            // check below lists, position 1 is 网站名 and 3 is 备注.
            QVERIFY(records.openQuery(kAllAccounts));
            QVERIFY(records.addNew());
            QVERIFY(records.writeField(1.0, "PLAINTEXT-MARKER-7421"));
            QVERIFY(records.writeField(3.0, "机密备注内容"));
            QVERIFY(records.update());
        }
        const QByteArray file = QByteArray::fromStdString(fileBytes(path_));
        // At least one 4096-byte page must exist, or the absence checks below would pass on a
        // nearly empty file.
        QVERIFY(file.size() >= 4096);
        // That string heads every unencrypted SQLite file, so its absence shows the header is
        // encrypted too; the table name would otherwise be readable in the schema.
        QVERIFY(!file.contains("SQLite format 3"));
        QVERIFY(!file.contains("MASTER-SECRET-5531"));
        QVERIFY(!file.contains("PLAINTEXT-MARKER-7421"));
        QVERIFY(!file.contains("机密备注内容"));
        QVERIFY(!file.contains("qvacct"));
    }

    void debianShellOpensVault_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("opens");
        const QString key = QStringLiteral("PRAGMA key = '864209753kqp';");
        const QString compatibility = QStringLiteral("PRAGMA cipher_compatibility = 3;");
        const QString pageSize = QStringLiteral("PRAGMA cipher_page_size = 4096;");
        const QString iterations = QStringLiteral("PRAGMA kdf_iter = 64000;");
        const QString hmac = QStringLiteral("PRAGMA cipher_use_hmac = ON;");
        QTest::newRow("key and pinned settings")
            << QStringList{key, compatibility, pageSize, iterations, hmac} << true;
        // Proves the page size really is pinned, not left at the library's default.
        QTest::newRow("default page size")
            << QStringList{key, compatibility, iterations, hmac} << false;
        QTest::newRow("no key") << QStringList{compatibility, pageSize, iterations, hmac} << false;
    }
    void debianShellOpensVault() {
        QFETCH(QStringList, lines);
        QFETCH(bool, opens);
        const QString shell = QStringLiteral("/usr/bin/sqlcipher");
        if (!QFile::exists(shell)) {
            QSKIP("the sqlcipher shell is not installed");
        }
        // The opening row expects the count 3 that seed leaves in qvacct.
        seed();
        QProcess process;
        process.start(shell, {QString::fromStdString(path_)});
        QVERIFY(process.waitForStarted());
        // The shell reads its script from stdin; closing the write channel sends end of input, so
        // it exits after the count.
        process.write(
            (lines.join(QLatin1Char('\n')) + QStringLiteral("\nselect count(*) from qvacct;\n"))
                .toUtf8());
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(60000));
        const QByteArray out = process.readAllStandardOutput().trimmed();
        const QByteArray err = process.readAllStandardError();
        if (opens) {
            QCOMPARE(out, QByteArray("3"));
            // On success any stderr output at all, even a warning, fails the row.
            QVERIFY2(err.isEmpty(), err.constData());
        } else {
            QCOMPARE(out, QByteArray());
            // With a wrong key or wrong settings the count never prints and the engine reports the
            // file as unreadable.
            QVERIFY(err.contains("encrypted or is not a database"));
        }
    }

    // A vault written with other cipher settings than ours (the engine's defaults, its earlier
    // versions, another page size) opens, and a change keeps the file's own settings: the
    // shell still reads it with the same lines afterwards.
    void vaultWithOtherCipherSettings_data() {
        QTest::addColumn<QStringList>("settings");
        QTest::newRow("engine defaults: key only") << QStringList();
        QTest::newRow("earlier version: fewer rounds")
            << QStringList{QStringLiteral("PRAGMA kdf_iter = 4000;")};
        QTest::newRow("oldest version: no page authentication")
            << QStringList{QStringLiteral("PRAGMA kdf_iter = 4000;"),
                           QStringLiteral("PRAGMA cipher_use_hmac = OFF;")};
        QTest::newRow("larger pages")
            << QStringList{QStringLiteral("PRAGMA cipher_page_size = 8192;")};
    }
    void vaultWithOtherCipherSettings() {
        QFETCH(QStringList, settings);
        const QString shell = QStringLiteral("/usr/bin/sqlcipher");
        if (!QFile::exists(shell)) {
            QSKIP("the sqlcipher shell is not installed");
        }
        // The file is made by the shell with the row's settings, not by the store.
        const std::string path = inDir("made-elsewhere.mdb");
        // Every run sends the same key and settings lines first, so each later read uses exactly
        // the settings the file was made with; it returns trimmed stdout.
        const auto runShell = [&](const QString& sql) {
            QProcess process;
            process.start(shell, {QString::fromStdString(path)});
            process.waitForStarted();
            process.write((QStringLiteral("PRAGMA key = '864209753kqp';\n") +
                           settings.join(QLatin1Char('\n')) + QLatin1Char('\n') + sql)
                              .toUtf8());
            process.closeWriteChannel();
            process.waitForFinished(60000);
            return process.readAllStandardOutput().trimmed();
        };
        // Same two tables as the ones createVault makes, with one account row.
        runShell(QStringLiteral(
            "CREATE TABLE 密码 (密码1 TEXT);"
            "CREATE TABLE qvacct (编号 INTEGER PRIMARY KEY AUTOINCREMENT, 网站名 TEXT, 账号 TEXT,"
            " 备注 TEXT, 网址 TEXT, 密码 TEXT, 邮箱账号 TEXT, 密保1 TEXT, 密保2 TEXT, 密保3 TEXT);"
            "INSERT INTO qvacct (网站名) VALUES ('made elsewhere');\n"));
        QCOMPARE(runShell(QStringLiteral("select 网站名 from qvacct;\n")),
                 QByteArray("made elsewhere"));
        // The first 16 bytes are kept to show the store's writes below leave the file's start as
        // the shell wrote it.
        const std::string header = fileBytes(path).substr(0, 16);

        VaultConnection connection;
        QVERIFY2(connection.connect(path, kDatabasePassword), connection.lastError().c_str());
        VaultRecordSet records;
        records.bindConnection(&connection);
        QVERIFY(records.openQuery("select * from qvacct"));
        QCOMPARE(bytes(read(records, 1.0)), QByteArray("made elsewhere"));
        QVERIFY(records.writeField(1.0, "changed here"));
        QVERIFY(records.update());
        QVERIFY(records.addNew());
        QVERIFY(records.writeField(1.0, "added here"));
        QVERIFY(records.update());
        records.close();
        connection.disconnect();

        // An unchanged start plus the shell still reading with the original lines shows the store
        // kept the file's own settings rather than rewriting it with ours.
        QCOMPARE(fileBytes(path).substr(0, 16), header);
        QCOMPARE(runShell(QStringLiteral("select 网站名 from qvacct order by 编号;\n")),
                 QByteArray("changed here\nadded here"));
        QCOMPARE(runShell(QStringLiteral("PRAGMA integrity_check;\n")), QByteArray("ok"));
    }

    void createVaultMakesEmptyTables() {
        const std::string path = inDir("new.mdb");
        // Preset so success must visibly clear the error.
        std::string error = "stale";
        QVERIFY(createVault(path, kDatabasePassword, error));
        QVERIFY(error.empty());
        // dump writes each value followed by "|" and each row followed by a newline, with <NULL>
        // for NULL, as the expected strings show.
        QCOMPARE(dump(querySql(path, "select name from sqlite_master where type='table' and "
                                     "name not like 'sqlite%' order by name")),
                 QByteArray("qvacct|\n密码|\n"));
        // table_info rows are cid|name|type|notnull|default|pk: only 编号 is a primary key, and no
        // column is NOT NULL or has a default.
        QCOMPARE(dump(querySql(path, "PRAGMA table_info(qvacct)")),
                 QByteArray("0|编号|INTEGER|0|<NULL>|1|\n1|网站名|TEXT|0|<NULL>|0|\n"
                            "2|账号|TEXT|0|<NULL>|0|\n3|备注|TEXT|0|<NULL>|0|\n"
                            "4|网址|TEXT|0|<NULL>|0|\n5|密码|TEXT|0|<NULL>|0|\n"
                            "6|邮箱账号|TEXT|0|<NULL>|0|\n7|密保1|TEXT|0|<NULL>|0|\n"
                            "8|密保2|TEXT|0|<NULL>|0|\n9|密保3|TEXT|0|<NULL>|0|\n"));
        QCOMPARE(dump(querySql(path, "PRAGMA table_info(密码)")),
                 QByteArray("0|密码1|TEXT|0|<NULL>|0|\n"));
        QCOMPARE(dump(querySql(path, "select (select count(*) from qvacct) +"
                                     " (select count(*) from 密码)")),
                 QByteArray("0|\n"));
        // No rollback journal is left beside the new file.
        QVERIFY(!QFile::exists(QString::fromStdString(path + "-journal")));
    }

    void createVaultRefuses_data() {
        QTest::addColumn<QString>("kind");
        for (const char* kind :
             {"existing file", "existing vault", "missing directory", "empty password"}) {
            QTest::newRow(kind) << QString::fromUtf8(kind);
        }
    }
    // Each row alters only one thing from a valid create: the path or the password.
    void createVaultRefuses() {
        QFETCH(QString, kind);
        std::string path = inDir("new.mdb");
        std::string password = kDatabasePassword;
        if (kind == QStringLiteral("existing file")) {
            QFile file(QString::fromStdString(path));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Content that must survive the refused create byte for byte.
            file.write("keep me");
        } else if (kind == QStringLiteral("existing vault")) {
            seed();
            path = path_;
        } else if (kind == QStringLiteral("missing directory")) {
            // The subdirectory is never made, so the create has nowhere to write.
            path = inDir("none/new.mdb");
        } else if (kind == QStringLiteral("empty password")) {
            password.clear();
        }
        // Snapshot taken so a refusal can be checked to leave an existing file exactly as it was.
        const bool existed = QFile::exists(QString::fromStdString(path));
        const std::string before = existed ? fileBytes(path) : std::string();

        std::string error;
        QVERIFY(!createVault(path, password, error));
        QVERIFY(!error.empty());
        // The error must be one line, with no newline inside.
        QVERIFY(error.find('\n') == std::string::npos);
        // A refused create neither makes a file that was absent nor removes one that was there.
        QCOMPARE(QFile::exists(QString::fromStdString(path)), existed);
        if (existed) {
            QVERIFY(fileBytes(path) == before);
        }
    }

    // A second connection to a file that one is reading is keyed with the salt read through the
    // file's use: that leaves the reader's lock in place, where opening and closing the file
    // again drops every lock the process holds on it and lets another process write mid-read.
    void saltReadKeepsTheReadersLock() {
        OpenRecords open;
        QVERIFY(openRecords(open));
        sqlite3* reader = open.connection.handle();
        // An open transaction after a read keeps the reader's shared lock until COMMIT.
        QCOMPARE(
            sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM qvacct;", nullptr, nullptr, nullptr),
            SQLITE_OK);
        // Baseline: with the shared lock held, the probe's write lock must be refused.
        QVERIFY(!anotherProcessCouldWrite(path_));
        std::string error;
        const std::shared_ptr<VaultFileUse> use = VaultFileUse::acquire(path_, error);
        QVERIFY(use);
        const std::optional<CipherSalt> salt = use->salt();
        QVERIFY(salt);
        // Reading the salt through the file use left the reader's lock in place.
        QVERIFY(!anotherProcessCouldWrite(path_));

        // What the salt read must not do, and the probe sees it.
        ::close(::open(path_.c_str(), O_RDONLY));
        // Closing any descriptor of the file drops every fcntl lock this process holds on it, so
        // the probe now succeeds; this shows the probe does see a lost lock.
        QVERIFY(anotherProcessCouldWrite(path_));
        QCOMPARE(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        // The salt read is the file's opening salt->size() bytes.
        QCOMPARE(fileBytes(path_).substr(0, salt->size()), std::string(salt->begin(), salt->end()));
    }

    // Exit code 0 is success, 1 a refused init and 2 a usage error, as the rows give them.
    void vaultTool_data() {
        QTest::addColumn<QStringList>("arguments"); // NEW, OTHER, EXISTING stand for paths
        QTest::addColumn<int>("exitCode");
        const QString init = QStringLiteral("init");
        const QString fresh = QStringLiteral("NEW");
        QTest::newRow("init") << QStringList{init, fresh} << 0;
        QTest::newRow("init over an existing file")
            << QStringList{init, QStringLiteral("EXISTING")} << 1;
        QTest::newRow("init in a missing directory")
            << QStringList{init, QStringLiteral("none/qv.mdb")} << 1;
        QTest::newRow("no command") << QStringList() << 2;
        QTest::newRow("unknown command") << QStringList{QStringLiteral("frobnicate")} << 2;
        QTest::newRow("init without a path") << QStringList{init} << 2;
        QTest::newRow("init with two paths")
            << QStringList{init, fresh, QStringLiteral("OTHER")} << 2;
        QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0;
    }
    void vaultTool() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        // The tool's path is fixed at build time; without it the test is skipped, not failed.
        const QString tool = QStringLiteral(QV_QVAULT_PATH);
        if (!QFile::exists(tool)) {
            QSKIP("the qvault tool is not built next to this test");
        }
        // Seeded so the EXISTING row has real vault content that must come through unchanged.
        seed();
        const std::string before = fileBytes(path_);
        const QString fresh = QString::fromStdString(inDir("fresh.mdb"));
        // Placeholders become files in the test directory; any other argument containing a slash
        // is taken relative to it, so "none/qv.mdb" names a missing subdirectory.
        for (QString& argument : arguments) {
            if (argument == QStringLiteral("NEW")) {
                argument = fresh;
            } else if (argument == QStringLiteral("OTHER")) {
                argument = QString::fromStdString(inDir("other.mdb"));
            } else if (argument == QStringLiteral("EXISTING")) {
                argument = QString::fromStdString(path_);
            } else if (argument.contains(QLatin1Char('/'))) {
                argument = dir_->filePath(argument);
            }
        }
        QProcess process;
        process.start(tool, arguments);
        QVERIFY(process.waitForFinished(60000));
        // A crash fails the row whatever its exit code.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();
        if (exitCode != 0) {
            // Any failure writes exactly one line to stderr and nothing to stdout.
            QCOMPARE(err.count('\n'), 1);
            QVERIFY(out.isEmpty());
        } else {
            QVERIFY(err.isEmpty());
        }
        // The seeded vault is untouched in every row, including init over it.
        QVERIFY(fileBytes(path_) == before);
        // OTHER is never made: init with two paths is refused outright.
        QVERIFY(!QFile::exists(QString::fromStdString(inDir("other.mdb"))));

        // Only the plain init row creates: {init, fresh} with exit 0 gives true, while "init with
        // two paths" has three arguments and gives false.
        const bool created = arguments.size() == 2 && arguments[1] == fresh && exitCode == 0;
        QCOMPARE(QFile::exists(fresh), created);
        if (created) {
            QCOMPARE(dump(querySql(fresh.toStdString(), "select count(*) from qvacct")),
                     QByteArray("0|\n"));
        }
        // The help row's output must name the init usage.
        if (arguments == QStringList{QStringLiteral("--help")}) {
            QVERIFY(out.contains("init PATH"));
        }
    }
};

// Builds main with a QCoreApplication only, no GUI.
QTEST_GUILESS_MAIN(StoreFileTest)

#include "test_store_file.moc"
