// The vault store's connection: the cipher, opening and its failures, and a record set that
// outlives its connection.

#include "tests/support/StoreFixture.h"

using namespace qv::store;
using namespace qv::test;

class StoreConnectionTest : public QObject, private StoreFixture {
    Q_OBJECT

private Q_SLOTS:
    void init() { setUpVault(); }
    void cleanup() { tearDownVault(); }

    void cipherIsLinked() { QVERIFY(!cipherVersion().empty()); }

    // The slow key derivation is paid once per vault file, however many windows connect; a
    // wrong password is derived anew and still refused.
    void keyDerivedOncePerFile() {
        QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("other")));
        const std::string other = makeVault(inDir("other"));
        VaultConnection first, second, wrong;
        const int before = keyDerivationCount();
        QVERIFY(connectVault(first));
        QVERIFY(connectVault(second));
        QCOMPARE(keyDerivationCount() - before, 1);
        // A wrong password is tried with both derivations the engine's versions use.
        QVERIFY(!wrong.connect(path_, "864209753kqq"));
        QCOMPARE(keyDerivationCount() - before, 3);
        QVERIFY(!wrong.connect(path_, "864209753kqq"));
        QCOMPARE(keyDerivationCount() - before, 3);
        VaultConnection third;
        QVERIFY(third.connect(other, kDatabasePassword));
        QCOMPARE(keyDerivationCount() - before, 4);
    }

    void connectOpensThePathAsGiven() {
        // A ';' separated the parts of the old provider's connection string; in a path it is
        // just a character.
        QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("a;b")));
        const std::string path = makeVault(inDir("a;b"));
        VaultConnection connection;
        QVERIFY(connection.connect(path, kDatabasePassword));
        QVERIFY(connection.isOpen());
        QVERIFY(connection.lastError().empty());
        QVERIFY(connection.handle() != nullptr);
        QVERIFY(connection.disconnect());
        QVERIFY(!connection.isOpen());
        QVERIFY(connection.disconnect());
    }

    void connectFailures_data() {
        QTest::addColumn<QString>("kind");
        // Whether the file is there but no cipher settings decrypt it: only then may the one
        // showing the failure take the file for another program's.
        QTest::addColumn<bool>("undecrypted");
        const std::pair<const char*, bool> kinds[] = {
            {"missing file", false}, {"wrong password", true},
            {"text file", true},     {"unencrypted database", true},
            {"empty path", false},   {"in-memory name", false},
            {"directory", false}};
        for (const auto& [kind, undecrypted] : kinds) {
            QTest::newRow(kind) << QString::fromUtf8(kind) << undecrypted;
        }
    }
    void connectFailures() {
        QFETCH(QString, kind);
        QFETCH(bool, undecrypted);
        std::string path = path_;
        std::string password = kDatabasePassword;
        if (kind == QStringLiteral("missing file")) {
            path = inDir("none.mdb");
        } else if (kind == QStringLiteral("wrong password")) {
            password = "864209753kqP";
        } else if (kind == QStringLiteral("text file")) {
            path = inDir("notes.mdb");
            QFile file(QString::fromStdString(path));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(8192, 'x'));
        } else if (kind == QStringLiteral("unencrypted database")) {
            // What a library without the cipher would have written.
            path = inDir("plain.mdb");
            sqlite3* raw = nullptr;
            sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr);
            SqlitePtr plain(raw);
            QCOMPARE(sqlite3_exec(plain.get(), "create table qvacct (编号 INTEGER PRIMARY KEY)",
                                  nullptr, nullptr, nullptr),
                     SQLITE_OK);
        } else if (kind == QStringLiteral("empty path")) {
            path.clear();
        } else if (kind == QStringLiteral("in-memory name")) {
            path = ":memory:";
        } else if (kind == QStringLiteral("directory")) {
            path = dir_->path().toStdString();
        }

        VaultConnection connection;
        QVERIFY(!connection.connect(path, password));
        QVERIFY(!connection.isOpen());
        QVERIFY(!connection.lastError().empty());
        QCOMPARE(connection.undecryptedFile(), undecrypted ? path : std::string());
        QVERIFY(reports_.empty());
        if (kind == QStringLiteral("missing file")) {
            QVERIFY(!QFile::exists(QString::fromStdString(path)));
        }

        // The failure shows at the first open, exactly once, with the engine's text and the
        // file that did not decrypt.
        std::vector<std::string> reportedFiles;
        setOpenFailureReporter([&](const OpenFailure& failure) {
            reports_.push_back(failure.message);
            reportedFiles.push_back(failure.undecryptedFile);
        });
        VaultRecordSet records;
        QVERIFY(records.bindConnection(&connection));
        QVERIFY(!records.openQuery(kAllAccounts));
        QCOMPARE(reports_.size(), size_t(1));
        QCOMPARE(bytes(reports_.front()), bytes(connection.lastError()));
        QCOMPARE(reportedFiles, std::vector<std::string>{connection.undecryptedFile()});
        QCOMPARE(records.recordCount(), -1);
        QCOMPARE(bytes(read(records, 1.0)), QByteArray());
        QVERIFY(!records.addNew());
        QVERIFY(!records.writeField(1.0, "x"));
        QVERIFY(!records.update());
        QVERIFY(!records.deleteCurrent());
        QCOMPARE(reports_.size(), size_t(1));
    }

    void recordSetOutlivesItsConnection() {
        seed();
        const Rows before = accounts();
        VaultRecordSet records;
        {
            VaultConnection connection;
            QVERIFY(connectVault(connection));
            QVERIFY(records.bindConnection(&connection));
            QVERIFY(records.openQuery(kAllAccounts));
            QVERIFY(records.writeField(1.0, "pending"));
            // Reconnecting closes the handle the result came from: nothing may go through it.
            QVERIFY(connectVault(connection));
            QVERIFY(!records.update());
            QVERIFY(records.writeField(1.0, "pending"));
        }
        QVERIFY(!records.update());
        QCOMPARE(records.recordCount(), 3);
        QCOMPARE(bytes(read(records, 1.0)), QByteArray("site1"));
        QCOMPARE(dump(accounts()), dump(before));
    }
};

QTEST_GUILESS_MAIN(StoreConnectionTest)

#include "test_store_connection.moc"
