// qvault import of the old program's Access (Jet 4) vault, run as a user runs it. The files come
// from our test writer; two readers we did not write (mdbtools and the npm package mdb-reader)
// must read the same values from them, so the writer is checked too. Also a real Access file
// (from Debian's mrtg-contrib), and damaged and foreign files, each of which must be refused in
// one line with the vault left byte for byte as it was.

#include "store/Keys.h"
#include "tests/jet/SampleVault.h"
#include "tests/support/VaultFixture.h"
#include "vault/Csv.h"
#include "vault/JetImport.h"
#include "vault/JetPages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <functional>

using namespace qv::test;
using Rows = std::vector<std::vector<std::optional<std::string>>>;

namespace {

// Page size of the writer's files; page p starts at byte p * kPage, and page 0 is the header page,
// which most of the damaging helpers below leave alone.
constexpr size_t kPage = 4096;
// A real Access file from an installed package. The refusals() row that uses it fails on
// QFile::exists when the package is absent, because nothing here writes it.
const QString kMrtgMonitor =
    QStringLiteral("/usr/share/doc/mrtg-contrib/examples/contrib/monitor/Monitor.mdb");

// Result of one child program. exitCode stays -1 when the program could not start, hung or
// crashed, so any test that compares exit codes fails in those cases.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end; a program still running after two minutes has hung.
Run runProgram(const QString& program, const QStringList& arguments) {
    // The process is killed and reaped before this object goes out of scope, so a hung program
    // never outlives the test.
    QProcess process;
    process.start(program, arguments);
    Run run;
    // A program that never starts leaves exitCode at -1, and err names the program that was asked
    // for.
    if (!process.waitForStarted(30000)) {
        run.err = "cannot start " + program.toUtf8();
        return run;
    }
    // An abnormal exit (a crash) is treated like a hang. The wait after kill() reaps the process
    // before its last stderr is read.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        run.err = "hung or crashed: " + process.readAllStandardError();
        return run;
    }
    // Both streams are read only after the program ends; QProcess buffers them in the meantime, so
    // nothing is lost between start and finish.
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Converts the QString path and writes the bytes whole, replacing any earlier file at that path.
void writeFile(const QString& path, const std::string& bytes) {
    qv::test::writeFileBytes(path.toStdString(), bytes);
}

// The nine texts of each account as the vault must hold them: an empty text is NULL.
Rows expectedTexts(const std::vector<jet::Row>& accounts) {
    // Index 0 of each account is its old number (编号), so only indices 1 onward are kept. A null or
    // empty text becomes nullopt; for example, {"3", "O'Brien", ""} becomes {"O'Brien", nullopt}.
    Rows rows;
    for (const jet::Row& account : accounts) {
        std::vector<std::optional<std::string>> row;
        for (size_t i = 1; i < account.size(); ++i) {
            row.push_back(account[i] && !account[i]->empty() ? account[i] : std::nullopt);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// libmdb's own text conversion turns each half of a character beyond U+FFFF into '?'.
std::string asMdbtoolsShowsIt(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xf8) == 0xf0) {
            out += "??";
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

QByteArray dump(const Rows& rows) {
    // Rows are turned into text through dumpRows, so a failed QCOMPARE prints the differing rows
    // instead of only reporting that two vectors differ.
    return QByteArray::fromStdString(dumpRows(rows));
}

// Takes its argument by value, so the caller's good copy stays unchanged and each refusal case
// damages its own copy.
std::string withByte(std::string bytes, size_t at, char value) {
    bytes[at] = value;
    return bytes;
}

// Also works on a copy; the page must lie wholly inside bytes.
std::string withPage(std::string bytes, size_t page, char fill) {
    std::fill_n(bytes.begin() + static_cast<long>(page * kPage), kPage, fill);
    return bytes;
}

// The writer's page of the given kind: LVAL pages carry the word at 4..7, data pages their
// table's definition page.
std::vector<size_t> pagesOf(const std::string& bytes, const char* owner4) {
    // Page 0 is skipped. A page qualifies when its first byte is 0x01 and the four bytes at offset
    // 4 equal owner4. Pages come back in ascending order, so callers act on the first match.
    std::vector<size_t> pages;
    for (size_t p = 1; p < bytes.size() / kPage; ++p) {
        if (bytes[p * kPage] == 0x01 && std::memcmp(&bytes[p * kPage + 4], owner4, 4) == 0) {
            pages.push_back(p);
        }
    }
    return pages;
}

// A chain of long-value rows that leads back to itself.
std::string withLoopingMemo(std::string bytes) {
    // The 16-bit little-endian value at offset 14 of the page is taken as the start of its first
    // row, and that row's first four bytes as the link to the next row of the chain.
    for (size_t p : pagesOf(bytes, "LVAL")) {
        const size_t row = static_cast<unsigned char>(bytes[p * kPage + 14]) |
                           (static_cast<unsigned char>(bytes[p * kPage + 15]) << 8);
        char* next = &bytes[p * kPage + row];
        // A zero link ends its chain and cannot be turned into a loop, so such pages are passed
        // over.
        if (next[0] != 0 || next[1] != 0 || next[2] != 0 || next[3] != 0) {
            // The value p << 8 points at row 0 of this same page, so following the link returns to
            // where the chain began.
            const uint32_t self = static_cast<uint32_t>(p) << 8;
            std::memcpy(next, &self, 4);
            return bytes;
        }
    }
    // An empty result means no page had a link to rewrite. Callers check !bytes.empty() so that a
    // case with nothing damaged cannot pass silently.
    return {};
}

} // namespace

// Runs the built qvault as separate processes, plus mdbtools and node as outside readers. Every
// file is written into one temporary directory created in initTestCase.
class JetImportTest : public QObject {
    Q_OBJECT

private:
    // Path of the built qvault program.
    QString tool_;
    // The node script that reads a file through mdb-reader and prints JSON.
    QString readerScript_;
    // Holds every file the tests make; it is removed with the test object.
    std::unique_ptr<QTemporaryDir> dir_;

    QString inDir(const QString& name) const { return dir_->filePath(name); }
    // Each call is a fresh process, so tests see the exit code and both streams as a user of the
    // command would.
    Run qvault(const QStringList& arguments) const { return runProgram(tool_, arguments); }

    // A new empty vault holding one account already, so an import adds to what is there.
    QString freshVault(const QString& name) const {
        // Any earlier directory of that name is removed first, so a name reused across data rows
        // (refusals) starts empty each time.
        QDir(inDir(name)).removeRecursively();
        QDir().mkpath(inDir(name));
        const std::string vault = makeVault(inDir(name).toStdString());
        // This account gets 编号 1. That is why the tests select 编号 > 1 to leave it out, and expect
        // imported numbers to start at 2.
        execSql(vault, "insert into qvacct (网站名) values ('已有的账号');");
        return QString::fromStdString(vault);
    }

    static void checkRefused(const Run& run, const char* fragment) {
        // A refusal exits with 1, writes exactly one stderr line of the form "qvault: …; nothing
        // imported" that contains fragment, and writes nothing to stdout. An empty fragment
        // accepts any reason.
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.startsWith("qvault: ") && run.err.endsWith("; nothing imported\n") &&
                     run.err.count('\n') == 1,
                 run.err.constData());
        QVERIFY2(run.err.contains(fragment), run.err.constData());
        QVERIFY(run.out.isEmpty());
    }

private Q_SLOTS:
    void initTestCase() {
        // QV_QVAULT_PATH and QV_SOURCE_DIR come from the build as macros. A missing program stops
        // the whole run here instead of in every test.
        tool_ = QStringLiteral(QV_QVAULT_PATH);
        QVERIFY2(QFile::exists(tool_), qPrintable(tool_));
        readerScript_ = QStringLiteral(QV_SOURCE_DIR "/tests/jet/read-mdb.mjs");
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }

    void decodeText_data() {
        // Each row gives stored bytes, whether decodeJetText must succeed, and the text it must
        // give. Plain rows are little-endian UTF-16. Rows starting FF FE use the compressed form,
        // where single bytes stand for characters and a zero byte switches between one-byte and
        // two-byte units.
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("text");
        QTest::newRow("UTF-16") << QByteArray("\x7e\x76\xa6\x5e", 4) << true
                                << QStringLiteral("百度");
        // A high half followed by a low half decodes to one character beyond U+FFFF.
        QTest::newRow("pair") << QByteArray("\x3d\xd8\x00\xde", 4) << true
                              << QString::fromUtf8("😀");
        // Lone halves do not make the text invalid; each becomes U+FFFD, and the character after
        // it is kept.
        QTest::newRow("lone high half")
            << QByteArray("\x3d\xd8\x41\x00", 4) << true << QStringLiteral("\ufffdA");
        QTest::newRow("lone low half")
            << QByteArray("\x00\xde", 2) << true << QStringLiteral("\ufffd");
        QTest::newRow("high half at the end")
            << QByteArray("\x41\x00\x3d\xd8", 4) << true << QStringLiteral("A\ufffd");
        // The first high half is lone because the unit after it is another high half. Only the
        // first becomes U+FFFD, and the pair that follows still decodes.
        QTest::newRow("high half before a pair")
            << QByteArray("\x3d\xd8\x3d\xd8\x00\xde", 6) << true
            << QStringLiteral("\ufffd") + QString::fromUtf8("😀");
        // Empty bytes are valid and decode to the empty text.
        QTest::newRow("empty") << QByteArray() << true << QString();
        // Three bytes cannot be whole UTF-16 units, so decoding fails instead of dropping the last
        // byte.
        QTest::newRow("odd length") << QByteArray("\x41\x00\x42", 3) << false << QString();
        QTest::newRow("compressed") << QByteArray("\xff\xfe"
                                                  "abc")
                                    << true << QStringLiteral("abc");
        // After "ab", the zero byte switches to two-byte units, which gives 中; the next zero byte
        // switches back for "c".
        QTest::newRow("compressed, switching") << QByteArray("\xff\xfe"
                                                             "ab\x00\x2d\x4e\x00"
                                                             "c",
                                                             9)
                                               << true << QStringLiteral("ab中c");
        QTest::newRow("compressed, Latin-1")
            << QByteArray("\xff\xfe\xe9\xfc") << true << QStringLiteral("éü");
        // After the switch, one byte is left where a two-byte unit is needed, so decoding fails.
        QTest::newRow("compressed, unit cut short") << QByteArray("\xff\xfe"
                                                                  "a\x00\x2d",
                                                                  5)
                                                    << false << QString();
        // The marker with nothing after it is valid and gives the empty text.
        QTest::newRow("FF FE alone") << QByteArray("\xff\xfe") << true << QString();
    }
    void decodeText() {
        QFETCH(QByteArray, stored);
        QFETCH(bool, valid);
        QFETCH(QString, text);
        const auto decoded = qv::vault::decodeJetText(
            reinterpret_cast<const unsigned char*>(stored.constData()), size_t(stored.size()));
        QCOMPARE(decoded.has_value(), valid);
        if (valid) {
            QCOMPARE(QString::fromStdString(*decoded), text);
        }
    }

    // The writer's file as two other readers see it: the tables and columns, every value, the
    // database password.
    void otherReadersReadTheWriterFile() {
        // The test relies on sampleAccounts(1000) giving the same rows that sampleVault(1000)
        // writes.
        const std::vector<jet::Row> accounts = jet::sampleAccounts(1000);
        const QString file = inDir(QStringLiteral("readers.mdb"));
        writeFile(file, jet::sampleVault(1000));

        // The tab runs are mdb-schema's own spacing between a column's name and its type.
        const Run schema = runProgram(QStringLiteral("mdb-schema"), {file});
        QCOMPARE(schema.exitCode, 0);
        for (const char* expected : {"CREATE TABLE [密码]", "[密码1]", "CREATE TABLE [qvacct]",
                                     "[编号]\t\t\tLong Integer", "[备注]\t\t\tMemo", "[密保3]"}) {
            QVERIFY2(schema.out.contains(expected), expected);
        }

        const Run exported =
            runProgram(QStringLiteral("mdb-export"), {file, QStringLiteral("qvacct")});
        QCOMPARE(exported.exitCode, 0);
        const std::string csv = exported.out.toStdString();
        size_t taken = 0;
        // The lambda hands out the captured mdb-export output in chunks of at most size bytes,
        // keeping its place in taken. Once everything is handed out it returns 0, which ends the
        // reading.
        qv::vault::CsvReader reader([&](char* buffer, size_t size) {
            const size_t n = std::min(size, csv.size() - taken);
            std::memcpy(buffer, csv.data() + taken, n);
            taken += n;
            return static_cast<long long>(n);
        });
        std::vector<qv::vault::CsvRecord> records;
        for (qv::vault::CsvRecord record; reader.next(record);) {
            records.push_back(record);
        }
        QVERIFY(!reader.error());
        // The header record plus one record per account; the header's first field is the first
        // column, 编号.
        QCOMPARE(records.size(), accounts.size() + 1);
        QCOMPARE(records[0].fields.front(), std::string("编号"));
        Rows seen;
        Rows expected;
        for (size_t r = 0; r < accounts.size(); ++r) {
            std::vector<std::optional<std::string>> row;
            std::vector<std::optional<std::string>> want;
            // Ten fields per account: the number and the nine texts.
            for (size_t c = 0; c < 10; ++c) {
                row.push_back(records[r + 1].fields[c]);
                // mdb-export writes NULL and the empty text alike.
                want.push_back(asMdbtoolsShowsIt(accounts[r][c].value_or("")));
            }
            seen.push_back(std::move(row));
            expected.push_back(std::move(want));
        }
        QCOMPARE(dump(seen), dump(expected));
        const Run master = runProgram(QStringLiteral("mdb-export"), {file, QStringLiteral("密码")});
        QCOMPARE(master.out, "密码1\n\"" +
                                 QByteArray::fromStdString(asMdbtoolsShowsIt("旧主密码 'x\"\" 😀")) +
                                 "\"\n");

        const Run node =
            runProgram(QStringLiteral("node"),
                       {readerScript_, file, QStringLiteral("密码"), QStringLiteral("qvacct")});
        // scripts/test installs the package first (tests/jet/install-reader).
        QVERIFY2(node.exitCode == 0,
                 ("mdb-reader (tests/jet/install-reader installs it): " + node.err).constData());
        const QJsonObject read = QJsonDocument::fromJson(node.out).object();
        // mdb-reader recovers the database password from the file header, so this checks how the
        // writer stores that password.
        QCOMPARE(read[u"password"].toString(), QString::fromUtf8(qv::store::kDatabasePassword));
        QCOMPARE(read[u"tables"].toArray(),
                 (QJsonArray{QStringLiteral("密码"), QStringLiteral("qvacct")}));
        const QJsonObject rows = read[u"rows"].toObject();
        QCOMPARE(rows[u"密码"][u"data"].toArray(),
                 (QJsonArray{QJsonArray{QString::fromUtf8(jet::kSampleMasterPassword)}}));
        const QJsonArray data = rows[u"qvacct"][u"data"].toArray();
        seen.clear();
        expected.clear();
        for (qsizetype r = 0; r < data.size(); ++r) {
            std::vector<std::optional<std::string>> row;
            const QJsonArray fields = data[r].toArray();
            // 编号 arrives as a JSON number, so it is turned into text to compare with the account's
            // first element.
            row.push_back(std::to_string(fields[0].toInteger()));
            for (qsizetype c = 1; c < fields.size(); ++c) {
                // mdb-reader keeps null apart from the empty text and keeps characters beyond
                // U+FFFF. That is why the expected rows are the accounts as they are, with none of
                // the changes made for mdb-export.
                row.push_back(fields[c].isNull()
                                  ? std::nullopt
                                  : std::optional(fields[c].toString().toStdString()));
            }
            seen.push_back(std::move(row));
        }
        expected.assign(accounts.begin(), accounts.end());
        QCOMPARE(dump(seen), dump(expected));
    }

    // Every account arrives with its nine texts exactly as the writer put them in (an empty text
    // as NULL), after what the vault held; the report pairs old and new numbers; the master
    // password goes nowhere.
    void importsEveryTextExactly() {
        const std::vector<jet::Row> accounts = jet::sampleAccounts(1000);
        // The .dat name shows that the file is recognised by its content, not by its extension.
        const QString file = inDir(QStringLiteral("old vault.dat")); // recognised by its bytes
        writeFile(file, jet::sampleVault(1000));
        const QString vault = freshVault(QStringLiteral("exact"));
        const Run run = qvault({QStringLiteral("import"), vault, file});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        // Without --show-master-password, the old master password must appear in neither stream.
        QVERIFY(!run.err.contains("旧主密码"));
        QVERIFY(!run.out.contains("旧主密码"));

        // Ordering by 编号 compares the rows in import order, so a reordered import fails.
        const Rows stored =
            querySql(vault.toStdString(), "select 网站名, 账号, 备注, 网址, 密码, 邮箱账号, 密保1, "
                                          "密保2, 密保3 from qvacct where 编号 > 1 order by 编号");
        QCOMPARE(dump(stored), dump(expectedTexts(accounts)));
        const Rows numbers =
            querySql(vault.toStdString(), "select min(编号), max(编号) from qvacct where 编号 > 1");
        // The account already in the vault holds number 1, so the 1000 imported accounts take 2
        // through 1001.
        QCOMPARE(numbers, (Rows{{"2", "1001"}}));
        // The old master password is not copied into the new vault's 密码 table.
        QCOMPARE(querySql(vault.toStdString(), "select count(*) from 密码"), (Rows{{"0"}}));

        const QList<QByteArray> lines = run.out.split('\n');
        // One line per account, the summary line, and an empty last element after the final
        // newline: 1000 + 2 parts.
        QCOMPARE(lines.size(), qsizetype(accounts.size() + 2));
        // Every 97th account is checked. Account i must read "old -> i + 2" followed by a tab; for
        // example, i = 97 pairs with new number 99.
        for (size_t i = 0; i < accounts.size(); i += 97) {
            const QByteArray pairing = QByteArray::fromStdString(*accounts[i][0]) + " -> " +
                                       QByteArray::number(qulonglong(i + 2)) + '\t';
            QVERIFY2(lines[qsizetype(i)].startsWith(pairing), lines[qsizetype(i)].constData());
        }
        QVERIFY(lines[0].endsWith("\t百度"));
        // The account at index 2 has old number 3 and, after the existing account and two imported
        // ones, receives 4.
        QCOMPARE(lines[2], QByteArray("3 -> 4\tO'Brien \"quoted\""));
        QVERIFY(lines[qsizetype(accounts.size())].startsWith("added 1000 accounts from "));

        // An encoded file (Access's "encode database") is read the same way.
        jet::Options encoded{qv::store::kDatabasePassword};
        // Encoding with a key changes the bytes of the pages. The same 40 accounts must still come
        // out, which shows the importer undoes the encoding.
        encoded.encodeKey = 0x5a3c96e1;
        writeFile(file, jet::writeDatabase(
                            jet::vaultTables(jet::kSampleMasterPassword, jet::sampleAccounts(40)),
                            encoded));
        const QString second = freshVault(QStringLiteral("encoded"));
        QCOMPARE(qvault({QStringLiteral("import"), second, file}).exitCode, 0);
        QCOMPARE(dump(querySql(second.toStdString(),
                               "select 网站名, 账号, 备注, 网址, 密码, 邮箱账号, 密保1, 密保2, "
                               "密保3 from qvacct where 编号 > 1 order by 编号")),
                 dump(expectedTexts(jet::sampleAccounts(40))));
    }

    // Deleted rows stay in the file, marked; rows that outgrew their page on an update moved
    // away and left a pointer. Neither kind may come back or go missing.
    void deletedAndMovedRows() {
        const std::vector<jet::Row> accounts = jet::sampleAccounts(40);
        std::vector<jet::Table> tables = jet::vaultTables(std::nullopt, accounts);
        // Table 0 is 密码. Its first row, holding a different password, is marked deleted, so the
        // master password reported can only come from the live row.
        tables[0].rows = {{"删掉的旧密码"}, {jet::kSampleMasterPassword}};
        tables[0].deleted = {0};
        // Rows 1, 4 and 20 are deleted and rows 2, 5 and 30 are moved. The moved rows must still
        // be imported, and the deleted ones must not.
        tables[1].deleted = {1, 4, 20};
        tables[1].moved = {2, 5, 30}; // 5 holds the 10 KB note
        const QString file = inDir(QStringLiteral("deleted and moved.mdb"));
        writeFile(file, jet::writeDatabase(tables, {qv::store::kDatabasePassword}));
        const QString vault = freshVault(QStringLiteral("moved"));
        const Run run = qvault(
            {QStringLiteral("import"), vault, file, QStringLiteral("--show-master-password")});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        // The password shown is the live row's, which rules out reading the deleted one.
        QVERIFY(run.err.contains(QByteArray("master password is: 旧主密码")));
        std::vector<jet::Row> live;
        // The expected live rows keep the writer's order with the three deleted indices left out.
        for (size_t i = 0; i < accounts.size(); ++i) {
            if (i != 1 && i != 4 && i != 20) {
                live.push_back(accounts[i]);
            }
        }
        QCOMPARE(dump(querySql(vault.toStdString(),
                               "select 网站名, 账号, 备注, 网址, 密码, 邮箱账号, 密保1, 密保2, "
                               "密保3 from qvacct where 编号 > 1 order by 编号")),
                 dump(expectedTexts(live)));
        // Old number 3 is the moved row at index 2. Index 1 is deleted, so it is the second
        // account imported and, after existing account 1, receives 3.
        QVERIFY(run.out.contains("\n3 -> 3\tO'Brien \"quoted\"\n"));
    }

    void dryRunAndMasterPassword() {
        const QString file = inDir(QStringLiteral("dry.mdb"));
        writeFile(file, jet::sampleVault(30));
        const QString vault = freshVault(QStringLiteral("dry"));
        const std::string before = fileBytes(vault.toStdString());

        const Run dry =
            qvault({QStringLiteral("import"), vault, file, QStringLiteral("--dry-run")});
        QCOMPARE(dry.exitCode, 0);
        QVERIFY(dry.err.isEmpty());
        // A dry run prints each account as its old number, site name, account and address,
        // separated by tabs, starting with old number 1.
        QVERIFY(dry.out.startsWith("1\t百度\t张三\thttps://www.baidu.com\n"));
        QVERIFY(dry.out.contains("\n3\tO'Brien \"quoted\"\ta,b;c\tback\\\\slash\n"));
        QVERIFY(dry.out.endsWith("would add 30 accounts from the old program's Access file " +
                                 file.toUtf8() +
                                 " (old number, site name, account, address above); nothing was "
                                 "changed\n"));
        // A dry run leaves the vault byte for byte unchanged.
        QCOMPARE(fileBytes(vault.toStdString()), before);

        const Run shown =
            qvault({QStringLiteral("import"), vault, file, QStringLiteral("--dry-run"),
                    QStringLiteral("--show-master-password")});
        QCOMPARE(shown.exitCode, 0);
        // The password is shown only on stderr, as a note, exactly as stored, including its quote
        // and the emoji.
        QCOMPARE(shown.err, QByteArray("qvault: note: the old vault's master password is: "
                                       "旧主密码 'x\" 😀\n"));
        QVERIFY(!shown.out.contains("旧主密码"));
        QCOMPARE(fileBytes(vault.toStdString()), before);

        // An old vault whose 密码 table is empty says so.
        writeFile(file, jet::writeDatabase(jet::vaultTables(std::nullopt, jet::sampleAccounts(2)),
                                           {qv::store::kDatabasePassword}));
        const Run none = qvault({QStringLiteral("import"), vault, file, QStringLiteral("--dry-run"),
                                 QStringLiteral("--show-master-password")});
        // With no row in 密码, the note says so instead of printing an empty password.
        QCOMPARE(none.err, QByteArray("qvault: note: the old vault holds no master password\n"));
        // The option means nothing for CSV.
        QFile csv(inDir(QStringLiteral("a.csv")));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write("name,url,username,password\nx,u,n,p\n");
        csv.close();
        // The option applies only to Access files. With a CSV the tool exits with 2, not the 1 of
        // a refused file.
        QCOMPARE(qvault({QStringLiteral("import"), vault, csv.fileName(),
                         QStringLiteral("--show-master-password")})
                     .exitCode,
                 2);
    }

    // Given where a vault belongs, an Access file is named for what it is, in one line.
    void accessFileAsTheVault() {
        const QString file = inDir(QStringLiteral("as vault.mdb"));
        writeFile(file, jet::sampleVault(3));
        // Both commands must leave the Access file untouched; this is checked after the loop.
        const std::string before = fileBytes(file.toStdString());
        for (const QStringList& command : {QStringList{QStringLiteral("check"), file},
                                           QStringList{QStringLiteral("import"), file, file}}) {
            const Run run = qvault(command);
            QCOMPARE(run.exitCode, 1);
            // check and import give the same single line, which names the file and shows the
            // import command to use instead.
            QCOMPARE(run.err, "qvault: " + file.toUtf8() +
                                  " is an Access database, not a vault (qvault import NEW-VAULT " +
                                  file.toUtf8() +
                                  " brings the old program's accounts into a vault)\n");
        }
        QCOMPARE(fileBytes(file.toStdString()), before);
    }

    // Recognising an Access file must not eat the start of a CSV that comes through a pipe.
    void csvThroughAPipeStillImports() {
        const QString vault = freshVault(QStringLiteral("pipe"));
        // bash's process substitution passes a /dev/fd path to a pipe, which cannot be rewound.
        // Any bytes read while recognising the format must therefore still reach the CSV reader.
        // $0 and $1 are the tool and the vault, given after the script.
        const Run run = runProgram(
            QStringLiteral("bash"),
            {QStringLiteral("-c"),
             QStringLiteral(
                 "\"$0\" import \"$1\" <(printf 'name,url,username,password\\nx,u,n,p\\n')"),
             tool_, vault});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(querySql(vault.toStdString(), "select 网站名, 网址 from qvacct where 编号 > 1"),
                 (Rows{{"x", "u"}}));
    }

    void refusals_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("fragment");
        using jet::Column;
        using jet::ColumnType;
        // Twenty accounts, so the definition's row count is 20 and the count-off case can expect
        // 21.
        const std::string good = jet::sampleVault(20);
        // Builds a five-account vault with the given change to the tables, so each schema case
        // differs from a sound file in one way only.
        const auto variant = [](const std::function<void(std::vector<jet::Table>&)>& change) {
            std::vector<jet::Table> tables =
                jet::vaultTables(jet::kSampleMasterPassword, jet::sampleAccounts(5));
            change(tables);
            return jet::writeDatabase(tables, {qv::store::kDatabasePassword});
        };
        // The byte at 0x14 is the one whose value selects the version the tool reports, as the
        // first three cases show. The .accdb case also replaces the header's text at offset 4.
        std::string accdb = withByte(good, 0x14, 0x02);
        accdb.replace(4, 15, "Standard ACE DB");
        std::string countOff = good;
        // Page 4 holds qvacct's definition (see the case that wipes it), and the expected message
        // shows that this byte now counts 21 accounts instead of 20.
        countOff[4 * kPage + 16] = static_cast<char>(countOff[4 * kPage + 16] + 1);
        const std::vector<std::tuple<const char*, std::string, const char*>> cases = {
            {"Access 97 (Jet 3)", withByte(good, 0x14, 0x00), "an Access 97 (Jet 3) database"},
            {".accdb", accdb, "an Access 2007 or later (.accdb) database"},
            {"unknown version", withByte(good, 0x14, 0x09), "of an unknown version"},
            {"no tables", jet::writeDatabase({}, {}), "has no table qvacct"},
            {"no 密码", variant([](auto& t) { t.erase(t.begin()); }), "has no table 密码"},
            {"no 密码1", variant([](auto& t) { t[0].columns[0].name = "口令"; }),
             "table 密码 has no text column 密码1"},
            {"an eleventh column", variant([](auto& t) {
                 // Every row gets a value for the new column, so only the column list is wrong and
                 // the message must list all eleven.
                 t[1].columns.push_back({"附加", ColumnType::Text});
                 for (auto& row : t[1].rows) {
                     row.push_back("x");
                 }
             }),
             "table qvacct has the columns 编号, 网站名, 账号, 备注, 网址, 密码, 邮箱账号, 密保1, "
             "密保2, 密保3, 附加"},
            {"a number among the texts", variant([](auto& t) {
                 // Index 9 is 密保3. Each row's value becomes a number, so the file stays consistent
                 // while the column's type is wrong.
                 t[1].columns[9].type = ColumnType::Long;
                 for (auto& row : t[1].rows) {
                     row[9] = "7";
                 }
             }),
             "the old program's has 编号 and nine texts"},
            {"编号 renamed", variant([](auto& t) { t[1].columns[0].name = "序号"; }),
             "has the columns 序号, 网站名"},
            {"cut short inside a page", good.substr(0, 5 * kPage + 100), "cut short"},
            {"header page only", good.substr(0, kPage), "cut short"},
            {"last page missing", good.substr(0, good.size() - kPage), "damaged"},
            {"catalog wiped", withPage(good, 2, 0), "the list of tables is damaged"},
            // The writer keeps every usage map on page 1, as Access keeps some there.
            {"usage maps' page wiped", withPage(good, 1, 0), "the list of tables is damaged"},
            {"account table's definition wiped", withPage(good, 4, '\x55'),
             "the definition of table qvacct is damaged"},
            {"long note's chain loops", withLoopingMemo(good), "column 备注 of account 6"},
            {"fewer accounts than the table holds", countOff,
             "table qvacct holds 21 accounts, but 20 could be read"},
        };
        for (const auto& [name, bytes, fragment] : cases) {
            // An empty bytes value means withLoopingMemo found no link to rewrite, and the case
            // would test nothing.
            QVERIFY2(!bytes.empty(), name);
            const QString path = inDir(QString::fromUtf8(name) + QStringLiteral(".mdb"));
            writeFile(path, bytes);
            QTest::newRow(name) << path << QByteArray(fragment);
        }
        // This row names the real Access file's installed path; nothing here writes it.
        QTest::newRow("Access file of another program (mrtg-contrib)")
            << kMrtgMonitor << QByteArray("has no table qvacct; it is not the old program's vault");
    }
    void refusals() {
        QFETCH(QString, name);
        QFETCH(QByteArray, fragment);
        QVERIFY2(QFile::exists(name), qPrintable(name));
        // Each data row gets a fresh vault, and its bytes serve as the reference for both runs.
        const QString vault = freshVault(QStringLiteral("refusals"));
        const std::string before = fileBytes(vault.toStdString());
        for (const QStringList& options :
             {QStringList(), QStringList{QStringLiteral("--dry-run")}}) {
            const Run run = qvault(QStringList{QStringLiteral("import"), vault, name} + options);
            checkRefused(run, fragment.constData());
            QCOMPARE(fileBytes(vault.toStdString()), before);
        }
        // After the refusals the directory holds only the vault file, with no temporary or journal
        // file left behind.
        QVERIFY(QDir(inDir(QStringLiteral("refusals"))).entryList(QDir::Files) ==
                QStringList{QStringLiteral("qv.mdb")});
        QDir(inDir(QStringLiteral("refusals"))).removeRecursively();
    }

    // The catalog's property blobs are never followed: libmdb's own catalog reader would loop
    // forever on one whose chain of long-value rows leads back to itself.
    void loopingPropertiesAreNotFollowed() {
        jet::Options options{qv::store::kDatabasePassword};
        // At 9000 bytes the property blob is too long for one page, so the writer stores it as a
        // chain of long-value rows, which gives withLoopingMemo a link to turn into a loop.
        options.tableProperties = std::string(9000, 'p');
        const std::string bytes = withLoopingMemo(jet::writeDatabase(
            jet::vaultTables(jet::kSampleMasterPassword, jet::sampleAccounts(3)), options));
        QVERIFY(!bytes.empty());
        const QString file = inDir(QStringLiteral("looping properties.mdb"));
        writeFile(file, bytes);
        const QString vault = freshVault(QStringLiteral("properties"));
        const Run run = qvault({QStringLiteral("import"), vault, file});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        // Import still adds all three accounts, so the looped chain was never followed.
        QVERIFY(run.out.contains("added 3 accounts"));
    }

    // Bytes changed anywhere past the header: the tool reads the file or refuses it in one line,
    // and never crashes or hangs (CI runs this under the sanitizers too).
    void damagedBytesNeverCrash() {
        const std::string good = jet::sampleVault(40);
        const QString vault = freshVault(QStringLiteral("damaged"));
        const std::string before = fileBytes(vault.toStdString());
        const QString file = inDir(QStringLiteral("damaged.mdb"));
        // A fixed seed makes every run damage the same bytes, so a failure can be repeated.
        QRandomGenerator random(20261212);
        int refused = 0;
        for (int round = 0; round < 80; ++round) {
            std::string bytes = good;
            // Pages 1 through pages-1 only, so the header stays sound and the file is still
            // recognised as Access.
            const size_t page = 1 + random.bounded(quint32(bytes.size() / kPage - 1));
            // Between 1 and 24 random bytes on that one page.
            const int changes = 1 + int(random.bounded(24));
            for (int k = 0; k < changes; ++k) {
                bytes[page * kPage + random.bounded(quint32(kPage))] =
                    static_cast<char>(random.bounded(256));
            }
            writeFile(file, bytes);
            const Run run =
                qvault({QStringLiteral("import"), vault, file, QStringLiteral("--dry-run")});
            // Only 0 (read) or 1 (refused) is allowed; -1 from runProgram means a crash or a hang.
            QVERIFY2(run.exitCode == 0 || run.exitCode == 1, run.err.constData());
            if (run.exitCode == 1) {
                ++refused;
                // The empty fragment checks only the form of the refusal line, whatever its
                // reason.
                checkRefused(run, "");
            }
        }
        QCOMPARE(fileBytes(vault.toStdString()), before);
        // At least one round must be refused, or the damage reached nothing that is checked.
        QVERIFY(refused > 0);
    }

    // 1,500 damaged copies of sound files, plain and encoded, read in this process: each is
    // read whole or refused in one line, never a crash or a hang. Every page is wiped in turn
    // (with zeros, ones and noise), bytes are changed anywhere, the file is cut short anywhere,
    // and pages are put in the place of others, which looks sound page by page.
    void everyDamagedFileIsReadOrRefused() {
        // Two sound files: plain and encoded with a key.
        std::vector<std::string> sound = {jet::sampleVault(40)};
        jet::Options encoded{qv::store::kDatabasePassword};
        encoded.encodeKey = 0x2f61d0c4;
        sound.push_back(jet::writeDatabase(
            jet::vaultTables(jet::kSampleMasterPassword, jet::sampleAccounts(40)), encoded));
        const std::string path = inDir(QStringLiteral("mutant.mdb")).toStdString();
        QRandomGenerator random(20270101);
        constexpr int kMutants = 1500;
        int refused = 0;
        for (int round = 0; round < kMutants; ++round) {
            // Even rounds use the plain file and odd rounds the encoded one. Because the kind of
            // damage changes only every two rounds, each kind meets both files.
            std::string bytes = sound[size_t(round) % sound.size()];
            const auto pages = quint32(bytes.size() / kPage);
            const auto anyPage = [&] { return 1 + random.bounded(pages - 1); };
            std::string change;
            // round / 2 % 5 gives five kinds. Kinds 0 and 1 wipe whole pages, 2 changes bytes, 3
            // cuts the file short, and 4 copies one page over another.
            switch (round / 2 % 5) {
            case 0:
            case 1: { // each page in turn
                // The page moves on every ten rounds and wraps past the last one. For example,
                // round 20 is kind 0 and wipes page 1 + 2 % (pages - 1) with zeros.
                const size_t page = 1 + size_t(round / 10) % (pages - 1);
                // Kind 0 always fills with zeros; kind 1 picks a fill of 0 (zeros), 1 (0xff) or 2
                // (noise).
                const int fill = round / 2 % 5 == 0 ? 0 : int(random.bounded(3));
                for (size_t i = 0; i < kPage; ++i) {
                    bytes[page * kPage + i] = fill == 0   ? '\0'
                                              : fill == 1 ? '\xff'
                                                          : char(random.bounded(256));
                }
                change = "page " + std::to_string(page) + " wiped with " + std::to_string(fill);
                break;
            }
            case 2: { // bytes changed, the header's included
                // Unlike the earlier test, page 0 can be picked here, so damage to the header is
                // covered too.
                const size_t page = random.bounded(pages);
                for (int k = 1 + int(random.bounded(24)); k > 0; --k) {
                    bytes[page * kPage + random.bounded(quint32(kPage))] =
                        char(random.bounded(256));
                }
                change = "bytes of page " + std::to_string(page) + " changed";
                break;
            }
            case 3: // cut short at a page's end or inside one
                // Half the time the cut falls on a page boundary from 1 to pages - 1 pages;
                // otherwise at any length below the full size, page 0 included.
                bytes.resize(random.bounded(2) ? size_t(anyPage()) * kPage
                                               : random.bounded(quint32(bytes.size())));
                change = "cut to " + std::to_string(bytes.size()) + " bytes";
                break;
            default: { // a page in the place of another
                // from and to may be the same page, which leaves that file sound.
                const size_t from = anyPage();
                const size_t to = anyPage();
                std::copy_n(bytes.begin() + long(from * kPage), kPage,
                            bytes.begin() + long(to * kPage));
                change = "page " + std::to_string(from) + " copied over " + std::to_string(to);
            }
            }
            {
                // Overwrites the same path every round; the write is checked before the file is
                // read.
                std::FILE* file = std::fopen(path.c_str(), "wb");
                QVERIFY(file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
                std::fclose(file);
            }
            // The file is read in this process, so a crash or a sanitizer report ends the test run
            // itself instead of only a child process.
            qv::vault::LegacyVault vault;
            std::string error;
            if (!qv::vault::readLegacyVault(path, vault, error)) {
                ++refused;
                // A refusal must give a non-empty reason on one line. The failure message adds the
                // change that was made, so the case can be rebuilt.
                QVERIFY2(!error.empty() && error.find('\n') == std::string::npos,
                         (change + ": " + error).c_str());
            }
        }
        // Most damage is seen; some (a changed text, a wiped page of no table) is not.
        QVERIFY2(refused > kMutants / 2 && refused < kMutants, std::to_string(refused).c_str());
    }
};

// Creates a QCoreApplication, with no GUI, which is enough for QProcess and the file classes.
QTEST_GUILESS_MAIN(JetImportTest)
#include "test_jet_import.moc"
