// The qvault tool run as a user runs it, on real vault files: export and import round trips,
// the CSV of KeePassXC (the real keepassxc-cli), Bitwarden and Chromium, malformed files, the
// window's search from a terminal, backups taken while another process saves, and check on
// damaged files. The binary doubles as the saving process (--writer VAULT).

#include "store/FileLocks.h"
#include "store/Keys.h"
#include "store/Schema.h"
#include "store/VaultConnection.h"
#include "tests/support/CrashedVault.h"
#include "tests/support/ToolTest.h"
#include "tests/support/VaultFixture.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using qv::test::execSql;
using qv::test::fileBytes;
using qv::test::makeVault;
using qv::test::querySql;

namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;
using Account = std::array<std::optional<QByteArray>, 9>;

// The nine texts of every account in number order, as stored.
constexpr const char* kAccountTexts =
    "select 网站名, 账号, 备注, 网址, 密码, 邮箱账号, 密保1, 密保2, "
    "密保3 from qvacct order by 编号";

// Turns query rows into bytes for exact comparison. As the expected values in the tests show, each
// field is followed by '|', each row ends in a newline, and NULL prints as <NULL>. That keeps an
// empty text and a missing one apart.
QByteArray dump(const Rows& rows) {
    return QByteArray::fromStdString(qv::test::dumpRows(rows));
}

// Exact bytes into the vault, whatever they hold.
std::string literal(const std::optional<QByteArray>& value) {
    // Hex-encodes the bytes and casts them back to TEXT, so embedded NULs, stray quotes, invalid
    // UTF-8 and line breaks reach the vault unchanged, with no escaping. For example, "ab" becomes
    // CAST(X'6162' AS TEXT). An empty optional becomes SQL NULL rather than an empty string.
    return value ? "CAST(X'" + value->toHex().toStdString() + "' AS TEXT)" : "NULL";
}

// The statements that add the accounts in one transaction.
std::string accountsSql(const std::vector<Account>& accounts) {
    // All inserts sit between one BEGIN and one COMMIT, so a list of thousands of accounts is
    // written in a single transaction instead of one per row.
    std::string sql = "BEGIN;";
    for (const Account& account : accounts) {
        // Each account's nine values are matched, in order, to the columns accountTextColumns()
        // names. The Account array must therefore follow that same column order.
        sql += std::string("INSERT INTO ") + qv::store::kAccountTable + " (" +
               qv::store::accountTextColumns() + ") VALUES (";
        for (size_t i = 0; i < account.size(); ++i) {
            // The first value gets no leading comma, and every later one does.
            sql += (i ? ", " : "") + literal(account[i]);
        }
        sql += ");";
    }
    return sql + "COMMIT;";
}

// A thin wrapper: the whole batch goes through one execSql call on the vault's path, outside any
// connection the test holds.
void addAccounts(const std::string& vault, const std::vector<Account>& accounts) {
    execSql(vault, accountsSql(accounts));
}

// Only the site name (slot 0) is set, and the other eight texts stay NULL. Many tests need just a
// findable name.
Account siteOnly(const QByteArray& site) {
    Account account;
    account[0] = site;
    return account;
}

// Owner-only, as a vault should be: opening one that others can read adds a warning.
// Owner-only, as the vault tool makes its own files.
void writeFile(const QString& path, const QByteArray& bytes) {
    // The bytes are written first and the mode is narrowed afterwards. A failed QVERIFY here
    // returns only from this helper: the failure is recorded, but the caller carries on.
    qv::test::writeFileBytes(path.toStdString(), bytes.toStdString());
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
}

using qv::test::ToolRun;
using Run = ToolRun;

