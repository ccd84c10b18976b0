// Protected vaults in the store: telling them from every other file without a key, their key
// from the master password, and what a copy of one shows to someone without it.

#include "store/Protection.h"
#include "tests/support/StoreFixture.h"

#include <sodium.h>

#include <set>

using namespace qv::store;
using namespace qv::test;

namespace {

const std::string kMaster = "Pass 密码 1";

void writeFile(const std::string& path, const QByteArray& bytes) {
    writeFileBytes(path, bytes.toStdString());
}

VaultKey keyFor(const std::string& path, const std::string& password) {
    const std::optional<CipherSalt> salt = protectedSaltOf(path);
    return salt ? deriveVaultKey(*salt, SecretBytes::copyOf(password).bytes()) : VaultKey();
}

} // namespace

class StoreProtectedTest : public QObject, private StoreFixture {
    Q_OBJECT

private Q_SLOTS:
    void init() { setUpVault(); }
    void cleanup() { tearDownVault(); }

    // Only a protected vault is taken for one, without any key being derived; every other file
    // opens, or fails, with the database password exactly as it did before protected vaults
    // existed.
    void recognition_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("isProtected");
        QTest::addColumn<bool>("opens");
        for (const char* kind : {"protected vault", "protected vault, first byte changed",
                                 "protected vault, last tag byte changed"}) {
            QTest::newRow(kind) << QString::fromUtf8(kind)
                                << (kind == std::string_view("protected vault")) << false;
        }
        QTest::newRow("vault with the database password")
            << QStringLiteral("vault") << false << true;
        for (const char* kind : {"random bytes", "empty file", "15 bytes", "zeros",
                                 "plain SQLite database", "Access file"}) {
            QTest::newRow(kind) << QString::fromUtf8(kind) << false << false;
        }
    }
    void recognition() {
        QFETCH(QString, kind);
        QFETCH(bool, isProtected);
        QFETCH(bool, opens);
        const std::string path = inDir("file.mdb");
        if (kind.startsWith(QStringLiteral("protected vault"))) {
            std::string error;
            // Made without leaving its key unlocked: nothing here knows the password.
            QVERIFY2(createProtectedVault(path, SecretBytes::copyOf(kMaster), error),
                     error.c_str());
            QFile file(QString::fromStdString(path));
            QVERIFY(file.open(QIODevice::ReadWrite));
            const qint64 at = kind.contains(QStringLiteral("first")) ? 0 : 15;
            if (kind.contains(QStringLiteral("changed"))) {
                file.seek(at);
                char byte = 0;
                file.getChar(&byte);
                file.seek(at);
                file.putChar(char(byte ^ 0x01));
            }
        } else if (kind == QStringLiteral("vault")) {
            QVERIFY(QFile::copy(QString::fromStdString(path_), QString::fromStdString(path)));
        } else if (kind == QStringLiteral("random bytes")) {
            QByteArray bytes(8192, '\0');
            randombytes_buf(bytes.data(), size_t(bytes.size()));
            writeFile(path, bytes);
        } else if (kind == QStringLiteral("empty file")) {
            writeFile(path, {});
        } else if (kind == QStringLiteral("15 bytes")) {
            writeFile(path, QByteArray(15, '\x7f'));
        } else if (kind == QStringLiteral("zeros")) {
            writeFile(path, QByteArray(4096, '\0'));
        } else if (kind == QStringLiteral("plain SQLite database")) {
            sqlite3* raw = nullptr;
            sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr);
            SqlitePtr plain(raw);
            QCOMPARE(sqlite3_exec(plain.get(), "create table 密码 (密码1 TEXT)", nullptr, nullptr,
                                  nullptr),
                     SQLITE_OK);
        } else if (kind == QStringLiteral("Access file")) {
            writeFile(path, QByteArray("\x00\x01\x00\x00Standard Jet DB\x00", 20) +
                                QByteArray(4076, '\0'));
        }

        QCOMPARE(protectedSaltOf(path).has_value(), isProtected);
        const int before = keyDerivationCount();
        VaultConnection connection;
        QCOMPARE(connection.connect(path, kDatabasePassword), opens);
        if (isProtected) {
            QCOMPARE(connection.lastError(), std::string(kProtectedVaultNeedsKey));
            QCOMPARE(keyDerivationCount(), before);
        } else if (!opens) {
            QVERIFY(!connection.lastError().empty());
            QVERIFY(connection.lastError() != kProtectedVaultNeedsKey);
        }
        // A vault keyed by the database password still costs exactly one derivation.
        if (opens) {
            QCOMPARE(keyDerivationCount() - before, 1);
        }
    }

    // A random start is taken for a protected vault's only by a 48-bit accident; every fresh
    // protected salt is recognised, and no two are alike.
    void saltsAtRandom() {
        QVERIFY(sodium_init() >= 0);
        for (int i = 0; i < 200000; ++i) {
            CipherSalt salt{};
            randombytes_buf(salt.data(), salt.size());
            QVERIFY(protectionFormatOf(salt) == nullptr);
        }
        std::set<CipherSalt> made;
        for (int i = 0; i < 1000; ++i) {
            const CipherSalt salt = newProtectedSalt();
            QVERIFY(protectionFormatOf(salt) == &newestProtectionFormat());
            made.insert(salt);
        }
        QCOMPARE(made.size(), size_t(1000));
    }

    // Only the master password opens a protected vault; each try costs one derivation. Once it
    // has opened, every other connection of the process to it (the account manager's, the
    // second half of a large read) is keyed without another one, and a key derived for another
    // vault, even with the same password, opens nothing.
    void keyFromTheMasterPassword() {
        const std::string path = inDir("protected.mdb");
        std::string error;
        QVERIFY2(createProtectedVault(path, SecretBytes::copyOf(kMaster), error), error.c_str());
        for (const std::string& wrong : {std::string(), std::string("pass 密码 1"), kMaster + " ",
                                         std::string("Pass"), std::string(kDatabasePassword)}) {
            const int before = keyDerivationCount();
            const VaultKey key = keyFor(path, wrong);
            QVERIFY(key.valid());
            VaultConnection connection;
            QVERIFY(!connection.connectWithKey(path, key));
            QVERIFY(connection.keyRefused());
            QCOMPARE(keyDerivationCount() - before, 1);
            QVERIFY(!connection.connect(path, kDatabasePassword));
        }
        const VaultKey right = keyFor(path, kMaster);
        const int derived = keyDerivationCount();
        VaultConnection login;
        QVERIFY2(login.connectWithKey(path, right), login.lastError().c_str());
        QVERIFY(!login.keyRefused());
        VaultRecordSet passwords;
        QVERIFY(passwords.bindConnection(&login));
        QVERIFY(passwords.openQuery("select * from 密码"));
        QCOMPARE(read(passwords, std::string(kMasterColumn)), kMaster);

        // Enough accounts for a whole-table read in two halves at once.
        execSql(path, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                      " WHERE i < 30000) INSERT INTO qvacct (网站名, 账号) SELECT 'site' || i,"
                      " 'acct' || i FROM n;");
        VaultConnection manager;
        QVERIFY2(manager.connect(path, kDatabasePassword), manager.lastError().c_str());
        VaultRecordSet accounts;
        QVERIFY(accounts.bindConnection(&manager));
        QVERIFY(accounts.openQuery(kAllAccounts));
        QCOMPARE(accounts.recordCount(), 30000);
        QVERIFY(accounts.moveTo(29999));
        QCOMPARE(read(accounts, 1.0), std::string("site30000"));
        QCOMPARE(keyDerivationCount(), derived);

        const std::string other = inDir("other.mdb");
        QVERIFY2(createProtectedVault(other, SecretBytes::copyOf(kMaster), error), error.c_str());
        VaultConnection stranger;
        QVERIFY(!stranger.connectWithKey(other, right));
        QVERIFY(stranger.keyRefused());
        QVERIFY(!stranger.connectWithKey(path_, right));
        QVERIFY(!stranger.connect(other, kDatabasePassword));
    }

    // A copy of a protected vault shows neither its records nor its master password, and the
    // sqlcipher shell with the database password and the settings the README gives cannot
    // read it.
    void copyTellsNothing() {
        const std::string master = "MASTER-PW-80417";
        QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("copy")));
        const std::string path = makeProtectedVault(inDir("copy"), master);
        execSql(path, "insert into qvacct (网站名, 备注) values ('PLAINTEXT-MARKER-7421', "
                      "'机密备注内容');");
        QCOMPARE(querySql(path, "select 网站名 from qvacct"), (Rows{{"PLAINTEXT-MARKER-7421"}}));
        const QByteArray file = QByteArray::fromStdString(fileBytes(path));
        for (const QByteArray& secret :
             {QByteArray::fromStdString(master), QByteArray("PLAINTEXT-MARKER-7421"),
              QByteArray("机密备注内容"), QByteArray("qvacct"), QByteArray("SQLite format 3")}) {
            QVERIFY2(!file.contains(secret), secret.constData());
        }

        const QString shell = QStringLiteral("/usr/bin/sqlcipher");
        if (!QFile::exists(shell)) {
            QSKIP("the sqlcipher shell is not installed");
        }
        for (const QString& key :
             {QStringLiteral("864209753kqp"), QString::fromStdString(master)}) {
            QProcess process;
            process.start(shell, {QString::fromStdString(path)});
            QVERIFY(process.waitForStarted());
            process.write(QStringLiteral("PRAGMA key = '%1';\nPRAGMA cipher_compatibility = 3;\n"
                                         "PRAGMA cipher_page_size = 4096;\n"
                                         "PRAGMA kdf_iter = 64000;\nPRAGMA cipher_use_hmac = ON;\n"
                                         "select count(*) from qvacct;\n")
                              .arg(key)
                              .toUtf8());
            process.closeWriteChannel();
            QVERIFY(process.waitForFinished(60000));
            QCOMPARE(process.readAllStandardOutput().trimmed(), QByteArray());
            QVERIFY(process.readAllStandardError().contains("encrypted or is not a database"));
        }
    }
};

QTEST_GUILESS_MAIN(StoreProtectedTest)
#include "test_store_protected.moc"