// --writer VAULT: keeps saving until VAULT.stop appears, then prints how many rows it added.
// Each save adds row "row N" with a note of its own and sets the counter row (编号 1) to N in
// one transaction, so any consistent copy holds counter + 1 rows whose texts match their
// numbers.
int runWriter(const char* path) {
    // The connection keys the file with the program's own password, so the writer saves exactly as
    // the program would, through the same store code the tool reads.
    qv::store::VaultConnection vault;
    if (!vault.connect(path, qv::store::kDatabasePassword)) {
        std::fprintf(stderr, "writer: cannot open %s\n", path);
        // A non-zero exit that the test sees through QProcess. The test waits for "ready" on
        // standard output, which then never comes.
        return 3;
    }
    // The stop signal is a file beside the vault, so the test can end the loop without a pipe or
    // signal. The loop checks for it before every save.
    const QString stop = QString::fromUtf8(path) + QStringLiteral(".stop");
    long long saved = 0;
    while (!QFile::exists(stop)) {
        // N is one more than the saves that succeeded, so row numbers stay gapless even when a
        // save is abandoned and retried.
        const std::string n = std::to_string(saved + 1);
        // BEGIN IMMEDIATE takes the write lock up front, so a busy vault fails at the start rather
        // than midway. The 1500 x's pad each row past a few hundred bytes, so saves touch several
        // pages and a torn copy would show.
        const std::string sql = "BEGIN IMMEDIATE;"
                                "INSERT INTO qvacct (网站名, 备注) VALUES ('row " +
                                n + "', 'note " + n + " " + std::string(1500, 'x') +
                                "');"
                                "UPDATE qvacct SET 账号 = '" +
                                n + "' WHERE 编号 = 1;COMMIT;";
        // sqlite3_exec stops at the first failing statement. The transaction opened by BEGIN can
        // be left open, which is why the ROLLBACK follows. Without it the next BEGIN would fail
        // because a transaction is already active, and no save would ever succeed again.
        if (sqlite3_exec(vault.handle(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            // Locked out by a reader for longer than the wait: give up this save and retry.
            sqlite3_exec(vault.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            QThread::msleep(5);
            continue;
        }
        // "ready" is printed once, after the first committed save. Only then does the test start
        // taking backups, so every copy is taken while saves are known to be under way.
        if (++saved == 1) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
        // A user saves often, but not back to back: readers get their turn in between.
        QThread::msleep(10);
    }
    // The count goes to standard output after the stop file appears; the test only checks the exit
    // code.
    std::printf("%lld\n", saved);
    return 0;
}

// Hidden and system entries are included and the list is sorted by name. Leftover journals,
// temporary copies and dot-files all show up, and two listings compare reliably.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// Keeps the setuid, setgid and sticky bits along with the permissions (mask 07777), so a test
// compares against exact modes such as 0600. The value -1 means stat failed, for example because
// the file is missing.
int modeOf(const QString& path) {
    struct stat status {};
    return ::stat(path.toUtf8().constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

// Restores the process's file creation mask when it goes.
struct UmaskGuard {
    // umask() returns the previous mask, which is stored at construction and put back by the
    // destructor. A test can then drop the mask to 0 without affecting later tests in the same
    // process.
    explicit UmaskGuard(mode_t mask) : previous(::umask(mask)) {}
    ~UmaskGuard() { ::umask(previous); }
    mode_t previous;
};

} // namespace

// Runs the built qvault tool as a child process. The base ToolTest supplies the per-test directory
// dir_, the vault_ inside it, and the qvault() and verifyFailure() helpers used throughout.
class QvaultTest : public qv::test::ToolTest {
    Q_OBJECT

public:
    // QV_QVAULT_PATH is a build-time macro naming the tool binary under test; the base keeps it as
    // tool_ for direct QProcess starts.
    QvaultTest() : ToolTest(QStringLiteral(QV_QVAULT_PATH)) {}

private:
    // Made once: CrashedVault's damaged vault, copied by each test that needs it.
    std::unique_ptr<QTemporaryDir> damagedDir_;
    // Empty until the first row of everyWholeVaultReadRefusesADamagedVault needs it. Because
    // cleanup() resets only dir_, the damaged vault is built once and survives across rows and
    // test functions.
    std::string damagedVault_;

    // A small vault of accounts whose notes fill several pages each, some deleted again so
    // that the file also holds free pages.
    std::string pagedVault(const QString& name) const {
        // Each call gets its own subdirectory, so the paged vault never collides with the
        // fixture's vault_ file.
        QDir(dir_->path()).mkpath(name);
        const std::string path = makeVault(inDirStd(name));
        std::vector<Account> accounts;
        // The notes are 3000 + 500*i bytes, so account 11 carries 8500 bytes. Every note is well
        // past a 4096-byte page, and each one spills onto overflow pages.
        for (int i = 0; i < 12; ++i) {
            Account account = siteOnly("site " + QByteArray::number(i));
            account[2] = QByteArray(3000 + 500 * i, char('a' + i));
            accounts.push_back(account);
        }
        addAccounts(path, accounts);
        // The numbers 1 to 12 lose 3, 6, 9 and 12, which leaves 8 accounts; checkCountsASoundVault
        // expects exactly that. The freed overflow pages become free-list pages, and the 'master'
        // row makes the password count 1.
        execSql(path, "insert into 密码 values ('master'); delete from qvacct where 编号 % 3 = 0");
        return path;
    }

private Q_SLOTS:
    // Qt runs cleanup() after every test function and every data row. Dropping the temporary
    // directory here gives each run a fresh vault and removes whatever files the tool left.
    void cleanup() { dir_.reset(); }

    // Three ways out and back: standard output piped to import "-", a file written with -o, and
    // the same file with a UTF-8 byte order mark.
    void exportThenImportKeepsEveryField_data() {
        QTest::addColumn<QString>("route");
        QTest::newRow("standard output, read back from standard input") << QStringLiteral("pipe");
        QTest::newRow("to a file") << QStringLiteral("file");
        QTest::newRow("to a file with a byte order mark") << QStringLiteral("bom");
    }
    // The accounts cover CRLF inside notes, emoji, every quote and comma pattern, leading and
    // trailing blanks, embedded NUL, a field that looks like the header, formula-like text, and
    // fields of 200,000, 100,000 and 70,000 bytes. A byte-exact round trip here means the CSV
    // writer and reader agree on every edge.
    void exportThenImportKeepsEveryField() {
        QFETCH(QString, route);
        const std::vector<Account> accounts = {
            {"中文网站", "用户甲", "备注：第一行\r\n第二行", "https://例子.中国/?a=1,b=2", "密码🔐😀",
             "甲@例子.中国", "答案一", "答案二", "答案三"},
            {"it's \"quoted\"", "\"", "\"\"", ",", "a,b,,c", "  spaced  ", "tab\there",
             "back\\slash", "a\nb\rc\r\nd"},
            {"emoji 👍🏽🇨🇳", std::nullopt, std::nullopt, std::nullopt, "only password",
             std::nullopt, std::nullopt, std::nullopt, "last"},
            {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
             std::nullopt, std::nullopt, std::nullopt},
            {"编号,网站名,账号,备注,网址,密码,邮箱账号,密保1,密保2,密保3", "header look-alike",
             QByteArray("nul\0inside", 10),
             "\xEF\xBB\xBF"
             "bom",
             "=1+2", "-", "'", "%_", "\r\n"},
            // Fields far larger than one block of input, with quotes and line breaks across
            // every block boundary.
            {QByteArray("\"x\r\n,").repeated(40000), QByteArray("y\n").repeated(50000),
             std::nullopt, std::nullopt, QByteArray(70000, 'p'), std::nullopt, std::nullopt,
             std::nullopt, std::nullopt},
        };
        // The six accounts get numbers 1 to 6. 'gone' takes 7 and is deleted, so 'after the gap'
        // gets 8. AUTOINCREMENT never reuses a deleted number.
        addAccounts(vault_, accounts);
        // A gap in the numbers: the import numbers afresh but keeps every text.
        execSql(vault_,
                "insert into qvacct (网站名) values ('gone'); delete from qvacct where 网站名 "
                "= 'gone'");
        addAccounts(vault_, {siteOnly("after the gap")});
        // The reference is every text in number order, compared byte for byte after the import.
        // Numbers are not part of it, because the import renumbers.
        const QByteArray before = dump(querySql(vault_, kAccountTexts));

        QByteArray csv;
        const QString file = inDir(QStringLiteral("accounts.csv"));
        if (route == QStringLiteral("pipe")) {
            const Run exported = qvault({QStringLiteral("export"), vault()});
            QCOMPARE(exported.exitCode, 0);
            // Export always warns on standard error that the output is plain text, whichever route
            // is taken.
            QVERIFY(exported.err.contains("plain text"));
            csv = exported.out;
        } else {
            QStringList arguments = {QStringLiteral("export"), vault(), QStringLiteral("-o"), file};
            if (route == QStringLiteral("bom")) {
                arguments << QStringLiteral("--bom");
            }
            const Run exported = qvault(arguments);
            QCOMPARE(exported.exitCode, 0);
            // With -o, standard output stays empty, so nothing secret leaks to the terminal as
            // well as the file.
            QCOMPARE(exported.out, QByteArray());
            QVERIFY(exported.err.contains("plain text"));
            // The file holds every password in clear: nobody else may read it.
            QCOMPARE(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther |
                                                      QFile::WriteGroup | QFile::WriteOther),
                     QFile::Permissions());
            csv = QByteArray::fromStdString(fileBytes(file.toStdString()));
        }
        // The byte order mark appears only when --bom was given, and never on the plain or piped
        // routes.
        QCOMPARE(csv.startsWith("\xEF\xBB\xBF"), route == QStringLiteral("bom"));
        // Export always writes the fixed header of ten columns (number plus the nine texts) with
        // CRLF line ends.
        QVERIFY(csv.contains("编号,网站名,账号,备注,网址,密码,邮箱账号,密保1,密保2,密保3\r\n"));
        // NULL is an empty field: the all-NULL account is its number and nine empty fields.
        QVERIFY(csv.contains("\r\n4,,,,,,,,,\r\n"));

        QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("fresh")));
        const std::string fresh = makeVault(inDirStd(QStringLiteral("fresh")));
        // The pipe route sends the captured CSV to the tool's standard input and names "-" as the
        // file. The others read the file written by export.
        const Run imported =
            route == QStringLiteral("pipe")
                ? qvault({QStringLiteral("import"), QString::fromStdString(fresh),
                          QStringLiteral("-")},
                         csv)
                : qvault({QStringLiteral("import"), QString::fromStdString(fresh), file});
        QVERIFY2(imported.exitCode == 0, imported.err.constData());
        // Seven accounts: the six from the list plus 'after the gap'. The header identifies the
        // file as the tool's own export format.
        QCOMPARE(imported.out, QByteArray("added 7 accounts from a qvault export\n"));
        // Texts are identical in number order, so the order survives and no field was altered. The
        // next check shows the numbers are dense again: 1 to 7 with no gap at 7.
        QCOMPARE(dump(querySql(fresh, kAccountTexts)), before);
        QCOMPARE(dump(querySql(fresh, "select 编号 from qvacct order by 编号")),
                 QByteArray("1|\n2|\n3|\n4|\n5|\n6|\n7|\n"));
    }

    void keepassxcEntriesImport() {
        // The test drives a real CLI found on PATH, so a CSV it actually produces is imported
        // rather than a hand-made imitation. Without the CLI the test is skipped, not failed.
        const QString cli = QStandardPaths::findExecutable(QStringLiteral("keepassxc-cli"));
        if (cli.isEmpty()) {
            QSKIP("keepassxc-cli is not installed");
        }
        const QString database = inDir(QStringLiteral("peer.kdbx"));
        // Feeds the password lines on standard input, closes it so the CLI sees end of input, and
        // waits up to two minutes. Standard output and standard error come back joined, so the
        // export's CSV is read from this combined text.
        const auto keepassxc = [&](const QStringList& arguments, const QByteArray& input) {
            QProcess process;
            process.start(cli, arguments);
            process.write(input);
            process.closeWriteChannel();
            const bool finished = process.waitForFinished(120000);
            return std::make_pair(finished && process.exitCode() == 0,
                                  process.readAllStandardOutput() + process.readAllStandardError());
        };
        // Records a failure with the CLI's own output as the message, so a broken setup step
        // explains itself.
        const auto must = [](const std::pair<bool, QByteArray>& result) {
            QVERIFY2(result.first, result.second.constData());
        };
        // 100 ms is the shortest key derivation the tool accepts.
        must(keepassxc({QStringLiteral("db-create"), QStringLiteral("-p"), QStringLiteral("-t"),
                        QStringLiteral("100"), database},
                       "pw\npw\n"));
        // The title, user name, URL, notes and password all carry commas, quotes, spaces, line
        // breaks or emoji, so the CLI's quoting is exercised in every column. After the database
        // password, the entry password comes from the second stdin line.
        must(keepassxc({QStringLiteral("add"), QStringLiteral("-q"), QStringLiteral("-u"),
                        QStringLiteral("用户 甲"), QStringLiteral("--url"),
                        QStringLiteral("https://例子.com/?a=1,b=2"), QStringLiteral("--notes"),
                        QStringLiteral("第一行\n第二行, \"引号\""), QStringLiteral("-p"), database,
                        QStringLiteral("网站 \"一\", 甲")},
                       "pw\npa,ss\"wo rd😀\n"));
        // A group plus an entry inside it checks that the group path is dropped and only the title
        // becomes the site name.
        must(keepassxc(
            {QStringLiteral("mkdir"), QStringLiteral("-q"), database, QStringLiteral("工作")},
            "pw\n"));
        must(keepassxc({QStringLiteral("add"), QStringLiteral("-q"), QStringLiteral("-u"),
                        QStringLiteral("bob"), QStringLiteral("-p"), database,
                        QStringLiteral("工作/内部")},
                       "pw\nhunter2\n"));
        must(keepassxc({QStringLiteral("add"), QStringLiteral("-q"), database,
                        QStringLiteral("deleted entry")},
                       "pw\n"));
        // Removing an entry moves it to the recycle bin rather than erasing it; the import must
        // recognise and skip it.
        must(keepassxc(
            {QStringLiteral("rm"), QStringLiteral("-q"), database, QStringLiteral("deleted entry")},
            "pw\n"));
        const auto exported = keepassxc({QStringLiteral("export"), QStringLiteral("-q"),
                                         QStringLiteral("-f"), QStringLiteral("csv"), database},
                                        "pw\n");
        QVERIFY2(exported.first, exported.second.constData());
        // The check runs on the combined output, so it also proves nothing (no prompt or notice)
        // was printed ahead of the CSV header.
        QVERIFY(exported.second.startsWith("\"Group\",\"Title\",\"Username\",\"Password\",\"URL\","
                                           "\"Notes\",\"TOTP\",\"Icon\",\"Last Modified\","
                                           "\"Created\""));
        // The deleted entry is in the export, inside the recycle bin.
        QVERIFY(exported.second.contains("deleted entry"));
        const QString csv = inDir(QStringLiteral("peer.csv"));
        // The export is written owner-only, which avoids the warning about vaults others can read
        // and keeps the error output free for the assertions below.
        writeFile(csv, exported.second);

        const Run imported = qvault({QStringLiteral("import"), vault(), csv});
        QVERIFY2(imported.exitCode == 0, imported.err.constData());
        // The summary counts what was imported and what was deliberately left out: two live
        // entries and the one in the recycle bin.
        QCOMPARE(imported.out, QByteArray("added 2 accounts from a KeePassXC export; skipped 1 "
                                          "entry in KeePassXC's recycle bin\n"));
        // The rows are ordered by site name rather than number, since the import order of the two
        // entries is not what this test is about. 内部 sorts before 网站 by their UTF-8 bytes.
        QCOMPARE(dump(querySql(vault_, "select 网站名, 账号, 备注, 网址, 密码, 邮箱账号, 密保1, "
                                       "密保2, 密保3 from qvacct order by 网站名")),
                 QByteArray("内部|bob|<NULL>|<NULL>|hunter2|<NULL>|<NULL>|<NULL>|<NULL>|\n"
                            "网站 \"一\", 甲|用户 甲|第一行\n第二行, \"引号\"|"
                            "https://例子.com/?a=1,b=2|pa,ss\"wo rd😀|<NULL>|<NULL>|<NULL>|"
                            "<NULL>|\n"));
    }

    // Each row gives an input CSV and expects its import summary, an optional warning fragment,
    // and the vault's texts afterwards. The fields land in the vault's column order: site,
    // account, note, URL, password, mail and the three answers.
    void otherSourcesMapOntoTheAccountColumns_data() {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QByteArray>("summary");
        QTest::addColumn<QByteArray>("warning");
        QTest::addColumn<QByteArray>("stored"); // kAccountTexts of the vault afterwards
        // The last four columns (mail and the three answers) are NULL in every row below; the
        // other formats have nothing that maps there.
        const QByteArray nulls4("<NULL>|<NULL>|<NULL>|<NULL>|");
        // A secure note has no login fields: its notes go to the note column, and its empty user
        // name and password become NULL.
        QTest::newRow("Bitwarden, login and secure note")
            << QByteArray("folder,favorite,type,name,notes,fields,reprompt,login_uri,"
                          "login_username,login_password,login_totp\n"
                          "Work,1,login,示例,\"a note, two\",,0,https://a.example,alice,s3cret,\n"
                          ",,note,Just a note,text,,0,,,,\n")
            << QByteArray("added 2 accounts from a Bitwarden export\n") << QByteArray()
            << QByteArray("示例|alice|a note, two|https://a.example|s3cret|" + nulls4 + "\n" +
                          "Just a note|<NULL>|text|<NULL>|<NULL>|" + nulls4 + "\n");
        // The TOTP secret has no column in a vault. The import still succeeds, but the warning
        // names the column and how many values were left out.
        QTest::newRow("Bitwarden TOTP secrets are named, not silently dropped")
            << QByteArray("folder,favorite,type,name,notes,fields,reprompt,login_uri,"
                          "login_username,login_password,login_totp\r\n"
                          ",,login,site,,,0,,u,p,JBSWY3DPEHPK3PXP\r\n")
            << QByteArray("added 1 account from a Bitwarden export\n")
            << QByteArray("column \"login_totp\" has 1 value that a vault has no place for")
            << QByteArray("site|u|<NULL>|<NULL>|p|" + nulls4 + "\n");
        // The file has no final line break and uses LF only. The last record must still be read,
        // and its trailing empty user name and password become NULL.
        QTest::newRow("Chromium, LF line ends, no final line end")
            << QByteArray("name,url,username,password\n"
                          "example.com,https://example.com/,carol,\"p,w\"\n"
                          "空.com,https://xn--/,,")
            << QByteArray("added 2 accounts from a Chromium export\n") << QByteArray()
            << QByteArray("example.com|carol|<NULL>|https://example.com/|p,w|" + nulls4 + "\n" +
                          "空.com|<NULL>|<NULL>|https://xn--/|<NULL>|" + nulls4 + "\n");
        // A quoted note keeps its CRLF inside the field, and the blank lines at the end are
        // ignored. In the second record, empty quoted fields become NULL, while a user name of two
        // spaces is kept as it is.
        QTest::newRow("Chromium with notes, byte order mark, CRLF, empty lines at the end")
            << QByteArray("\xEF\xBB\xBFname,url,username,password,note\r\n"
                          "site,https://s/,dave,pw,\"line 1\r\nline 2\"\r\n"
                          "\"\",,\"  \",\"\",\r\n\r\n\r\n")
            << QByteArray("added 2 accounts from a Chromium export\n") << QByteArray()
            << QByteArray("site|dave|line 1\r\nline 2|https://s/|pw|" + nulls4 + "\n" +
                          "<NULL>|  |<NULL>|<NULL>|<NULL>|" + nulls4 + "\n");
        // The first group path is skipped as a recycle bin under a translated name. "根/回收站子组" only
        // begins with the same characters and is kept, so matching is on the whole group name, not
        // on a prefix.
        QTest::newRow("KeePassXC in another language's recycle bin")
            << QByteArray("\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\","
                          "\"TOTP\",\"Icon\",\"Last Modified\",\"Created\"\n"
                          "\"根/回收站\",\"old\",\"\",\"\",\"\",\"\",\"\",\"0\",\"\",\"\"\n"
                          "\"根/回收站子组\",\"kept\",\"u\",\"\",\"\",\"\",\"\",\"0\",\"\",\"\"\n")
            << QByteArray("added 1 account from a KeePassXC export; skipped 1 entry in "
                          "KeePassXC's recycle bin\n")
            << QByteArray() << QByteArray("kept|u|<NULL>|<NULL>|<NULL>|" + nulls4 + "\n");
        // A header with no records is valid: zero accounts, no warning, and the vault keeps no
        // rows.
        QTest::newRow("header only")
            << QByteArray("编号,网站名,账号,备注,网址,密码,邮箱账号,密保1,密保2,密保3\r\n")
            << QByteArray("added 0 accounts from a qvault export\n") << QByteArray()
            << QByteArray();
    }
    void otherSourcesMapOntoTheAccountColumns() {
        QFETCH(QByteArray, csv);
        QFETCH(QByteArray, summary);
        QFETCH(QByteArray, warning);
        QFETCH(QByteArray, stored);
        const QString file = inDir(QStringLiteral("in.csv"));
        writeFile(file, csv);

        // A dry run lists the accounts and changes nothing.
        const std::string before = fileBytes(vault_);
        const Run dry =
            qvault({QStringLiteral("import"), vault(), file, QStringLiteral("--dry-run")});
        QVERIFY2(dry.exitCode == 0, dry.err.constData());
        QVERIFY(dry.out.endsWith("; nothing was changed\n"));
        // The dry run prints one line per account plus the closing summary line. Each stored row
        // ends in "|\n", so counting those gives the account count; the header-only row expects
        // one line.
        QCOMPARE(dry.out.count('\n'), stored.count("|\n") + 1);
        QVERIFY(fileBytes(vault_) == before);

        const Run run = qvault({QStringLiteral("import"), vault(), file});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(run.out, summary);
        // An empty warning column means standard error must be entirely empty, not merely free of
        // that text.
        if (warning.isEmpty()) {
            QCOMPARE(run.err, QByteArray());
        } else {
            QVERIFY2(run.err.contains(warning), run.err.constData());
        }
        QCOMPARE(dump(querySql(vault_, kAccountTexts)), stored);
    }

    void malformedCsvAddsNothing_data() {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QByteArray>("problem"); // the expected "line N: ..." of the message
        const QByteArray header("name,url,username,password\n");
        const QByteArray good("a,b,c,d\n");
        // The second record spans lines 3 to 5, so later records start on line 6.
        const QByteArray multiline(header + good + "\"x\ny\nz\",u,n,p\n");
        QTest::newRow("quote never closed") << header + good + "\"abc,u,n,p\n" + good
                                            << QByteArray("line 3: quoted field is never closed");
        QTest::newRow("quote never closed, over several lines")
            << header + "a,\"b\nc\nd,e\n"
            << QByteArray("line 2: quoted field is never closed");
        QTest::newRow("too few fields after a multi-line record")
            << multiline + "a,b,c\n"
            << QByteArray("line 6: 3 fields, but the header has 4");
        QTest::newRow("too many fields") << header + "a,b,c,d,e\n" + good
                                         << QByteArray("line 2: 5 fields, but the header has 4");
        // An empty line counts as a record of one empty field. With a four-column header, that is
        // a field-count error rather than a skipped line.
        QTest::newRow("empty line in the middle")
            << header + good + "\n" + good << QByteArray("line 3: 1 field, but the header has 4");
        QTest::newRow("invalid byte") << header + good + "a,b,\xFF,d\n"
                                      << QByteArray("line 3: not valid UTF-8");
        QTest::newRow("invalid byte inside a multi-line field")
            << header + "a,\"b\n\xC3\x28\",c,d\n"
            << QByteArray("line 3: not valid UTF-8");
        // Overlong forms, encoded surrogates, truncated sequences at end of file and GBK bytes are
        // all rejected as not valid UTF-8; no other encoding is guessed.
        QTest::newRow("overlong form") << header + "\xC0\xAF,b,c,d\n"
                                       << QByteArray("line 2: not valid UTF-8");
        QTest::newRow("encoded surrogate") << header + "\xED\xA0\x80,b,c,d\n"
                                           << QByteArray("line 2: not valid UTF-8");
        QTest::newRow("cut sequence at the end")
            << header + "a,b,c,\xE4\xB8" << QByteArray("line 2: not valid UTF-8");
        QTest::newRow("GBK text") << header + "\xCD\xF8\xD5\xBE,b,c,d\n"
                                  << QByteArray("line 2: not valid UTF-8");
        QTest::newRow("text after a closing quote")
            << header + "\"a\"b,b,c,d\n"
            << QByteArray("line 2: text after a closing quote");
        QTest::newRow("quote inside an unquoted field")
            << header + "a\"b,b,c,d\n"
            << QByteArray("line 2: quote inside an unquoted field");
        // A carriage return is accepted only as part of CRLF or inside quotes; a lone one in an
        // unquoted field is an error.
        QTest::newRow("bare carriage return") << header + "a,b\rc,d\n"
                                              << QByteArray("line 2: carriage return outside");
        QTest::newRow("unknown header") << QByteArray("url,username,password,httpRealm\n") + good
                                        << QByteArray("line 1: the header row is not");
        QTest::newRow("column named twice") << QByteArray("name,url,username,password,url\n")
                                            << QByteArray("line 1: column \"url\" appears twice");
        QTest::newRow("empty file") << QByteArray() << QByteArray("line 1: the file is empty");
    }
    void malformedCsvAddsNothing() {
        QFETCH(QByteArray, csv);
        QFETCH(QByteArray, problem);
        // One existing account gives the vault real content, so an import that wrongly added or
        // replaced rows would show in the count and in the bytes.
        addAccounts(vault_, {siteOnly("existing")});
        const std::string before = fileBytes(vault_);
        const QString file = inDir(QStringLiteral("bad.csv"));
        writeFile(file, csv);
        // Both the real import and the dry run must fail with the same message and the same
        // closing words, so the dry run's parsing is the real one.
        for (const QStringList& arguments :
             {QStringList{QStringLiteral("import"), vault(), file},
              QStringList{QStringLiteral("import"), vault(), file, QStringLiteral("--dry-run")}}) {
            const Run run = qvault(arguments);
            // The error is prefixed with the CSV's path and then the line-specific problem.
            verifyFailure(run, file.toUtf8() + ": " + problem);
            QVERIFY(run.err.endsWith("; nothing imported\n"));
        }
        // Byte-for-byte equality after both runs shows that not even a rolled-back transaction
        // left a trace in the file.
        QVERIFY(fileBytes(vault_) == before);
        QCOMPARE(dump(querySql(vault_, "select count(*) from qvacct")), QByteArray("1|\n"));
    }

    void importFailingHalfwayAddsNothing() {
        // The vault refuses one of the accounts (a constraint, as no trigger is allowed).
        execSql(vault_, "DROP TABLE qvacct; CREATE TABLE qvacct (编号 INTEGER PRIMARY KEY"
                        " AUTOINCREMENT, 网站名 TEXT CHECK (网站名 IS NOT 'boom'), 账号 TEXT,"
                        " 备注 TEXT, 网址 TEXT, 密码 TEXT, 邮箱账号 TEXT, 密保1 TEXT, 密保2 TEXT,"
                        " 密保3 TEXT);");
        addAccounts(vault_, {siteOnly("existing")});
        const QString file = inDir(QStringLiteral("in.csv"));
        writeFile(file, "name,url,username,password\r\none,,,\r\n\"two\r\nlines\",,,\r\n"
                        "boom,,,\r\nfour,,,\r\n");
        const Run run = qvault({QStringLiteral("import"), vault(), file});
        verifyFailure(run, file.toUtf8() + ": line 5: cannot add this account: CHECK "
                                           "constraint failed: qvacct; nothing imported");
        // Only the account that existed before remains. The records 'one' and "two", inserted
        // before 'boom' failed, were rolled back with it.
        QCOMPARE(dump(querySql(vault_, "select 网站名 from qvacct")), QByteArray("existing|\n"));
        // The CHECK constraint alone does not make the vault unacceptable to check, so the failure
        // above came from the insert and not from the schema.
        QCOMPARE(qvault({QStringLiteral("check"), vault()}).exitCode, 0);
    }

    // Each row gives the search text and the account numbers expected on the output, as a
    // space-separated list in output order.
    void findMatchesAsTheWindowsSearch_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("numbers"); // first field of each output line
        // Accounts 1, 2 and 7 contain "site" in some case; ASCII letters match regardless of case.
        QTest::newRow("part of a name, either case")
            << QStringLiteral("site") << QByteArray("1 2 7");
        QTest::newRow("single quote") << QStringLiteral("o'b") << QByteArray("2");
        QTest::newRow("Chinese") << QStringLiteral("网站") << QByteArray("3");
        // Traditional characters do not match their simplified forms: there is no folding beyond
        // ASCII case.
        QTest::newRow("Chinese letters do not fold") << QStringLiteral("網站") << QByteArray();
        // An empty text matches every account that has a site name. Account 6 has a NULL name and
        // is left out, so the list skips 6.
        QTest::newRow("empty text: every named account")
            << QString() << QByteArray("1 2 3 4 5 7 8");
        // % and _ keep their wildcard meaning. A lone % therefore matches every named account, and
        // a_b matches "xa_by".
        QTest::newRow("percent is a wildcard")
            << QStringLiteral("%") << QByteArray("1 2 3 4 5 7 8");
        QTest::newRow("underscore is a wildcard") << QStringLiteral("a_b") << QByteArray("5");
        QTest::newRow("percent inside") << QStringLiteral("0% r") << QByteArray("4");
        // The text starts with a dash, so "--" ends option parsing and the text is taken as the
        // search operand.
        QTest::newRow("leading dash after --") << QStringLiteral("-da") << QByteArray("8");
        QTest::newRow("nothing found") << QStringLiteral("无此") << QByteArray();
    }
    void findMatchesAsTheWindowsSearch() {
        QFETCH(QString, text);
        QFETCH(QByteArray, numbers);
        // These numbers follow from insertion order in a fresh vault: 1 "site one" through 8
        // "-dash", with 6 the all-NULL account.
        addAccounts(vault_, {siteOnly("site one"), siteOnly("o'b site"), siteOnly("网站三"),
                             siteOnly("100% real"), siteOnly("xa_by"), Account{},
                             siteOnly("SITE upper"), siteOnly("-dash")});
        // The "--" is passed on every row, so a leading dash never needs special handling in the
        // data.
        const Run run = qvault({QStringLiteral("find"), vault(), QStringLiteral("--"), text});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(run.err, QByteArray());
        QByteArrayList found;
        // Only the first tab-separated field of each non-empty line (the account number) is
        // compared; the other columns are tested elsewhere.
        for (const QByteArray& line : run.out.split('\n')) {
            if (!line.isEmpty()) {
                found << line.split('\t').front();
            }
        }
        QCOMPARE(found.join(' '), numbers);
    }

    void findPrintsOneSafeLinePerAccount() {
        // The site name holds a line break, an ANSI escape sequence and U+009B (a single-byte CSI
        // in some terminals); the user name holds a tab. None of these may reach the terminal raw
        // or split a line.
        Account tricky = {"line\nbreak\x1b[31m red\xC2\x9B",
                          "tab\tuser",
                          "note",
                          "back\\slash",
                          "secret pw",
                          "mail",
                          "a1",
                          "a2",
                          "a3"};
        Account plain = {"plain site", std::nullopt, "note",       "https://p/", "pw2",
                         std::nullopt, std::nullopt, std::nullopt, std::nullopt};
        addAccounts(vault_, {tricky, plain});
        const Run hidden = qvault({QStringLiteral("find"), vault(), QStringLiteral("i")});
        QCOMPARE(hidden.exitCode, 0);
        QCOMPARE(hidden.out, QByteArray("1\tline\\nbreak\\x1b[31m red\\u009b\ttab\\tuser\t"
                                        "back\\\\slash\n"
                                        "2\tplain site\t\thttps://p/\n"));
        // --show-password appends the password as a fifth column, placed before the vault argument
        // here to show that option order is free.
        const Run shown = qvault({QStringLiteral("find"), QStringLiteral("--show-password"),
                                  vault(), QStringLiteral("i")});
        QCOMPARE(shown.exitCode, 0);
        QCOMPARE(shown.out, QByteArray("1\tline\\nbreak\\x1b[31m red\\u009b\ttab\\tuser\t"
                                       "back\\\\slash\tsecret pw\n"
                                       "2\tplain site\t\thttps://p/\tpw2\n"));
    }

    void backupWhileAnotherProcessSaves() {
        // The counter row must be number 1, because the writer updates 编号 1 in every save. It
        // starts at '0' so a copy taken before any save would still parse.
        execSql(vault_, "insert into qvacct (网站名, 账号) values ('counter', '0')");
        QProcess writer;
        // The test binary starts itself in writer mode (see main), so the saving process needs no
        // separate program.
        writer.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--writer"), vault()});
        QVERIFY(writer.waitForStarted());
        // The "ready" line appears only after the first committed save. A 60-second timeout with
        // the writer's standard error as message covers a writer that failed to open the vault.
        QVERIFY2(writer.waitForReadyRead(60000), writer.readAllStandardError().constData());
        QCOMPARE(writer.readLine(), QByteArray("ready\n"));

        QStringList copies;
        // Four backups in a row while the writer keeps saving. Every one must succeed even though
        // the vault is written between and during them.
        for (int i = 0; i < 4; ++i) {
            const QString copy = inDir(QStringLiteral("copy%1.mdb").arg(i));
            const Run run = qvault({QStringLiteral("backup"), vault(), copy});
            QVERIFY2(run.exitCode == 0, run.err.constData());
            QVERIFY(run.out.startsWith("passwords: 0\naccounts: "));
            copies << copy;
        }
        // The writer kept saving after the last copy: the copies were taken amid its saves.
        const auto counterOf = [](const std::string& path) {
            return std::stoll(*querySql(path, "select 账号 from qvacct where 编号 = 1")[0][0]);
        };
        const long long lastCopied = counterOf(copies.back().toStdString());
        QDeadlineTimer patience(60000);
        // The writer must have committed at least one save after the last copy was taken. That
        // shows the saves ran on through all four backups, rather than the backups merely running
        // after the saves had stopped.
        while (counterOf(vault_) <= lastCopied && !patience.hasExpired()) {
            QThread::msleep(20);
        }
        QVERIFY(counterOf(vault_) > lastCopied);
        // The stop file ends the writer's loop; it then prints its count and exits 0.
        writeFile(vault() + QStringLiteral(".stop"), "stop");
        QVERIFY(writer.waitForFinished(60000));
        QCOMPARE(writer.exitCode(), 0);

        long long previous = 0;
        // Copies were taken in order, so each one's counter must be at least the previous copy's:
        // a backup never goes back in time.
        for (const QString& copy : copies) {
            const Run check = qvault({QStringLiteral("check"), copy});
            QVERIFY2(check.exitCode == 0, check.err.constData());
            const std::string path = copy.toStdString();
            const long long counter = counterOf(path);
            QVERIFY(counter >= previous);
            previous = counter;
            // The counter row plus one row per save gives counter + 1 accounts. For example, a
            // counter of 37 means 38 accounts.
            QCOMPARE(check.out,
                     "passwords: 0\naccounts: " + QByteArray::number(counter + 1) + "\n");
            // Every save the copy holds, complete, and no part of a later one.
            const Rows torn = querySql(
                path, "select count(*) from qvacct where 编号 > 1 and (网站名 <> 'row ' || "
                      "(编号 - 1) or 备注 <> 'note ' || (编号 - 1) || ' ' || "
                      "replace(hex(zeroblob(1500)), '00', 'x'))");
            QCOMPARE(dump(torn), QByteArray("0|\n"));
            // The highest number equals counter + 1, so no row from a later, partly captured save
            // slipped into the copy.
            QCOMPARE(dump(querySql(path, "select max(编号) from qvacct")),
                     QByteArray::number(counter + 1) + "|\n");
        }
    }

    // A vault written without page authentication (the cipher's earliest settings, or the
    // program's with the HMAC off) opens, but a changed byte in it goes unnoticed: check and
    // backup say so, and backup --upgrade writes a copy in the program's own settings, with
    // every text and the numbering kept, that restore puts in its place.
    void aVaultWithoutPageAuthenticationIsUpgraded_data() {
        // Page size and key-derivation iterations of the file being created; the third key
        // setting, HMAC off, is fixed below.
        QTest::addColumn<int>("pageSize");
        QTest::addColumn<int>("kdfIterations");
        QTest::newRow("the cipher's earliest settings") << 1024 << 4000;
        QTest::newRow("the program's settings, HMAC off") << 4096 << 64000;
    }
    void aVaultWithoutPageAuthenticationIsUpgraded() {
        QFETCH(int, pageSize);
        QFETCH(int, kdfIterations);
        const QString old = inDir(QStringLiteral("old.mdb"));
        {
            sqlite3* raw = nullptr;
            // The file is made with raw sqlite3 and applyKey instead of VaultConnection, so it can
            // be keyed with settings the program would never choose itself.
            QCOMPARE(sqlite3_open_v2(old.toUtf8().constData(), &raw,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
                     SQLITE_OK);
            qv::store::SqlitePtr db(raw);
            QVERIFY(qv::store::applyKey(db.get(), qv::store::kDatabasePassword,
                                        {pageSize, kdfIterations, false}));
            std::vector<Account> accounts;
            // 31 accounts, each of whose nine texts is a tagged string repeated three times. Any
            // text swapped between accounts or fields during the upgrade shows in the export
            // comparison.
            for (int i = 0; i < 31; ++i) {
                Account account;
                for (size_t k = 0; k < account.size(); ++k) {
                    account[k] =
                        QStringLiteral("账号 %1 字段 %2 ").arg(i).arg(k).toUtf8().repeated(3);
                }
                accounts.push_back(account);
            }
            // Deleting account 31 leaves 30 accounts while the AUTOINCREMENT sequence stays at 31.
            // user_version 5 is an arbitrary marker; the upgrade must carry all three across.
            const std::string sql = std::string(qv::store::createTablesStatement()) +
                                    accountsSql(accounts) +
                                    "INSERT INTO 密码 VALUES ('主密码'); DELETE FROM qvacct "
                                    "WHERE 编号 = 31; PRAGMA user_version = 5;";
            QCOMPARE(sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        }
        // A raw open creates the file under the process umask. Narrowing it here keeps the
        // separate warning about files others can read out of the expected error text.
        QVERIFY(QFile::setPermissions(old, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        const QByteArray counts("passwords: 1\naccounts: 30\n");
        // The warning names the file and gives the exact command that fixes it; check and a plain
        // backup must both print exactly this.
        const QByteArray warning = "qvault: warning: " + old.toUtf8() +
                                   " has no page authentication (it was written with the "
                                   "cipher's HMAC off), so a changed byte in it goes unnoticed; "
                                   "qvault backup --upgrade " +
                                   old.toUtf8() + " NEW writes a copy that has it\n";

        // check and a plain backup pass, and warn.
        Run run = qvault({QStringLiteral("check"), old});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, counts);
        QCOMPARE(run.err, warning);
        run = qvault({QStringLiteral("backup"), old, inDir(QStringLiteral("plain.mdb"))});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, warning);

        // The upgraded copy: the program's own settings, the same texts, the same numbering.
        const QString upgraded = inDir(QStringLiteral("upgraded.mdb"));
        // With --upgrade, the copy is rewritten in the program's own settings. No warning follows,
        // since the copy has page authentication.
        run = qvault({QStringLiteral("backup"), old, upgraded, QStringLiteral("--upgrade")});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(run.out, counts);
        QCOMPARE(run.err, QByteArray());
        {
            qv::store::VaultConnection copy;
            QVERIFY(copy.connect(upgraded.toStdString(), qv::store::kDatabasePassword));
            // cipherProfile() reports the settings the copy actually opened with, and they must
            // equal the program's own profile.
            QVERIFY(copy.cipherProfile() == qv::store::kVaultProfile);
        }
        // export prints passwords, so it asks for the master password.
        const QByteArray master = QByteArrayLiteral("主密码\n");
        // The master password is sent on standard input for each export. Identical exports of the
        // old file and the copy mean every text and number came across.
        const Run oldExport = qvault({QStringLiteral("export"), old}, master);
        QCOMPARE(oldExport.exitCode, 0);
        QCOMPARE(qvault({QStringLiteral("export"), upgraded}, master).out, oldExport.out);
        QCOMPARE(dump(querySql(upgraded.toStdString(), "select 密码1 from 密码")),
                 QByteArray("主密码|\n"));
        // The sequence of 31 and user_version 5 prove the upgrade copied the database's hidden
        // state, not just the rows.
        QCOMPARE(dump(querySql(upgraded.toStdString(), "select seq from sqlite_sequence")),
                 QByteArray("31|\n"));
        QCOMPARE(dump(querySql(upgraded.toStdString(), "PRAGMA user_version")), QByteArray("5|\n"));
        run = qvault({QStringLiteral("check"), upgraded});
        QCOMPARE(run.out, counts);
        QCOMPARE(run.err, QByteArray());

        // Why it matters: a changed byte in the old vault's pages passes check unnoticed, in the
        // copy's it never does.
        const auto flippedAndChecked = [&](const QString& vault, int size) {
            const QByteArray original = QByteArray::fromStdString(fileBytes(vault.toStdString()));
            const QString flipped = inDir(QStringLiteral("flipped.mdb"));
            int unnoticed = 0;
            for (int page = 2; page <= original.size() / size; ++page) {
                QByteArray bytes = original;
                const int at = page * size - 40; // in the page's last cell, before its IV
                bytes[at] = char(bytes[at] ^ 0x20);
                writeFile(flipped, bytes);
                unnoticed += qvault({QStringLiteral("check"), flipped}).exitCode == 0 ? 1 : 0;
            }
            return unnoticed;
        };
        // With no page authentication, some flipped bytes go unseen by check. In the upgraded copy
        // none may.
        QVERIFY(flippedAndChecked(old, pageSize) > 0);
        QCOMPARE(flippedAndChecked(upgraded, qv::store::kVaultProfile.pageSize), 0);

        // restore puts the copy in the old vault's place.
        QCOMPARE(qvault({QStringLiteral("restore"), upgraded, old}).exitCode, 0);
        run = qvault({QStringLiteral("check"), old});
        QCOMPARE(run.out, counts);
        QCOMPARE(run.err, QByteArray());
    }

    void checkCountsASoundVault() {
        const std::string path = pagedVault(QStringLiteral("paged"));
        const Run run = qvault({QStringLiteral("check"), QString::fromStdString(path)});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        // Twelve accounts minus the four deleted in pagedVault leave 8, and the 'master' row gives
        // 1 password.
        QCOMPARE(run.out, QByteArray("passwords: 1\naccounts: 8\n"));
        QCOMPARE(run.err, QByteArray());
    }

    void checkFindsAnyFlippedPage() {
        // Every page, free ones included: the engine's integrity check alone never reads those.
        const std::string path = pagedVault(QStringLiteral("paged"));
        // A non-zero free-list count proves the vault has free pages, so the loop below also
        // damages pages that hold no live data.
        QVERIFY(dump(querySql(path, "PRAGMA freelist_count")) != "0|\n");
        const QByteArray original = QByteArray::fromStdString(fileBytes(path));
        constexpr int kPage = 4096;
        QCOMPARE(original.size() % kPage, 0);
        const QString damaged = inDir(QStringLiteral("damaged.mdb"));
        // Each run flips one bit at offset 1000 of a single page, one page at a time, so every
        // page of the file is damaged once.
        for (int page = 1; page <= original.size() / kPage; ++page) {
            QByteArray bytes = original;
            bytes[(page - 1) * kPage + 1000] = char(bytes[(page - 1) * kPage + 1000] ^ 0x04);
            writeFile(damaged, bytes);
            const Run run = qvault({QStringLiteral("check"), damaged});
            // Damage to page 1 makes the file unreadable as a vault at all. On any other page,
            // check names the page and the total; for example, page 3 of 10 reads "page 3 of 10
            // fails authentication".
            const QByteArray expected = page == 1
                                            ? QByteArray("is not a vault, or is damaged")
                                            : "page " + QByteArray::number(page) + " of " +
                                                  QByteArray::number(original.size() / kPage) +
                                                  " fails authentication";
            verifyFailure(run, expected);
            // A backup of it is refused and leaves nothing behind.
            const QString copy = inDir(QStringLiteral("copy.mdb"));
            // A backup of each damaged file exits 1 and leaves neither the copy nor a journal for
            // it.
            QCOMPARE(qvault({QStringLiteral("backup"), damaged, copy}).exitCode, 1);
            QVERIFY(!QFile::exists(copy));
            QVERIFY(!QFile::exists(copy + QStringLiteral("-journal")));
        }
    }

    void checkRejectsWhatIsNoVault_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("message");
        // Each row builds a target of one kind and expects check to fail with the given message.
        // "sql:" rows run their SQL on the fixture's vault and check that vault.
        QTest::newRow("plain SQLite file")
            << QStringLiteral("plain") << QByteArray("is an unencrypted SQLite database");
        // Five pages of random bytes fail as not a vault, or damaged.
        QTest::newRow("random bytes")
            << QStringLiteral("random") << QByteArray("is not a vault, or is damaged");
        // An empty file opens as an empty database with no 密码 table, which is the message
        // expected.
        QTest::newRow("empty file")
            << QStringLiteral("empty") << QByteArray("not a vault: it has no table 密码");
        // Cutting 100 bytes leaves the last page short, and that page then fails authentication.
        QTest::newRow("cut inside its last page")
            << QStringLiteral("cut") << QByteArray("fails authentication");
        QTest::newRow("password table dropped") << QStringLiteral("no password table")
                                                << QByteArray("not a vault: it has no table 密码");
        // What the program refuses too: anything but two plain tables with 编号 as the row key.
        const QString columns = QStringLiteral(
            " 网站名 TEXT, 账号 TEXT, 备注 TEXT, 网址 TEXT, 密码 TEXT, 邮箱账号 TEXT,"
            " 密保1 TEXT, 密保2 TEXT, 密保3 TEXT)");
        QTest::newRow("account table is a view")
            << QStringLiteral("sql:drop table qvacct; create view qvacct as select 1 as 编号, 2,"
                              " 3, 4, 5, 6, 7, 8, 9, 10")
            << QByteArray("not a vault: qvacct is a view, not a table");
        QTest::newRow("password table is a view")
            << QStringLiteral("sql:drop table 密码; create view 密码 as select 'pw' as 密码1")
            << QByteArray("not a vault: 密码 is a view, not a table");
        // These rows require 编号 to be the rowid alias: INTEGER PRIMARY KEY, ascending, first, on a
        // rowid table. A TEXT key, DESC or WITHOUT ROWID each break that.
        QTest::newRow("编号 plain text")
            << QStringLiteral("sql:drop table qvacct; create table qvacct (编号 TEXT,") + columns
            << QByteArray("not a vault: 编号 is not the INTEGER PRIMARY KEY");
        QTest::newRow("编号 INTEGER PRIMARY KEY DESC")
            << QStringLiteral("sql:drop table qvacct; create table qvacct (编号 INTEGER PRIMARY"
                              " KEY DESC,") +
                   columns
            << QByteArray("not a vault: 编号 is not the INTEGER PRIMARY KEY");
        QTest::newRow("without rowid")
            << QStringLiteral("sql:drop table qvacct; create table qvacct (编号 INTEGER PRIMARY"
                              " KEY,") +
                   columns + QStringLiteral(" without rowid")
            << QByteArray("not a vault: 编号 is not the INTEGER PRIMARY KEY");
        QTest::newRow("编号 not first")
            << QStringLiteral("sql:drop table qvacct; create table qvacct (x TEXT, 编号 INTEGER"
                              " PRIMARY KEY,") +
                   columns
            << QByteArray("not a vault: the first column of table qvacct is not 编号");
        // A trigger on either table is refused, because a trigger could change what an import or
        // restore writes.
        QTest::newRow("trigger on the accounts")
            << QStringLiteral("sql:create table log (n); create trigger fan after insert on qvacct"
                              " begin insert into log values (new.编号); end")
            << QByteArray("not a vault: trigger fan fires on table qvacct");
        QTest::newRow("trigger on the passwords")
            << QStringLiteral("sql:create trigger t before update on 密码 begin select 1; end")
            << QByteArray("not a vault: trigger t fires on table 密码");
        QTest::newRow("missing file") << QStringLiteral("missing") << QByteArray("no such file");
        QTest::newRow("directory") << QStringLiteral("directory") << QByteArray("is a directory");
    }
    void checkRejectsWhatIsNoVault() {
        QFETCH(QString, kind);
        QFETCH(QByteArray, message);
        QString path = inDir(QStringLiteral("target.mdb"));
        if (kind == QStringLiteral("plain")) {
            sqlite3* raw = nullptr;
            // Creates an unencrypted SQLite file with a qvacct table, so the tool must tell a
            // plain database from an encrypted one it cannot key.
            sqlite3_open_v2(path.toUtf8().constData(), &raw,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
            qv::store::SqlitePtr plain(raw);
            QCOMPARE(sqlite3_exec(plain.get(),
                                  "create table qvacct (编号 INTEGER PRIMARY KEY, 网站名 TEXT)",
                                  nullptr, nullptr, nullptr),
                     SQLITE_OK);
        } else if (kind == QStringLiteral("random")) {
            QByteArray bytes;
            // 5 × 4096 random bytes, about five pages' worth, with no valid header.
            for (int i = 0; i < 5 * 4096; ++i) {
                bytes += char(QRandomGenerator::global()->bounded(256));
            }
            writeFile(path, bytes);
        } else if (kind == QStringLiteral("empty")) {
            writeFile(path, QByteArray());
        } else if (kind == QStringLiteral("cut")) {
            const std::string paged = pagedVault(QStringLiteral("paged"));
            // The paged vault is copied with its last 100 bytes removed, so the final page is
            // incomplete.
            writeFile(path, QByteArray::fromStdString(fileBytes(paged)).chopped(100));
        } else if (kind.startsWith(QStringLiteral("sql:"))) {
            execSql(vault_, kind.mid(4).toStdString());
            path = vault();
        } else if (kind == QStringLiteral("no password table")) {
            execSql(vault_, "drop table 密码");
            path = vault();
        } else if (kind == QStringLiteral("directory")) {
            // The test's own temporary directory serves as the "vault" path.
            path = dir_->path();
        }
        verifyFailure(qvault({QStringLiteral("check"), path}), message);
    }

    void failuresChangeNothing_data() {
        // VAULT, EXISTING and MISSING are replaced by real paths in the test below, as are NEW and
        // JOURNAL, so the rows stay readable.
        QTest::addColumn<QStringList>("arguments"); // VAULT, EXISTING, MISSING stand for paths
        QTest::addColumn<QByteArray>("message");
        const QString vault = QStringLiteral("VAULT");
        const QString existing = QStringLiteral("EXISTING");
        const QString missing = QStringLiteral("MISSING");
        QTest::newRow("backup onto an existing file")
            << QStringList{QStringLiteral("backup"), vault, existing}
            << QByteArray("already exists; refusing to overwrite it");
        QTest::newRow("backup onto the vault itself")
            << QStringList{QStringLiteral("backup"), vault, vault}
            << QByteArray("is the vault itself; refusing to overwrite it");
        // A backup named like the vault's journal would be taken by the engine as that vault's
        // journal, so it is refused.
        QTest::newRow("backup onto the vault's journal name")
            << QStringList{QStringLiteral("backup"), vault, QStringLiteral("JOURNAL")}
            << QByteArray("a name ending in -journal is where the engine looks");
        QTest::newRow("backup of a missing vault")
            << QStringList{QStringLiteral("backup"), missing, QStringLiteral("NEW")}
            << QByteArray("no such file");
        QTest::newRow("export onto an existing file")
            << QStringList{QStringLiteral("export"), vault, QStringLiteral("-o"), existing}
            << QByteArray("already exists; refusing to overwrite it");
        // existing.txt holds plain text, so export refuses it as not a vault.
        QTest::newRow("export of a file that is no vault")
            << QStringList{QStringLiteral("export"), existing} << QByteArray("is not a vault");
        QTest::newRow("import from a missing file")
            << QStringList{QStringLiteral("import"), vault, missing} << QByteArray("cannot open");
        QTest::newRow("import into a missing vault")
            << QStringList{QStringLiteral("import"), missing, existing}
            << QByteArray("no such file");
        QTest::newRow("find in a missing vault")
            << QStringList{QStringLiteral("find"), missing, QStringLiteral("x")}
            << QByteArray("no such file");
    }
    void failuresChangeNothing() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, message);
        // Real account data makes "changes nothing" meaningful in the byte comparison.
        addAccounts(vault_, {siteOnly("existing")});
        const QString existing = inDir(QStringLiteral("existing.txt"));
        writeFile(existing, "keep me\n");
        const QString fresh = inDir(QStringLiteral("new.mdb"));
        for (QString& argument : arguments) {
            if (argument == QStringLiteral("VAULT")) {
                argument = vault();
            } else if (argument == QStringLiteral("EXISTING")) {
                argument = existing;
            } else if (argument == QStringLiteral("MISSING")) {
                argument = inDir(QStringLiteral("missing"));
            } else if (argument == QStringLiteral("NEW")) {
                argument = fresh;
            } else if (argument == QStringLiteral("JOURNAL")) {
                argument = vault() + QStringLiteral("-journal");
            }
        }
        // Bytes of the vault are taken after the placeholders are resolved and before the failing
        // call, so any write by the tool shows.
        const std::string before = fileBytes(vault_);
        verifyFailure(qvault(arguments), message);
        QVERIFY(fileBytes(vault_) == before);
        QCOMPARE(QByteArray::fromStdString(fileBytes(existing.toStdString())),
                 QByteArray("keep me\n"));
        QVERIFY(!QFile::exists(fresh));
        QVERIFY(!QFile::exists(inDir(QStringLiteral("missing"))));
        QVERIFY(!QFile::exists(vault() + QStringLiteral("-journal")));
        // Only the fixture's vault (qv.mdb) and existing.txt may remain: no new file, no journal,
        // no temporary copy, nothing under the missing name.
        QCOMPARE(entries(dir_->path()),
                 QStringList({QStringLiteral("existing.txt"), QStringLiteral("qv.mdb")}));
    }

    // ---- Owner-only files

    void newFilesAreOwnerOnly() {
        // With no mask to narrow them, a file created with wider permissions would keep them.
        const UmaskGuard noMask(0);
        // Through the tool's init, with the mask at 0, the new vault is 0600. The tool narrows
        // modes itself rather than relying on the umask.
        const QString made = inDir(QStringLiteral("made.mdb"));
        QCOMPARE(qvault({QStringLiteral("init"), made}).exitCode, 0);
        QCOMPARE(modeOf(made), 0600);
        execSql(made.toStdString(), "insert into qvacct (网站名) values ('a')");
        const QString copy = inDir(QStringLiteral("copy.mdb"));
        const QString csv = inDir(QStringLiteral("out.csv"));
        const QString restored = inDir(QStringLiteral("restored.mdb"));
        QCOMPARE(qvault({QStringLiteral("backup"), made, copy}).exitCode, 0);
        QCOMPARE(qvault({QStringLiteral("export"), made, QStringLiteral("-o"), csv}).exitCode, 0);
        QCOMPARE(qvault({QStringLiteral("restore"), copy, restored}).exitCode, 0);
        // Restoring onto an existing vault keeps the old one aside under another name, which is
        // the sixth entry counted below.
        QCOMPARE(qvault({QStringLiteral("restore"), copy, made}).exitCode, 0);
        const QStringList all = entries(dir_->path());
        QCOMPARE(all.size(), 6); // qv.mdb, the four above and the old made.mdb kept aside
        // qv.mdb is made by the fixture, not by the tool, so it is left out of the mode check.
        for (const QString& name : all) {
            if (name != QStringLiteral("qv.mdb")) {
                QVERIFY2(modeOf(inDir(name)) == 0600, qPrintable(name));
            }
        }
    }

    // The columns are the vault's starting mode, whether it is first given to another user, and
    // the mode expected after opening.
    void openingNarrowsAVaultOthersCanRead_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("ownedByAnother");
        QTest::addColumn<int>("after");
        QTest::newRow("readable by all") << 0644 << false << 0600;
        QTest::newRow("readable and writable by the group") << 0660 << false << 0600;
        QTest::newRow("readable by others only") << 0604 << false << 0600;
        QTest::newRow("owner-only already") << 0600 << false << 0600;
        // A vault owned by someone else is never re-moded, even when others can read it.
        QTest::newRow("another user's vault is left alone") << 0644 << true << 0644;
    }
    void openingNarrowsAVaultOthersCanRead() {
        QFETCH(int, mode);
        QFETCH(bool, ownedByAnother);
        QFETCH(int, after);
        addAccounts(vault_, {siteOnly("a")});
        QVERIFY(::chmod(vault_.c_str(), mode_t(mode)) == 0);
        // The user and group 4321 are arbitrary. Only root can chown, so outside root this row is
        // skipped.
        if (ownedByAnother && ::chown(vault_.c_str(), 4321, 4321) != 0) {
            QSKIP("only root can give a file to another user");
        }
        // A warning is expected exactly when the mode changes.
        const bool narrowed = mode != after;
        const Run first = qvault({QStringLiteral("check"), vault()});
        QVERIFY2(first.exitCode == 0, first.err.constData());
        QCOMPARE(modeOf(vault()), after);
        QCOMPARE(first.err, narrowed ? QByteArray("qvault: warning: ") + vault().toUtf8() +
                                           " was readable by other users; it is now readable "
                                           "by its owner only\n"
                                     : QByteArray());
        // Said once: the next run finds nothing to narrow.
        QCOMPARE(qvault({QStringLiteral("check"), vault()}).err, QByteArray());

        // The program narrows it the same way, without a word (no reporter is installed, and
        // nothing is printed by the store).
        QVERIFY(::chmod(vault_.c_str(), mode_t(mode)) == 0);
        qv::store::VaultConnection program;
        QVERIFY(program.connect(vault_, qv::store::kDatabasePassword));
        QCOMPARE(modeOf(vault()), after);
    }

    void aFileThatIsNoVaultKeepsItsMode() {
        const QString stranger = inDir(QStringLiteral("stranger.mdb"));
        // 8192 'x' bytes are two pages of something that is not a vault.
        writeFile(stranger, QByteArray(8192, 'x'));
        QVERIFY(QFile::setPermissions(stranger, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ReadOther));
        // Neither the tool nor the program's connection may narrow a file they fail to open as a
        // vault. The mode 0604 stays.
        QCOMPARE(qvault({QStringLiteral("check"), stranger}).exitCode, 1);
        qv::store::VaultConnection program;
        QVERIFY(!program.connect(stranger.toStdString(), qv::store::kDatabasePassword));
        QCOMPARE(modeOf(stranger), 0604);
    }

    // A vault whose tree is broken authenticates page by page and reads as a shorter table:
    // every operation that reads the whole vault refuses it, naming check, and changes nothing.
    void everyWholeVaultReadRefusesADamagedVault_data() {
        // DAMAGED, CSV and OUT are resolved to real paths below, as is VAULT; OUT is a name that
        // must never be created.
        QTest::addColumn<QStringList>("arguments"); // DAMAGED, CSV and OUT stand for paths
        QTest::addColumn<QByteArray>("message");
        const QString damaged = QStringLiteral("DAMAGED");
        // The message starts with the damaged file's name and the engine's quick-check finding;
        // only this prefix is compared.
        const QByteArray refused = "damaged.mdb is damaged (quick check: On tree page ";
        QTest::newRow("export") << QStringList{QStringLiteral("export"), damaged} << refused;
        QTest::newRow("export to a file")
            << QStringList{QStringLiteral("export"), damaged, QStringLiteral("-o"),
                           QStringLiteral("OUT")}
            << refused;
        QTest::newRow("backup") << QStringList{QStringLiteral("backup"), damaged,
                                               QStringLiteral("OUT")}
                                << refused;
        QTest::newRow("find") << QStringList{QStringLiteral("find"), damaged,
                                             QStringLiteral("site")}
                              << refused;
        QTest::newRow("analyze") << QStringList{QStringLiteral("analyze"), damaged} << refused;
        QTest::newRow("import into it")
            << QStringList{QStringLiteral("import"), damaged, QStringLiteral("CSV")} << refused;
        QTest::newRow("import into it, dry run")
            << QStringList{QStringLiteral("import"), damaged, QStringLiteral("CSV"),
                           QStringLiteral("--dry-run")}
            << refused;
        // Restore runs its own check on the backup, so its message is different and carries no
        // pointer to qvault check.
        QTest::newRow("restore from it")
            << QStringList{QStringLiteral("restore"), damaged, QStringLiteral("VAULT")}
            << QByteArray("out of order; nothing restored");
    }
    void everyWholeVaultReadRefusesADamagedVault() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, message);
        // The damaged vault is built on first use and then copied for each row, which keeps later
        // rows cheap.
        if (damagedVault_.empty()) {
            damagedDir_ = std::make_unique<QTemporaryDir>();
            damagedVault_ = qv::test::makeDamagedVault(damagedDir_->path().toStdString());
        }
        const QString damaged = inDir(QStringLiteral("damaged.mdb"));
        QVERIFY(QFile::copy(QString::fromStdString(damagedVault_), damaged));
        const QString csv = inDir(QStringLiteral("accounts.csv"));
        // A one-record CSV in the tool's own format, with an empty number, gives the import rows
        // something real to add.
        writeFile(csv, "编号,网站名,账号,备注,网址,密码,邮箱账号,密保1,密保2,密保3\r\n"
                       ",new site,,,,,,,,\r\n");
        for (QString& argument : arguments) {
            argument = argument == QStringLiteral("DAMAGED") ? damaged
                       : argument == QStringLiteral("CSV")   ? csv
                       : argument == QStringLiteral("OUT")   ? inDir(QStringLiteral("out"))
                       : argument == QStringLiteral("VAULT") ? vault()
                                                             : argument;
        }
        // Both files' bytes and the directory listing are taken before the run; all three must be
        // unchanged afterwards.
        const std::string damagedBytes = fileBytes(damaged.toStdString());
        const std::string vaultBytes = fileBytes(vault_);
        const QStringList listing = entries(dir_->path());
        const Run run = qvault(arguments);
        verifyFailure(run, message);
        // All commands but restore end their refusal by pointing to qvault check with the damaged
        // file's path.
        if (arguments[0] != QStringLiteral("restore")) { // restore's own check says it all
            QVERIFY2(run.err.endsWith("; run qvault check " + damaged.toUtf8() + "\n"),
                     run.err.constData());
        }
        QVERIFY(fileBytes(damaged.toStdString()) == damagedBytes);
        QVERIFY(fileBytes(vault_) == vaultBytes);
        QCOMPARE(entries(dir_->path()), listing);
    }

    // ---- Restore

    void restoreSurvivesALeftoverJournal() {
        std::vector<Account> accounts;
        // 40 accounts of 2000-byte notes give the vault enough pages for a journal of real size.
        for (int i = 0; i < 40; ++i) {
            Account account = siteOnly("saved " + QByteArray::number(i));
            account[2] = QByteArray(2000, char('a' + i % 26));
            accounts.push_back(account);
        }
        addAccounts(vault_, accounts);
        const QString backup = inDir(QStringLiteral("backup.mdb"));
        QCOMPARE(qvault({QStringLiteral("backup"), vault(), backup}).exitCode, 0);
        // backedUp is what the restore must bring back; beforeCrash, which includes 'after the
        // backup', is what the kept-aside vault must hold.
        const QByteArray backedUp = dump(querySql(backup.toStdString(), kAccountTexts));
        addAccounts(vault_, {siteOnly("after the backup")});
        const QByteArray beforeCrash = dump(querySql(vault_, kAccountTexts));

        // A crash in the middle of a save leaves a journal that belongs to the vault.
        const std::string unsaved = fileBytes(vault_);
        // leaveHotJournal leaves the vault mid-save: pages already changed on disk and a journal
        // beside it, as the next two checks confirm.
        qv::test::leaveHotJournal(vault_);
        const QString journal = vault() + QStringLiteral("-journal");
        QVERIFY(QFileInfo(journal).size() > 0);
        QVERIFY(fileBytes(vault_) != unsaved); // the vault's own pages were already changed

        // Putting the backup in the vault's place by hand: the next open plays the journal into
        // the backup's pages and destroys it.
        const QString byHand = inDir(QStringLiteral("by-hand"));
        QVERIFY(QDir().mkpath(byHand));
        QVERIFY(QFile::copy(backup, byHand + QStringLiteral("/qv.mdb")));
        QVERIFY(QFile::copy(journal, byHand + QStringLiteral("/qv.mdb-journal")));
        const Run damaged = qvault({QStringLiteral("check"), byHand + QStringLiteral("/qv.mdb")});
        // Either check fails or the texts no longer match the backup. If neither happens, this
        // test's premise no longer holds and it says so.
        QVERIFY2(damaged.exitCode != 0 ||
                     dump(querySql(byHand.toStdString() + "/qv.mdb", kAccountTexts)) != backedUp,
                 "the leftover journal no longer harms a copied backup: this test shows nothing");

        // restore: the backup comes back whole, and the old vault is kept, the journal played
        // back into it before it moved, so that it is whole on its own.
        const Run restored = qvault({QStringLiteral("restore"), backup, vault()});
        QVERIFY2(restored.exitCode == 0, restored.err.constData());
        // Restore prints the backup's counts, then an "old vault: PATH" line for where the
        // previous vault went.
        QVERIFY(restored.out.startsWith("passwords: 0\naccounts: 40\nold vault: "));
        // The third output line is "old vault: " followed by the path; mid(11) drops those 11
        // characters and leaves the path.
        const QString aside = QString::fromUtf8(restored.out.split('\n').at(2).mid(11));
        // The journal no longer lies beside the vault path, where it would have damaged the
        // restored backup.
        QVERIFY(!QFile::exists(journal));
        QCOMPARE(qvault({QStringLiteral("check"), vault()}).exitCode, 0);
        QCOMPARE(dump(querySql(vault_, kAccountTexts)), backedUp);
        QVERIFY(!QFile::exists(aside + QStringLiteral("-journal")));
        QCOMPARE(qvault({QStringLiteral("check"), aside}).exitCode, 0);
        // The kept vault holds the state before the crash, including 'after the backup'. Rolling
        // back the journal undid only the interrupted save.
        QCOMPARE(dump(querySql(aside.toStdString(), kAccountTexts)), beforeCrash);
        // The backup itself is untouched.
        QCOMPARE(dump(querySql(backup.toStdString(), kAccountTexts)), backedUp);
    }

    void restoreRefusesWhileTheVaultIsOpen() {
        addAccounts(vault_, {siteOnly("current")});
        const QString backup = inDir(QStringLiteral("backup.mdb"));
        QCOMPARE(qvault({QStringLiteral("backup"), vault(), backup}).exitCode, 0);
        addAccounts(vault_, {siteOnly("newer")});
        const std::string before = fileBytes(vault_);
        // The listing is taken before the connection opens, so any file the refused restore
        // creates would show.
        const QStringList listing = entries(dir_->path());
        {
            // The program keeps a connection open for as long as a window lives.
            qv::store::VaultConnection program;
            QVERIFY(program.connect(vault_, qv::store::kDatabasePassword));
            // While a connection like the program's is open, restore refuses. The vault's bytes
            // and the directory stay as they were.
            verifyFailure(qvault({QStringLiteral("restore"), backup, vault()}),
                          "is open in Quorvel or another qvault command; close it");
            QVERIFY(fileBytes(vault_) == before);
            QCOMPARE(entries(dir_->path()), listing);
        }
        // Once the connection is gone, the same restore succeeds, and 'newer' (added after the
        // backup) disappears.
        const Run run = qvault({QStringLiteral("restore"), backup, vault()});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(dump(querySql(vault_, "select 网站名 from qvacct")), QByteArray("current|\n"));
    }

    void aConnectionAndARestoreSwapExcludeEachOther() {
        {
            // While restore swaps the files, a program that starts waits, then gives up with a
            // reason for its box rather than open a file about to be replaced.
            const qv::store::VaultFileHold swapping(vault_);
            QCOMPARE(swapping.outcome(), qv::store::VaultFileHold::Held);
            qv::store::VaultConnection starting;
            QElapsedTimer took;
            took.start();
            QVERIFY(!starting.connect(vault_, qv::store::kDatabasePassword));
            // The connection waits roughly two seconds before giving up, so a short swap can
            // finish in that time. The error text is written for the program's message box.
            QVERIFY(took.elapsed() >= 1900);
            QCOMPARE(starting.lastError(), "the vault file is being replaced by qvault restore; "
                                           "try again in a moment");
        }
        qv::store::VaultConnection program;
        QVERIFY(program.connect(vault_, qv::store::kDatabasePassword));
        // The reverse also holds: while a connection is open, a hold reports InUse. The temporary
        // hold is released at the end of this statement.
        QCOMPARE(qv::store::VaultFileHold(vault_).outcome(), qv::store::VaultFileHold::InUse);
        program.disconnect();
        // After disconnect, a hold succeeds again, so the connection leaves no lock behind.
        QCOMPARE(qv::store::VaultFileHold(vault_).outcome(), qv::store::VaultFileHold::Held);
    }

    void restoreIntoAVaultThatIsGone() {
        addAccounts(vault_, {siteOnly("kept")});
        const QString backup = inDir(QStringLiteral("backup.mdb"));
        QCOMPARE(qvault({QStringLiteral("backup"), vault(), backup}).exitCode, 0);
        QVERIFY(QFile::remove(vault()));
        const Run run = qvault({QStringLiteral("restore"), backup, vault()});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        // No "old vault:" line appears, since there was nothing to keep aside.
        QCOMPARE(run.out, QByteArray("passwords: 0\naccounts: 1\n"));
        QCOMPARE(dump(querySql(vault_, "select 网站名 from qvacct")), QByteArray("kept|\n"));
    }

    // A journal beside the vault that the engine does not play back (another program's save in
    // progress: it takes no part in the program's in-use lock) or that has no vault beside it
    // cannot be parted from its vault or kept from the new one: restore refuses and moves
    // nothing.
    void restoreRefusesAJournalItCannotSettle_data() {
        // false: a live save by another connection holds the journal. true: the journal is left
        // alone with no vault beside it.
        QTest::addColumn<bool>("vaultGone");
        QTest::newRow("another program saving") << false;
        QTest::newRow("a journal without its vault") << true;
    }
    void restoreRefusesAJournalItCannotSettle() {
        QFETCH(bool, vaultGone);
        addAccounts(vault_, {siteOnly("current")});
        const QString backup = inDir(QStringLiteral("backup.mdb"));
        QCOMPARE(qvault({QStringLiteral("backup"), vault(), backup}).exitCode, 0);
        addAccounts(vault_, {siteOnly("newer")});
        const std::string journal = vault_ + "-journal";
        // Read before the other program's save begins: closing any descriptor of the vault in
        // this process would drop that save's locks (as POSIX locks go), and the save would no
        // longer show as under way. The save changes only the journal until it commits.
        const std::string vaultBefore = fileBytes(vault_);
        sqlite3* raw = nullptr;
        // A raw connection keyed for the file acts as "another program": it takes no part in the
        // program's in-use lock.
        QCOMPARE(sqlite3_open_v2(vault_.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        qv::store::SqlitePtr other(raw);
        QVERIFY(qv::store::applyKeyForFile(other.get(), vault_, qv::store::kDatabasePassword));
        // BEGIN IMMEDIATE plus an uncommitted UPDATE puts the save in progress and creates the
        // journal, which the next line checks.
        QCOMPARE(sqlite3_exec(other.get(),
                              "BEGIN IMMEDIATE; UPDATE qvacct SET 网站名 = 'half-saved'", nullptr,
                              nullptr, nullptr),
                 SQLITE_OK);
        QVERIFY(QFile::exists(QString::fromStdString(journal)));
        // Closing the other connection ends its save. So the journal's bytes are kept, the vault
        // is removed, and the journal is written back alone.
        if (vaultGone) {
            const std::string bytes = fileBytes(journal);
            other.reset();
            QVERIFY(QFile::remove(vault()));
            writeFile(QString::fromStdString(journal), QByteArray::fromStdString(bytes));
        }
        // What must stay unchanged: the orphan journal when the vault is gone, otherwise the vault
        // file.
        const std::string before = vaultGone ? fileBytes(journal) : vaultBefore;
        const QStringList listing = entries(dir_->path());
        // The refusal names the vault's journal file.
        verifyFailure(qvault({QStringLiteral("restore"), backup, vault()}), "qv.mdb-journal lies ");
        QVERIFY(fileBytes(vaultGone ? journal : vault_) == before);
        QCOMPARE(entries(dir_->path()), listing);
        if (!vaultGone) {
            // The other program's save goes on and ends as it would have.
            QCOMPARE(sqlite3_exec(other.get(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
            other.reset();
            QCOMPARE(dump(querySql(vault_, "select distinct 网站名 from qvacct")),
                     QByteArray("half-saved|\n"));
        }
    }

    void restoreRefusalsChangeNothing_data() {
        QTest::addColumn<QString>("backupKind");
        QTest::addColumn<QString>("vaultKind");
        QTest::addColumn<QByteArray>("message");
        // Each row picks what the backup is (damaged, missing, text, the vault itself or a good
        // copy) and what the target is (the vault or a folder).
        QTest::newRow("damaged backup") << QStringLiteral("damaged") << QStringLiteral("vault")
                                        << QByteArray("fails authentication");
        QTest::newRow("missing backup")
            << QStringLiteral("missing") << QStringLiteral("vault") << QByteArray("no such file");
        QTest::newRow("backup that is no vault")
            << QStringLiteral("text") << QStringLiteral("vault") << QByteArray("is not a vault");
        QTest::newRow("backup is the vault")
            << QStringLiteral("vault") << QStringLiteral("vault") << QByteArray("itself");
        QTest::newRow("vault is a folder") << QStringLiteral("good") << QStringLiteral("folder")
                                           << QByteArray("is not a regular file");
    }
    void restoreRefusalsChangeNothing() {
        QFETCH(QString, backupKind);
        QFETCH(QString, vaultKind);
        QFETCH(QByteArray, message);
        // The paged vault supplies real pages to copy, good or damaged, as the backup.
        const std::string paged = pagedVault(QStringLiteral("paged"));
        QString backup = inDir(QStringLiteral("backup.mdb"));
        if (backupKind == QStringLiteral("good") || backupKind == QStringLiteral("damaged")) {
            QByteArray bytes = QByteArray::fromStdString(fileBytes(paged));
            if (backupKind == QStringLiteral("damaged")) {
                // One bit flipped on page 4 (offset 3 × 4096 + 100), so the damage is caught by
                // page authentication, not by the header.
                bytes[3 * 4096 + 100] = char(bytes[3 * 4096 + 100] ^ 0x10);
            }
            writeFile(backup, bytes);
        } else if (backupKind == QStringLiteral("text")) {
            writeFile(backup, "not a vault\n");
        } else if (backupKind == QStringLiteral("vault")) {
            backup = vault();
        }
        QString target = vault();
        if (vaultKind == QStringLiteral("folder")) {
            target = inDir(QStringLiteral("folder"));
            QVERIFY(QDir().mkpath(target));
        }
        // The account is added after the backup is built, so the target vault differs from any
        // backup and a wrong restore would show.
        addAccounts(vault_, {siteOnly("current")});
        const std::string before = fileBytes(vault_);
        const QStringList listing = entries(dir_->path());
        verifyFailure(qvault({QStringLiteral("restore"), backup, target}), message);
        QVERIFY(fileBytes(vault_) == before);
        QCOMPARE(entries(dir_->path()), listing);
        // When the target is the vault, the directory listing stays the same. When it is the
        // folder, the folder must stay empty.
        QCOMPARE(entries(target == vault() ? dir_->path() : target),
                 target == vault() ? listing : QStringList());
    }

    // ---- The tool's edges

    void everyCommandRefusesAVaultThatIsNoRegularFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << QStringLiteral("fifo");
        QTest::newRow("device") << QStringLiteral("device");
    }
    void everyCommandRefusesAVaultThatIsNoRegularFile() {
        QFETCH(QString, kind);
        // /dev/null is the device case; the FIFO case replaces it with a named pipe in the test
        // directory.
        QString odd = QStringLiteral("/dev/null");
        if (kind == QStringLiteral("fifo")) {
            odd = inDir(QStringLiteral("fifo.mdb"));
            QVERIFY(::mkfifo(odd.toUtf8().constData(), 0600) == 0);
        }
        const QString csv = inDir(QStringLiteral("in.csv"));
        writeFile(csv, "name,url,username,password\na,b,c,d\n");
        const QString fresh = inDir(QStringLiteral("new.mdb"));
        // Every command that takes a vault is tried with the odd file in each vault position,
        // including both sides of sync.
        const QList<QStringList> calls = {
            {QStringLiteral("check"), odd},
            {QStringLiteral("backup"), odd, fresh},
            {QStringLiteral("export"), odd},
            {QStringLiteral("import"), odd, csv},
            {QStringLiteral("find"), odd, QStringLiteral("a")},
            {QStringLiteral("restore"), odd, fresh},
            {QStringLiteral("sync"), odd, vault()},
            {QStringLiteral("sync"), vault(), odd},
        };
        for (const QStringList& call : calls) {
            // A FIFO blocks an open until a writer comes: a wrong answer here would hang.
            QElapsedTimer took;
            took.start();
            const Run run = qvault(call);
            verifyFailure(run, "is not a regular file");
            // Refusal must come from a file-type check before any open; a blocking open on the
            // FIFO would run into this 30-second limit.
            QVERIFY2(took.elapsed() < 30000, qPrintable(call.join(u' ')));
            // No refused call may create the destination.
            QVERIFY(!QFile::exists(fresh));
        }
        // The program's own connection refuses it at once as well, with a reason for its box.
        qv::store::VaultConnection program;
        QVERIFY(!program.connect(odd.toStdString(), qv::store::kDatabasePassword));
        // The program's connection also refuses the odd file, with a message meant for its dialog.
        QCOMPARE(program.lastError(), "unable to open database file: not a regular file");
        // Restoring onto one is refused as well.
        QCOMPARE(qvault({QStringLiteral("backup"), vault(), fresh}).exitCode, 0);
        verifyFailure(qvault({QStringLiteral("restore"), fresh, odd}), "is not a regular file");
    }

    void aFailedWriteOfTheOutputFails_data() {
        // The command runs under /bin/sh -c with the tool as $0 and the vault as $1, so the shell
        // can close standard output or point it at /dev/full.
        QTest::addColumn<QString>("command"); // "$0" is qvault, "$1" the vault
        // ">&-" closes standard output entirely; /dev/full accepts the open and then fails every
        // write with "no space".
        QTest::newRow("export to a closed output") << QStringLiteral("\"$0\" export \"$1\" >&-");
        QTest::newRow("export to a full disk") << QStringLiteral("\"$0\" export \"$1\" >/dev/full");
        QTest::newRow("find to a full disk") << QStringLiteral("\"$0\" find \"$1\" a >/dev/full");
        QTest::newRow("check to a closed output") << QStringLiteral("\"$0\" check \"$1\" >&-");
        QTest::newRow("help to a full disk") << QStringLiteral("\"$0\" --help >/dev/full");
        // The CSV comes from printf through a pipe, so the dry run reads standard input while its
        // output write fails.
        QTest::newRow("dry-run import to a full disk")
            << QStringLiteral("printf 'name,url,username,password\\na,b,c,d\\n' | "
                              "\"$0\" import \"$1\" - --dry-run >/dev/full");
    }
    void aFailedWriteOfTheOutputFails() {
        QFETCH(QString, command);
        addAccounts(vault_, {siteOnly("a site")});
        const std::string before = fileBytes(vault_);
        QProcess shell;
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command, tool_, vault()});
        QVERIFY(shell.waitForFinished(60000));
        const QByteArray err = shell.readAllStandardError();
        // A failed write of the output counts as a failed operation: exit 1, with a line saying
        // the output could not be written.
        QVERIFY2(shell.exitCode() == 1, err.constData());
        QVERIFY2(err.endsWith("qvault: cannot write the output\n"), err.constData());
        QVERIFY(fileBytes(vault_) == before);
    }

    void aKilledBackupLeavesNoDestination() {
        // Large enough that copying and checking take a while: the kill lands in the middle.
        std::vector<Account> accounts;
        // 1500 accounts of 4000-byte notes, about 6 MB, so the backup runs long enough to be
        // caught midway.
        for (int i = 0; i < 1500; ++i) {
            Account account = siteOnly("site " + QByteArray::number(i));
            account[2] = QByteArray(4000, char('a' + i % 26));
            accounts.push_back(account);
        }
        addAccounts(vault_, accounts);
        const QString copy = inDir(QStringLiteral("copy.mdb"));
        QProcess backup;
        backup.start(tool_, {QStringLiteral("backup"), vault(), copy});
        QDeadlineTimer patience(20000);
        // The loop polls until a temporary file named after the copy appears beside it, which
        // shows the copy has started. After 20 seconds the process is killed anyway.
        while (!entries(dir_->path()).join(u' ').contains(QStringLiteral("copy.mdb.qvault-")) &&
               !patience.hasExpired()) {
            QThread::usleep(200);
        }
        // kill() ends the process at once, with no chance to clean up; CrashExit confirms it died
        // that way.
        backup.kill();
        QVERIFY(backup.waitForFinished());
        QCOMPARE(backup.exitStatus(), QProcess::CrashExit);
        // Only the temporary name existed while copying, so a killed backup leaves nothing under
        // the destination's name.
        QVERIFY(!QFile::exists(copy));
        // A second backup to the same name succeeds and holds all 1500 accounts.
        const Run again = qvault({QStringLiteral("backup"), vault(), copy});
        QVERIFY2(again.exitCode == 0, again.err.constData());
        QCOMPARE(again.out, QByteArray("passwords: 0\naccounts: 1500\n"));
    }

    void aFullOrReadOnlyDiskIsNamedAsSuch() {
        // A real full file system: a tiny tmpfs in a mount namespace of its own, which goes away
        // with the shell. Where mounting is not allowed the test cannot run.
        if (QProcess::execute(QStringLiteral("unshare"),
                              {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                               QStringLiteral("mount -t tmpfs -o size=64k tmpfs \"$0\""),
                               dir_->path()}) != 0) {
            QSKIP("cannot mount a small file system here (needs root and mount namespaces)");
        }
        std::vector<Account> accounts;
        // 60 accounts of 4000-byte notes come to about 240 KB, far more than the 64 KB file system
        // can hold.
        for (int i = 0; i < 60; ++i) {
            Account account = siteOnly("site " + QByteArray::number(i));
            account[2] = QByteArray(4000, char('a' + i % 26));
            accounts.push_back(account);
        }
        addAccounts(vault_, accounts);
        const QString full = inDir(QStringLiteral("full"));
        const QString readOnly = inDir(QStringLiteral("read-only"));
        QVERIFY(QDir().mkpath(full) && QDir().mkpath(readOnly));
        QProcess shell;
        // One shell mounts a 64 KB tmpfs at full and a read-only one at read-only, then runs three
        // commands and echoes each exit code. Exit 9 would mean a mount failed.
        shell.start(QStringLiteral("unshare"),
                    {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                     QStringLiteral("mount -t tmpfs -o size=64k tmpfs \"$2\" || exit 9\n"
                                    "mount -t tmpfs -o ro,size=64k tmpfs \"$3\" || exit 9\n"
                                    "\"$0\" backup \"$1\" \"$2/copy.mdb\"; echo \"backup $?\"\n"
                                    "\"$0\" export \"$1\" -o \"$2/out.csv\"; echo \"export $?\"\n"
                                    "\"$0\" backup \"$1\" \"$3/copy.mdb\"; echo \"read-only $?\"\n"
                                    "ls -A \"$2\" \"$3\""),
                     tool_, vault(), full, readOnly});
        QVERIFY(shell.waitForFinished(120000));
        QCOMPARE(shell.exitCode(), 0);
        const QByteArray err = shell.readAllStandardError();
        // Nothing is left on the full disk, and the healthy vault is not called damaged.
        QCOMPARE(shell.readAllStandardOutput(), "backup 1\nexport 1\nread-only 1\n" +
                                                    full.toUtf8() + ":\n\n" + readOnly.toUtf8() +
                                                    ":\n");
        // Each failure is named for what it is: a full disk for the copy, the system's "No space
        // left" for the CSV, and a read-only file system when the temporary file beside the
        // destination cannot be created.
        QVERIFY2(err.contains("copy.mdb: cannot write the copy: the disk is full; nothing copied"),
                 err.constData());
        QVERIFY2(err.contains("out.csv: No space left on device"), err.constData());
        QVERIFY2(err.contains("cannot create a file beside " + readOnly.toUtf8() +
                              "/copy.mdb: Read-only file system"),
                 err.constData());
        // A disk failure while writing must not be reported as damage to the source vault. check
        // still passes on it.
        QVERIFY2(!err.contains("damaged"), err.constData());
        QCOMPARE(qvault({QStringLiteral("check"), vault()}).exitCode, 0);
    }

    void extraColumnsTravelWithTheExport() {
        // An extra column on the account table, beyond the nine standard texts.
        const QString wide = QStringLiteral("ALTER TABLE qvacct ADD COLUMN 标签 TEXT;");
        execSql(vault_, wide.toStdString());
        execSql(vault_, "insert into qvacct (网站名, 标签) values ('tagged', '工作')");
        const Run exported = qvault({QStringLiteral("export"), vault()});
        QVERIFY2(exported.exitCode == 0, exported.err.constData());
        // Export appends the extra column after the ten standard ones and fills it for the row.
        QVERIFY(exported.out.startsWith("编号,网站名,账号,备注,网址,密码,邮箱账号,密保1,密保2,"
                                        "密保3,标签\r\n1,tagged,,,,,,,,,工作\r\n"));
        const QString csv = inDir(QStringLiteral("wide.csv"));
        writeFile(csv, exported.out);

        // A vault with the same column takes the values; one without names what it leaves out.
        const QString sameDir = inDir(QStringLiteral("same"));
        const QString plainDir = inDir(QStringLiteral("plain"));
        QVERIFY(QDir().mkpath(sameDir) && QDir().mkpath(plainDir));
        const std::string same = makeVault(sameDir.toStdString());
        const std::string plain = makeVault(plainDir.toStdString());
        // The same column is added to one target vault only, so the two imports differ just in
        // where the extra value can go.
        execSql(same, wide.toStdString());
        const Run intoSame = qvault({QStringLiteral("import"), QString::fromStdString(same), csv});
        QVERIFY2(intoSame.exitCode == 0, intoSame.err.constData());
        QCOMPARE(intoSame.err, QByteArray());
        QCOMPARE(dump(querySql(same, "select 网站名, 标签 from qvacct")),
                 QByteArray("tagged|工作|\n"));
        const Run intoPlain =
            qvault({QStringLiteral("import"), QString::fromStdString(plain), csv});
        QVERIFY2(intoPlain.exitCode == 0, intoPlain.err.constData());
        // Importing into a vault without the column still succeeds, and one warning names the
        // column and its count of values left out.
        QCOMPARE(intoPlain.err, "qvault: warning: " + csv.toUtf8() +
                                    ": column \"标签\" has 1 value that a vault has no place "
                                    "for; they are not imported\n");
    }

    void aMillionUnknownColumnsGiveOneWarning() {
        constexpr int kColumns = 1000000;
        QByteArray header("name,url,username,password");
        QByteArray row("site,https://s/,user,pw");
        // Reserved sizes: each header entry is at most 8 bytes (",x999999") and each value 2
        // (",v"), so neither array regrows during the loop.
        header.reserve(kColumns * 9);
        row.reserve(kColumns * 2);
        for (int i = 0; i < kColumns; ++i) {
            header += ",x" + QByteArray::number(i);
            row += ",v";
        }
        const QString csv = inDir(QStringLiteral("wide.csv"));
        writeFile(csv, header + "\n" + row + "\n");
        const Run run = qvault({QStringLiteral("import"), vault(), csv});
        QVERIFY2(run.exitCode == 0, run.err.left(500).constData());
        // The four leading columns identify the browser layout, so the file imports as that source
        // despite the million unknown columns.
        QCOMPARE(run.out, QByteArray("added 1 account from a Chromium export\n"));
        // All million columns are reported in a single warning line, not one line per column.
        QCOMPARE(run.err.count('\n'), 1);
        QVERIFY2(run.err.startsWith("qvault: warning: " + csv.toUtf8() +
                                    ": 1000000 columns hold values that a vault has no place "
                                    "for; they are not imported: \"x0\" (1 value), "),
                 run.err.left(500).constData());
        // The line names five columns and then counts the rest: 1,000,000 − 5 = 999,995 "more".
        QVERIFY(run.err.endsWith(" and 999995 more\n"));
    }

    void usageErrors_data() {
        QTest::addColumn<QStringList>("arguments");
        const QString v = QStringLiteral("VAULT");
        // A helper that gives each data row a readable name and its argument list.
        const auto row = [](const char* name, const QStringList& arguments) {
            QTest::newRow(name) << arguments;
        };
        row("check without a vault", {QStringLiteral("check")});
        row("check with two vaults", {QStringLiteral("check"), v, v});
        row("check with an unknown option", {QStringLiteral("check"), v, QStringLiteral("--fast")});
        row("backup without a destination", {QStringLiteral("backup"), v});
        row("sync without the other copy", {QStringLiteral("sync"), v});
        row("export with a destination but no -o",
            {QStringLiteral("export"), v, QStringLiteral("out.csv")});
        row("export -o without a file", {QStringLiteral("export"), v, QStringLiteral("-o")});
        row("export -o given twice", {QStringLiteral("export"), v, QStringLiteral("-o"),
                                      QStringLiteral("a"), QStringLiteral("--output=b")});
        row("export --bom with a value", {QStringLiteral("export"), v, QStringLiteral("--bom=1")});
        row("import without a file", {QStringLiteral("import"), v});
        row("import with an unknown option",
            {QStringLiteral("import"), v, QStringLiteral("f.csv"), QStringLiteral("--merge")});
        row("find without text", {QStringLiteral("find"), v});
        row("find with a dash text and no --", {QStringLiteral("find"), v, QStringLiteral("-x")});
        row("find with two texts",
            {QStringLiteral("find"), v, QStringLiteral("a"), QStringLiteral("b")});
        // LATIN1 is a marker: the test below swaps in a shell call that passes raw non-UTF-8 bytes
        // as the search text.
        row("find with text that is not UTF-8",
            {QStringLiteral("find"), v, QStringLiteral("LATIN1")});
        // No arguments at all is also a usage error with exit 2.
        row("no command", {});
        row("unknown command", {QStringLiteral("merge"), v});
    }
    void usageErrors() {
        QFETCH(QStringList, arguments);
        const std::string before = fileBytes(vault_);
        QStringList resolved;
        for (const QString& argument : arguments) {
            // Only VAULT is replaced; other arguments, such as out.csv and a, stay relative names
            // in the current directory.
            resolved << (argument == QStringLiteral("VAULT") ? vault() : argument);
        }
        QProcess process;
        if (resolved.contains(QStringLiteral("LATIN1"))) {
            // QProcess passes UTF-8; the shell hands over the raw Latin-1 bytes of "été".
            process.start(QStringLiteral("/bin/sh"),
                          {QStringLiteral("-c"),
                           QStringLiteral("exec \"$0\" find \"$1\" \"$(printf '\\351t\\351')\""),
                           tool_, vault()});
        } else {
            process.start(tool_, resolved);
        }
        QVERIFY(process.waitForFinished(60000));
        // Usage errors exit with 2, which the help text lists as bad usage.
        QCOMPARE(process.exitCode(), 2);
        const QByteArray err = process.readAllStandardError();
        // The error is a single line pointing to --help, and nothing at all goes to standard
        // output.
        QCOMPARE(err.count('\n'), 1);
        QVERIFY2(err.contains("--help"), err.constData());
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
        QVERIFY(fileBytes(vault_) == before);
        // out.csv and a would be created in the current directory; neither may appear.
        QVERIFY(!QFile::exists(QStringLiteral("out.csv")) && !QFile::exists(QStringLiteral("a")));
    }

    // What is wrong with the arguments themselves is said first, whatever the vault: the vault
    // here does not exist, and the command still names its argument.
    void argumentsAreCheckedBeforeTheVault_data() {
        // Each row expects a usage or argument error even though the vault named does not exist.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("message");
        const QString m = QStringLiteral("MISSING");
        // show and clip need an account number: "x" is not one, and neither is 0.
        QTest::newRow("show") << QStringList{QStringLiteral("show"), m, QStringLiteral("x")} << 2
                              << QByteArray("NUMBER must be an account number");
        QTest::newRow("clip") << QStringList{QStringLiteral("clip"), m, QStringLiteral("0")} << 2
                              << QByteArray("NUMBER must be an account number");
        QTest::newRow("clip --seconds")
            << QStringList{QStringLiteral("clip"), m, QStringLiteral("1"),
                           QStringLiteral("--seconds=0")}
            << 2 << QByteArray("--seconds takes a number");
        QTest::newRow("export -o empty")
            << QStringList{QStringLiteral("export"), m, QStringLiteral("--output=")} << 2
            << QByteArray("--output needs a file name");
        QTest::newRow("import --show-master-password of a CSV")
            << QStringList{QStringLiteral("import"), m, QStringLiteral("CSV"),
                           QStringLiteral("--show-master-password")}
            << 2 << QByteArray("--show-master-password is for Access files only");
        // A journal-named destination is refused before the missing vault is noticed, with exit
        // code 1 rather than 2.
        QTest::newRow("backup onto a journal name")
            << QStringList{QStringLiteral("backup"), m, QStringLiteral("x.mdb-journal")} << 1
            << QByteArray("a name ending in -journal");
    }
    void argumentsAreCheckedBeforeTheVault() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, message);
        const QString csv = inDir(QStringLiteral("accounts.csv"));
        // A small CSV in the tool's own format, so the --show-master-password row fails on the
        // option alone, not on the file.
        writeFile(csv, "编号,网站名\n,a\n");
        for (QString& argument : arguments) {
            argument = argument == QStringLiteral("MISSING") ? inDir(QStringLiteral("missing.mdb"))
                       : argument == QStringLiteral("CSV")   ? csv
                                                             : argument;
        }
        const Run run = qvault(arguments);
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.err.count('\n'), 1);
        QVERIFY2(run.err.contains(message), run.err.constData());
        // No command here may create the missing vault while refusing its arguments.
        QVERIFY(!QFile::exists(inDir(QStringLiteral("missing.mdb"))));
    }

    void everyCommandHasHelp() {
        // Every command's --help must start with its own usage line and list the exit codes. Each
        // exits 0 and writes nothing to standard error.
        for (const char* command :
             {"init", "check", "backup", "restore", "sync", "export", "import", "find"}) {
            const Run run = qvault({QString::fromLatin1(command), QStringLiteral("--help")});
            QCOMPARE(run.exitCode, 0);
            QVERIFY(run.out.startsWith("usage: qvault " + QByteArray(command) + " "));
            QVERIFY(run.out.contains("exit codes: 0 success, 1 operation failed, 2 bad usage"));
            QCOMPARE(run.err, QByteArray());
        }
        const Run overall = qvault({QStringLiteral("--help")});
        QCOMPARE(overall.exitCode, 0);
        // The overall help must show each command's synopsis exactly as written here.
        for (const char* synopsis :
             {"init PATH", "check VAULT", "backup VAULT DEST", "restore BACKUP VAULT",
              "sync VAULT OTHER", "export VAULT [-o FILE] [--bom]", "import VAULT FILE",
              "find VAULT TEXT [--show-password]"}) {
            QVERIFY2(overall.out.contains(synopsis), synopsis);
        }
        // Where the installed program keeps the vault every command is given.
        QVERIFY(overall.out.contains("$XDG_DATA_HOME/quorvel/qv.mdb"));
        QVERIFY(overall.out.contains("~/.local/share/quorvel/qv.mdb"));

        const Run version = qvault({QStringLiteral("--version")});
        QCOMPARE(version.exitCode, 0);
        // The version line must be "qvault" followed by a dotted number with at least two parts,
        // and nothing else.
        QVERIFY2(QRegularExpression(QStringLiteral("^qvault \\d+(\\.\\d+)+\n$"))
                     .match(QString::fromUtf8(version.out))
                     .hasMatch(),
                 version.out.constData());
        QCOMPARE(version.err, QByteArray());
    }
};

int main(int argc, char** argv) {
    // When the binary is started as the writer, it runs the saving loop and exits without creating
    // QCoreApplication or running any test. The backup test relies on this to get a second
    // process.
    if (argc == 3 && std::strcmp(argv[1], "--writer") == 0) {
        return runWriter(argv[2]);
    }
    // QTest::qExec runs every private slot of QvaultTest in declaration order, with the data
    // functions feeding their rows and cleanup() after each run.
    QCoreApplication app(argc, argv);
    QvaultTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_qvault.moc"
