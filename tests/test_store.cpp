// The vault store over real encrypted files: connection, record sets, write-back with optimistic
// locking, the file format as other tools see it, and the qvault tool.

#include "store/Schema.h"
#include "store/VaultFile.h"
#include "store/VaultStore.h"
#include "tests/support/VaultFixture.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QVariant>

#include <cmath>
#include <limits>
#include <memory>

using namespace qv::store;
using qv::test::execSql;
using qv::test::fileBytes;
using qv::test::makeVault;
using qv::test::querySql;

namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// Three accounts numbered 1 to 3, every field set; the second site name holds a quote.
const std::string kSeedAccounts =
    std::string("INSERT INTO ") + kAccountTable + " (" + accountTextColumns() +
    ") VALUES"
    " ('site1', 'acct1', 'note1', 'url1', 'pw1', 'mail1', 'ans1-1', 'ans2-1', 'ans3-1'),"
    " ('o''b site', 'acct2', 'note2', 'url2', 'pw2', 'mail2', 'ans1-2', 'ans2-2', 'ans3-2'),"
    " ('网站三', 'acct3', 'note3', 'url3', 'pw3', 'mail3', 'ans1-3', 'ans2-3', 'ans3-3');";

// The plain statement most record sets here are opened with; place() also opens it for the states
// built on an open result.
constexpr const char* kAllAccounts = "select * from qvacct";

// Converts to QByteArray so QCOMPARE prints readable values on failure; fromStdString keeps the
// full size, so embedded NULs take part in the comparison.
QByteArray bytes(const std::string& text) {
    return QByteArray::fromStdString(text);
}

// Comparing the dumped text shows a mismatch as readable rows. The expected strings below show the
// format: every value followed by '|', every row by a newline, and NULL as <NULL>.
QByteArray dump(const Rows& rows) {
    return QByteArray::fromStdString(qv::test::dumpRows(rows));
}

// out starts as "stale" and the result of readField is ignored, so the text returned is whatever
// readField left behind. The readField rows expect an empty text for every refused read, so a
// failed read clears out.
std::string read(const VaultRecordSet& records, const Column& column) {
    std::string out = "stale";
    records.readField(column, out);
    return out;
}

// Where a record set stands before the operation under test.
enum Where {
    FirstRow,
    // Reached by calling moveNext until it returns false.
    PastEnd,
    // moveTo with the count is one past the last row: it returns false and leaves no current row.
    AfterMoveToCount,
    BeforeFirst,
    Closed,
    // Bound to a connection, but openQuery never called.
    NeverOpened,
    // openQuery was called and refused, which also sends one error report.
    FailedOpen,
    // The first row was deleted and stays current, though it can no longer be read or written.
    DeletedRow,
    // addNew was called and the new row is not yet saved.
    Adding,
};

// Brings a bound record set into the state named by where. FirstRow takes the default branch,
// standing where openQuery leaves a result. The statement is ignored for NeverOpened and
// FailedOpen.
void place(VaultRecordSet& records, Where where, const std::string& statement) {
    if (where == NeverOpened) {
        return;
    }
    if (where == FailedOpen) {
        // "编号=" with no number after it is a statement openQuery refuses, as the badStatements
        // rows show.
        QVERIFY(!records.openQuery("select * from qvacct where 编号="));
        return;
    }
    QVERIFY(records.openQuery(statement));
    switch (where) {
    case PastEnd:
        // The empty body is meant: the loop only steps until moveNext reports the end.
        while (records.moveNext()) {
        }
        break;
    case AfterMoveToCount:
        QVERIFY(!records.moveTo(records.recordCount()));
        break;
    case BeforeFirst:
        QVERIFY(!records.moveTo(-1));
        break;
    case Closed:
        records.close();
        break;
    case DeletedRow:
        QVERIFY(records.deleteCurrent());
        break;
    case Adding:
        QVERIFY(records.addNew());
        break;
    default:
        break;
    }
}

// An empty name in a data row means "address by position", so one data table can test both kinds
// of Column.
Column makeColumn(const QString& name, double position) {
    return name.isEmpty() ? Column(position) : Column(name.toStdString());
}

// What the engine itself makes of a query: its column names, then its rows, every value as
// text (NULL as ""), or its error text.
struct EngineOutcome {
    // The result's column names in order, empty when the statement fails.
    QList<QByteArray> names;
    // The names as one header line, then one line per row, each value followed by '|'; or "error:
    // " and the engine's message.
    QByteArray dump;
};

// Prepares the statement directly on the handle, so the text reaches the engine exactly as
// written, with no literal rewriting. A failure while preparing or while stepping replaces
// everything with the error text, so an error found halfway through the rows still yields the same
// outcome as one found at once.
EngineOutcome runOnEngine(sqlite3* db, const QByteArray& sql) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &raw, nullptr);
    // Wrapped before the error check, so a partly prepared statement is also held by the wrapper
    // on the early return.
    const StatementPtr statement(raw);
    if (rc != SQLITE_OK) {
        return {{}, "error: " + QByteArray(sqlite3_errmsg(db))};
    }
    EngineOutcome outcome;
    // Names are read before the first step because a statement with no rows still has columns.
    for (int i = 0; i < sqlite3_column_count(raw); ++i) {
        outcome.names.append(sqlite3_column_name(raw, i));
        outcome.dump += outcome.names.back() + '|';
    }
    int step = SQLITE_OK;
    while ((step = sqlite3_step(raw)) == SQLITE_ROW) {
        outcome.dump += '\n';
        for (int i = 0; i < sqlite3_column_count(raw); ++i) {
            // sqlite3_column_text gives null for NULL, which is then dumped as an empty value.
            // sqlite3_column_bytes, called after it, gives the byte length of that text, so
            // embedded NULs are kept.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, i));
            outcome.dump += QByteArray(text, text ? sqlite3_column_bytes(raw, i) : 0) + '|';
        }
    }
    if (step != SQLITE_DONE) {
        return {{}, "error: " + QByteArray(sqlite3_errmsg(db))};
    }
    return outcome;
}

// The same through a record set; a name counts when it addresses its own column.
QByteArray runOnRecordSet(VaultRecordSet& records, const std::vector<std::string>& reports,
                          const QByteArray& sql, const QList<QByteArray>& names) {
    // The error takes runOnEngine's form with the last message the store reported, so a statement
    // that both sides refuse with the same text compares equal.
    if (!records.openQuery(sql.toStdString())) {
        return "error: " + QByteArray::fromStdString(reports.empty() ? "" : reports.back());
    }
    QByteArray dump;
    for (int i = 0; i < records.fieldCount(); ++i) {
        std::string byName;
        std::string byPosition;
        // A name counts only if reading the first row by that name gives the same text as reading
        // it by position. A name that reaches a different column, such as one of two columns
        // sharing a name, fails this check. moveTo(0) also leaves the set on the first row.
        const bool named = i < names.size() && records.moveTo(0) &&
                           records.readField(names[i].toStdString(), byName) &&
                           records.readField(double(i), byPosition) && byName == byPosition;
        // With no rows the names cannot be checked, so the engine's names are taken as they stand.
        // "<lost>" never matches an engine name, so a wrong name, or a column the engine does not
        // have, fails the comparison.
        dump += (named || records.recordCount() == 0) && i < names.size() ? names[i] : "<lost>";
        dump += '|';
    }
    // moveTo returns false one past the last row, which ends the loop. Values are read by
    // position, and NULL reads as an empty text, just as runOnEngine dumps it.
    for (int row = 0; records.moveTo(row); ++row) {
        dump += '\n';
        for (int i = 0; i < records.fieldCount(); ++i) {
            dump += QByteArray::fromStdString(read(records, double(i))) + '|';
        }
    }
    return dump;
}

} // namespace

// init gives every test a fresh temporary directory with a new vault file in it, and an error
// reporter that collects messages into reports_. cleanup resets the reporter and removes the
// directory.
class StoreTest : public QObject {
    Q_OBJECT

private:
    // Recreated in init and reset in cleanup, so each test's files disappear with it.
    std::unique_ptr<QTemporaryDir> dir_;
    std::string path_;
    // Messages the store passed to the error reporter during the current test; init clears it.
    std::vector<std::string> reports_;

    std::string inDir(const std::string& name) const {
        return dir_->path().toStdString() + "/" + name;
    }
    // Writes the three seed accounts into the file through the fixture's execSql, not through a
    // record set.
    void seed() const { execSql(path_, kSeedAccounts); }
    // Ordered by 编号, so comparisons of whole tables do not depend on the order the engine returns
    // rows in.
    Rows accounts() const { return querySql(path_, "select * from qvacct order by 编号"); }
    bool connect(VaultConnection& connection) const {
        return connection.connect(path_, kDatabasePassword);
    }

private Q_SLOTS:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        path_ = makeVault(dir_->path().toStdString());
        reports_.clear();
        // The lambda captures this, which is why cleanup removes the reporter before the test
        // object can go away.
        setErrorReporter([this](const std::string& message) { reports_.push_back(message); });
    }
    void cleanup() {
        setErrorReporter(nullptr);
        dir_.reset();
    }

    // A non-empty cipher version shows that the linked engine carries the cipher the vault files
    // need.
    void cipherIsLinked() { QVERIFY(!cipherVersion().empty()); }

    // The rows show that the string is built without escaping: a ';' or '=' in the path or
    // password appears as it is. With an empty password the password part and its trailing ';' are
    // left out. Whatever the input, parsing the built string must give back the exact path and
    // password.
    void connectionString_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("vault password")
            << QByteArray("C:\\Q\\qv.mdb") << QByteArray("864209753kqp")
            << QByteArray("Provider=Microsoft.Jet.OLEDB.4.0; Data Source=C:\\Q\\qv.mdb;"
                          "Jet OLEDB:Database Password=864209753kqp;");
        QTest::newRow("no password") << QByteArray("/v/qv.mdb") << QByteArray()
                                     << QByteArray("Provider=Microsoft.Jet.OLEDB.4.0; "
                                                   "Data Source=/v/qv.mdb");
        QTest::newRow("semicolons in the path")
            << QByteArray("/v/a;b;/qv.mdb") << QByteArray("pw")
            << QByteArray("Provider=Microsoft.Jet.OLEDB.4.0; Data Source=/v/a;b;/qv.mdb;"
                          "Jet OLEDB:Database Password=pw;");
        // With no password part the data source ends the string, so everything after "Data
        // Source=" is the path, trailing ';' included.
        QTest::newRow("semicolon path, no password")
            << QByteArray("/v/a;b;") << QByteArray()
            << QByteArray("Provider=Microsoft.Jet.OLEDB.4.0; Data Source=/v/a;b;");
        // A password that itself looks like a second password setting must still come back whole.
        QTest::newRow("separators in the password")
            << QByteArray("/v/qv.mdb") << QByteArray("p;w=x;Jet OLEDB:Database Password=y")
            << QByteArray("Provider=Microsoft.Jet.OLEDB.4.0; Data Source=/v/qv.mdb;"
                          "Jet OLEDB:Database Password=p;w=x;Jet OLEDB:Database Password=y;");
        QTest::newRow("Chinese path") << QByteArray("/保险库/qv.mdb") << QByteArray("pw")
                                      << QByteArray("Provider=Microsoft.Jet.OLEDB.4.0; "
                                                    "Data Source=/保险库/qv.mdb;"
                                                    "Jet OLEDB:Database Password=pw;");
    }
    void connectionString() {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, expected);
        const std::string text =
            VaultConnection::buildConnectionString(path.toStdString(), password.toStdString());
        QCOMPARE(bytes(text), expected);
        // parseConnectionString returns the data source and the key as a pair, and both must equal
        // what went in.
        const auto [source, key] = VaultConnection::parseConnectionString(text);
        QCOMPARE(bytes(source), path);
        QCOMPARE(bytes(key), password);
    }

    // The slow key derivation is paid once per vault file, however many windows connect; a
    // wrong password is derived anew and still refused.
    void keyDerivedOncePerFile() {
        QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("other")));
        const std::string other = makeVault(inDir("other"));
        VaultConnection first, second, wrong;
        // The count is read first and only differences are compared, so derivations made by
        // earlier tests in the same run do not matter.
        const int before = keyDerivationCount();
        QVERIFY(connect(first));
        QVERIFY(connect(second));
        // The second connection to the same file with the right password reuses the key the first
        // one derived.
        QCOMPARE(keyDerivationCount() - before, 1);
        // A wrong password is tried with both derivations the engine's versions use.
        QVERIFY(!wrong.connect(path_, "864209753kqq"));
        QCOMPARE(keyDerivationCount() - before, 3);
        QVERIFY(!wrong.connect(path_, "864209753kqq"));
        // The same wrong password tried again adds no derivation.
        QCOMPARE(keyDerivationCount() - before, 3);
        VaultConnection third;
        QVERIFY(third.connect(other, kDatabasePassword));
        // Another file needs its own derivation even though the password is the same.
        QCOMPARE(keyDerivationCount() - before, 4);
    }

    void connectOpensThePathTheStringNames() {
        // The data source is taken back out of the string, so a ';' in the path must survive.
        QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("a;b")));
        const std::string path = makeVault(inDir("a;b"));
        VaultConnection connection;
        QVERIFY(connection.connect(path, kDatabasePassword));
        QVERIFY(connection.isOpen());
        QVERIFY(connection.lastError().empty());
        QVERIFY(connection.handle() != nullptr);
        // disconnect also succeeds on a connection that is already closed.
        QVERIFY(connection.disconnect());
        QVERIFY(!connection.isOpen());
        QVERIFY(connection.disconnect());
    }

    void connectFailures_data() {
        QTest::addColumn<QString>("kind");
        // The names are matched again in connectFailures; a kind found there under no branch keeps
        // the valid path and password and would connect, so the two lists must agree.
        for (const char* kind :
             {"missing file", "wrong password", "text file", "unencrypted database", "empty path",
              "in-memory name", "directory"}) {
            QTest::newRow(kind) << QString::fromUtf8(kind);
        }
    }
    void connectFailures() {
        QFETCH(QString, kind);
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
            // A non-empty file that is not a database at all.
            file.write(QByteArray(8192, 'x'));
        } else if (kind == QStringLiteral("unencrypted database")) {
            // What a library without the cipher would have written.
            path = inDir("plain.mdb");
            sqlite3* raw = nullptr;
            // Opened with no key through the same engine, so the table is written in plain form.
            sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr);
            SqlitePtr plain(raw);
            QCOMPARE(sqlite3_exec(plain.get(), "create table qvacct (编号 INTEGER PRIMARY KEY)",
                                  nullptr, nullptr, nullptr),
                     SQLITE_OK);
        } else if (kind == QStringLiteral("empty path")) {
            path.clear();
        } else if (kind == QStringLiteral("in-memory name")) {
            // The engine reads this name as an in-memory database; connect must refuse it instead
            // of opening an empty one.
            path = ":memory:";
        } else if (kind == QStringLiteral("directory")) {
            // The directory itself, not a file in it.
            path = dir_->path().toStdString();
        }

        VaultConnection connection;
        QVERIFY(!connection.connect(path, password));
        QVERIFY(!connection.isOpen());
        // connect keeps the engine's message in lastError but does not report it; the report comes
        // later, at the first openQuery.
        QVERIFY(!connection.lastError().empty());
        QVERIFY(reports_.empty());
        if (kind == QStringLiteral("missing file")) {
            // A failed connect must not leave a new file behind.
            QVERIFY(!QFile::exists(QString::fromStdString(path)));
        }

        // The failure shows at the first open, exactly once, with the engine's text.
        VaultRecordSet records;
        QVERIFY(records.bindConnection(&connection));
        QVERIFY(!records.openQuery(kAllAccounts));
        // One report for the refused open. The calls that follow are refused as well, but report
        // nothing more, so the count stays at one.
        QCOMPARE(reports_.size(), size_t(1));
        QCOMPARE(bytes(reports_.front()), bytes(connection.lastError()));
        QCOMPARE(records.recordCount(), -1);
        // read at position 1 shows the cleared output of a refused read.
        QCOMPARE(bytes(read(records, 1.0)), QByteArray());
        QVERIFY(!records.addNew());
        QVERIFY(!records.writeField(1.0, "x"));
        QVERIFY(!records.update());
        QVERIFY(!records.deleteCurrent());
        QCOMPARE(reports_.size(), size_t(1));
    }

    // The set keeps the rows it fetched at open even after its connection goes away. Updates are
    // refused once the handle they came from is closed, and the file stays as it was seeded.
    void recordSetOutlivesItsConnection() {
        seed();
        const Rows before = accounts();
        VaultRecordSet records;
        {
            VaultConnection connection;
            QVERIFY(connect(connection));
            QVERIFY(records.bindConnection(&connection));
            QVERIFY(records.openQuery(kAllAccounts));
            QVERIFY(records.writeField(1.0, "pending"));
            // Reconnecting closes the handle the result came from: nothing may go through it.
            QVERIFY(connect(connection));
            QVERIFY(!records.update());
            // writeField only records a pending value in the set, so it is still accepted after
            // the handle is gone; only update needs the handle.
            QVERIFY(records.writeField(1.0, "pending"));
        }
        QVERIFY(!records.update());
        // The rows fetched at open are still there: three records, the first one readable by
        // position.
        QCOMPARE(records.recordCount(), 3);
        QCOMPARE(bytes(read(records, 1.0)), QByteArray("site1"));
        QCOMPARE(dump(accounts()), dump(before));
    }

    void passwordTable_data() {
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("text");
        // No row to stand on, so the read fails and out is cleared.
        QTest::newRow("empty table") << QByteArray() << false << QByteArray();
        // The open stands on the first row, whose NULL reads as success with an empty text; the
        // second row is never reached.
        QTest::newRow("NULL first row")
            << QByteArray("insert into 密码 values (NULL); insert into 密码 values ('second');")
            << true << QByteArray();
        QTest::newRow("stored password")
            << QByteArray("insert into 密码 values ('主密码')") << true << QByteArray("主密码");
    }
    void passwordTable() {
        QFETCH(QByteArray, setup);
        QFETCH(bool, ok);
        QFETCH(QByteArray, text);
        if (!setup.isEmpty()) {
            execSql(path_, setup.toStdString());
        }
        VaultConnection connection;
        QVERIFY(connect(connection));
        VaultRecordSet records;
        QVERIFY(records.bindConnection(&connection));
        QVERIFY(records.openQuery("select * from 密码"));
        std::string out = "stale";
        // The column is addressed by name, as a first-run check of the master password would do.
        QCOMPARE(records.readField(std::string("密码1"), out), ok);
        QCOMPARE(bytes(out), text);
    }

    // Positions run from 0 (编号) to 9 (密保3), so 10 is one past the end. A position is a double
    // truncated toward zero: 3.9 reads column 3 (note1), and -0.5 reads column 0 (the number 1).
    // NaN and values beyond the int range are refused rather than converted.
    void readField_data() {
        QTest::addColumn<int>("where");
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("position");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("text");
        const QString byPosition;
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("position 0 is the number")
            << int(FirstRow) << byPosition << 0.0 << true << QByteArray("1");
        QTest::newRow("position 9 is the third answer")
            << int(FirstRow) << byPosition << 9.0 << true << QByteArray("ans3-1");
        QTest::newRow("position 10")
            << int(FirstRow) << byPosition << 10.0 << false << QByteArray();
        QTest::newRow("position -1")
            << int(FirstRow) << byPosition << -1.0 << false << QByteArray();
        QTest::newRow("3.9 truncates to 3")
            << int(FirstRow) << byPosition << 3.9 << true << QByteArray("note1");
        QTest::newRow("-0.5 truncates to 0")
            << int(FirstRow) << byPosition << -0.5 << true << QByteArray("1");
        QTest::newRow("NaN") << int(FirstRow) << byPosition << nan << false << QByteArray();
        QTest::newRow("beyond int") << int(FirstRow) << byPosition << 1e12 << false << QByteArray();
        QTest::newRow("by name") << int(FirstRow) << QStringLiteral("网站名") << 0.0 << true
                                 << QByteArray("site1");
        QTest::newRow("unknown name")
            << int(FirstRow) << QStringLiteral("无此列") << 0.0 << false << QByteArray();
        QTest::newRow("after the end")
            << int(PastEnd) << byPosition << 1.0 << false << QByteArray();
        QTest::newRow("after moveTo(recordCount)")
            << int(AfterMoveToCount) << byPosition << 1.0 << false << QByteArray();
        QTest::newRow("after moveTo(-1)")
            << int(BeforeFirst) << byPosition << 1.0 << false << QByteArray();
        QTest::newRow("closed") << int(Closed) << byPosition << 1.0 << false << QByteArray();
        QTest::newRow("never opened")
            << int(NeverOpened) << byPosition << 1.0 << false << QByteArray();
        QTest::newRow("failed open")
            << int(FailedOpen) << byPosition << 1.0 << false << QByteArray();
        QTest::newRow("deleted row")
            << int(DeletedRow) << byPosition << 1.0 << false << QByteArray();
    }
    void readField() {
        QFETCH(int, where);
        QFETCH(QString, name);
        QFETCH(double, position);
        QFETCH(bool, ok);
        QFETCH(QByteArray, text);
        seed();
        VaultConnection connection;
        QVERIFY(connect(connection));
        VaultRecordSet records;
        QVERIFY(records.bindConnection(&connection));
        // Every row starts from the same seeded file and the same statement; only the state of the
        // set differs.
        place(records, Where(where), kAllAccounts);
        std::string out = "stale";
        QCOMPARE(records.readField(makeColumn(name, position), out), ok);
        QCOMPARE(bytes(out), text);
    }

    // NULL and empty text both read as "". Integers keep their full range. Reals are written with
    // eight decimals and no exponent, so 1e20 reads as 100000000000000000000.00000000. A blob of
    // any length, empty included, reads as "[BLOB]".
    void valueToText_data() {
        QTest::addColumn<QByteArray>("literal");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("NULL") << QByteArray("NULL") << QByteArray();
        QTest::newRow("empty text") << QByteArray("''") << QByteArray();
        QTest::newRow("integer") << QByteArray("42") << QByteArray("42");
        // Written as an expression because the literal 9223372036854775808 is too large for an
        // integer and the engine would read it as a real.
        QTest::newRow("smallest integer")
            << QByteArray("-9223372036854775807 - 1") << QByteArray("-9223372036854775808");
        QTest::newRow("real") << QByteArray("1.5") << QByteArray("1.50000000");
        QTest::newRow("negative real") << QByteArray("-0.125") << QByteArray("-0.12500000");
        QTest::newRow("large real")
            << QByteArray("1e20") << QByteArray("100000000000000000000.00000000");
        QTest::newRow("text") << QByteArray("'文本'") << QByteArray("文本");
        QTest::newRow("blob") << QByteArray("x'00ff'") << QByteArray("[BLOB]");
        QTest::newRow("empty blob") << QByteArray("zeroblob(0)") << QByteArray("[BLOB]");
    }
    void valueToText() {
        QFETCH(QByteArray, literal);
        QFETCH(QByteArray, text);
        // Column v has no declared type, so each value keeps the kind it was inserted with.
        execSql(path_, "create table kinds (v); insert into kinds values (" +
                           literal.toStdString() + ");");
        VaultConnection connection;
        QVERIFY(connect(connection));
        VaultRecordSet records;
        QVERIFY(records.bindConnection(&connection));
        QVERIFY(records.openQuery("select * from kinds"));
        std::string out = "stale";
        QVERIFY(records.readField(0.0, out));
        QCOMPARE(bytes(out), text);
    }

    // 编号 is refused both by name and by position, together with unknown names, positions out of
    // range, states with no readable row, and a result whose statement named its columns, even for
    // a field that could otherwise be written.
    void writeFieldRefused_data() {
        QTest::addColumn<int>("where");
        QTest::addColumn<QByteArray>("statement");
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("position");
        const QByteArray all(kAllAccounts);
        const QString byPosition;
        QTest::newRow("编号 by name") << int(FirstRow) << all << QStringLiteral("编号") << 0.0;
        QTest::newRow("编号 by position") << int(FirstRow) << all << byPosition << 0.0;
        QTest::newRow("unknown name") << int(FirstRow) << all << QStringLiteral("无此列") << 0.0;
        QTest::newRow("position 10") << int(FirstRow) << all << byPosition << 10.0;
        QTest::newRow("after the end") << int(PastEnd) << all << byPosition << 1.0;
        QTest::newRow("no current row") << int(AfterMoveToCount) << all << byPosition << 1.0;
        QTest::newRow("deleted row") << int(DeletedRow) << all << byPosition << 1.0;
        QTest::newRow("closed") << int(Closed) << all << byPosition << 1.0;
        QTest::newRow("failed open") << int(FailedOpen) << all << byPosition << 1.0;
        QTest::newRow("result of a column list")
            << int(FirstRow) << QByteArray("select 编号, 网站名 from qvacct") << byPosition << 1.0;
    }
    void writeFieldRefused() {
        QFETCH(int, where);
        QFETCH(QByteArray, statement);
        QFETCH(QString, name);
        QFETCH(double, position);
        seed();
        VaultConnection connection;
        QVERIFY(connect(connection));
        VaultRecordSet records;
        QVERIFY(records.bindConnection(&connection));
        place(records, Where(where), statement.toStdString());
        const Rows before = accounts();
        // update runs whatever writeField returned, and its result is ignored: the checks that
        // follow show that a refused write left nothing pending for update to save.
        QVERIFY(!records.writeField(makeColumn(name, position), "changed"));
        records.update();
        QCOMPARE(dump(accounts()), dump(before));
        // Only FirstRow has a current row, so only there can the unchanged value be read back.
        if (where == FirstRow) {
            QCOMPARE(bytes(read(records, 1.0)), QByteArray("site1"));
        }
    }

    void editRowWritesBackOnUpdate() {
        seed();
        VaultConnection connection;
        QVERIFY(connect(connection));
        VaultRecordSet records;
        QVERIFY(records.bindConnection(&connection));
        QVERIFY(records.openQuery("select * from qvacct where 编号=2"));
        QVERIFY(records.writeField(1.0, "")); // an empty text stores NULL
        QVERIFY(records.writeField(2.0, "新账号"));
        // A refused write in the middle leaves the accepted writes before and after it pending.
        QVERIFY(!records.writeField(std::string("编号"), "9"));
        QVERIFY(records.writeField(std::string("密保3"), "答案"));
        // Nothing reaches the file before update; the set shows its own pending values.
        QCOMPARE(dump(querySql(path_, "select 网站名 from qvacct where 编号=2")),
                 QByteArray("o'b site|\n"));
        // The set shows its own pending value even though the file still holds the old one.
        QCOMPARE(bytes(read(records, 2.0)), QByteArray("新账号"));
        QVERIFY(records.update());

        // Row 2 keeps the values it was seeded with, except the three written fields; the empty
        // text at position 1 is stored as NULL (nullopt).
        Rows expected = {
            {"1", "site1", "acct1", "note1", "url1", "pw1", "mail1", "ans1-1", "ans2-1", "ans3-1"},
            {"2", std::nullopt, "新账号", "note2", "url2", "pw2", "mail2", "ans1-2", "ans2-2",
             "答案"},
            {"3", "网站三", "acct3", "note3", "url3", "pw3", "mail3", "ans1-3", "ans2-3", "ans3-3"},
        };
        QCOMPARE(dump(accounts()), dump(expected));
        std::string out = "stale";
        // Reading the stored NULL succeeds and gives an empty text.
        QVERIFY(records.readField(1.0, out));
        QCOMPARE(bytes(out), QByteArray());
        QCOMPARE(bytes(read(records, 9.0)), QByteArray("答案"));

        // The saved row is the new base: a second edit of it is not a conflict.
        QVERIFY(records.writeField(3.0, "again"));
        QVERIFY(records.update());
        QCOMPARE(dump(querySql(path_, "select 备注 from qvacct where 编号=2")),
                 QByteArray("again|\n"));
    }

    // Each write is "position=text". The new record gets number 4 in every row, including when
    // record 3 was deleted beforehand, so a number that was once used is not handed out again. An
    // empty text at position 1 stores NULL, as does writing nothing.
    void addNewAssignsNumber_data() {
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<QStringList>("writes"); // "position=text"
        QTest::addColumn<QByteArray>("number");
        QTest::addColumn<QByteArray>("site");
        QTest::newRow("empty text at position 1")
            << QByteArray() << QStringList{QStringLiteral("1=")} << QByteArray("4") << QByteArray();
        QTest::newRow("nothing written")
            << QByteArray() << QStringList() << QByteArray("4") << QByteArray();
        QTest::newRow("some fields")
            << QByteArray() << QStringList{QStringLiteral("1=新站"), QStringLiteral("5=密码")}
            << QByteArray("4") << QByteArray("新站");
        // A number is never handed out twice, or a save by number could hit the wrong record.
        QTest::newRow("highest number deleted before")
            << QByteArray("delete from qvacct where 编号=3") << QStringList{QStringLiteral("1=x")}
            << QByteArray("4") << QByteArray("x");
    }
    void addNewAssignsNumber() {
        QFETCH(QByteArray, setup);
        QFETCH(QStringList, writes);
        QFETCH(QByteArray, number);
        QFETCH(QByteArray, site);
        seed();
        if (!setup.isEmpty()) {
            execSql(path_, setup.toStdString());
        }
        VaultConnection connection;
        QVERIFY(connect(connection));
        VaultRecordSet records;
        QVERIFY(records.bindConnection(&connection));
        QVERIFY(records.openQuery(kAllAccounts));
        const int count = records.recordCount();
        QVERIFY(records.addNew());
        for (const QString& write : writes) {
            const auto parts = write.split(QLatin1Char('='));
            // parts[0] is the position and parts[1] the text; "1=" splits into "1" and an empty
            // text.
            QVERIFY(records.writeField(parts[0].toDouble(), parts[1].toStdString()));
        }
        QVERIFY(records.update());
        // After update the count includes the new row and the set stands on it, so its number and
        // site name can be read at once.
        QCOMPARE(records.recordCount(), count + 1);
        QCOMPARE(bytes(read(records, 0.0)), number);
        QCOMPARE(bytes(read(records, 1.0)), site);

        const Rows stored =
            querySql(path_, "select 编号, 网站名 from qvacct where 编号=" + number.toStdString());
        QCOMPARE(stored.size(), size_t(1));
        // The row exists exactly once, and its site name is NULL when the expected text is empty,
        // not an empty string.
        QCOMPARE(stored[0][1].has_value(), !site.isEmpty());

        QVERIFY(records.openQuery(kAllAccounts));
        // After reopening, the new record is the last row of the result.
        QVERIFY(records.moveTo(records.recordCount() - 1));
        QCOMPARE(bytes(read(records, 0.0)), number);
        QCOMPARE(bytes(read(records, 1.0)), site);
    }

    void passwordRowInserted() {
        // How a first run stores the master password: a new row with only 密码1 set.
        VaultConnection connection;
        QVERIFY(connect(connection));
        VaultRecordSet records;
        QVERIFY(records.bindConnection(&connection));
        QVERIFY(records.openQuery("select * from 密码"));
        QVERIFY(records.addNew());
        QVERIFY(records.writeField(std::string("密码1"), "主密码"));
        QVERIFY(records.update());
        // The dump shows a single row holding only the password.
        QCOMPARE(dump(querySql(path_, "select * from 密码")), QByteArray("主密码|\n"));
    }

    // The guarded table refuses NULL and texts longer than three characters. "toolong" is too
    // long, an empty text stores NULL, and an added row with nothing written has a NULL a, so
    // every row's update fails.
    void failedUpdateDiscardsPendingChange_data() {
        QTest::addColumn<bool>("add");
        QTest::addColumn<QByteArray>("value"); // a null array writes nothing
        QTest::newRow("edit too long") << false << QByteArray("toolong");
        QTest::newRow("edit to NULL") << false << QByteArray("");
        QTest::newRow("add with nothing set") << true << QByteArray();
        QTest::newRow("add too long") << true << QByteArray("toolong");
    }
    void failedUpdateDiscardsPendingChange() {
        QFETCH(bool, add);
        QFETCH(QByteArray, value);
        execSql(path_, "create table guarded (id INTEGER PRIMARY KEY,"
                       " a TEXT NOT NULL CHECK (length(a) <= 3));"
                       "insert into guarded (a) values ('abc');");
        const Rows before = querySql(path_, "select * from guarded");
        VaultConnection connection;
        QVERIFY(connect(connection));
        VaultRecordSet records;
        QVERIFY(records.bindConnection(&connection));
        QVERIFY(records.openQuery("select * from guarded"));
        if (add) {
            QVERIFY(records.addNew());
        }
        if (!value.isNull()) {
            QVERIFY(records.writeField(std::string("a"), value.toStdString()));
        }
        // After the failed update the file is unchanged and the set is back to its one original
        // row, with the added row gone and the edited field showing its old value.
        QVERIFY(!records.update());
        QCOMPARE(dump(querySql(path_, "select * from guarded")), dump(before));
        QCOMPARE(records.recordCount(), 1);
        QCOMPARE(bytes(read(records, std::string("a"))), QByteArray("abc"));
        // The change is gone, not waiting for the next update.
        QVERIFY(records.update());
        QCOMPARE(dump(querySql(path_, "select * from guarded")), dump(before));
    }

    void updateWithNothingPendingChangesNothing() {
        seed();
        const Rows before = accounts();
        const std::string fileBefore = fileBytes(path_);
        VaultConnection connection;
        QVERIFY(connect(connection));
        VaultRecordSet records;
        QVERIFY(records.bindConnection(&connection));
        QVERIFY(records.openQuery("select * from qvacct where 编号=1"));
        QVERIFY(records.update());
        QCOMPARE(dump(accounts()), dump(before));
        // Not one byte of the file changes, so an update with nothing pending writes nothing at
        // all.
        QVERIFY(fileBytes(path_) == fileBefore);
    }

    // Two connections read the same record. Once the first has saved it, the second's save no
    // longer finds the row as it read it and is refused. Both of the second's pending fields are
    // lost.
    void secondSaveOfTheSameRowFails() {
        seed();
        VaultConnection first;
        VaultConnection second;
        QVERIFY(connect(first));
        QVERIFY(connect(second));
        VaultRecordSet firstRecords;
        VaultRecordSet secondRecords;
        QVERIFY(firstRecords.bindConnection(&first));
        QVERIFY(secondRecords.bindConnection(&second));
        QVERIFY(firstRecords.openQuery("select * from qvacct where 编号=2"));
        QVERIFY(secondRecords.openQuery("select * from qvacct where 编号=2"));

        QVERIFY(firstRecords.writeField(1.0, "first"));
        QVERIFY(firstRecords.update());
        QVERIFY(secondRecords.writeField(1.0, "second"));
        QVERIFY(secondRecords.writeField(2.0, "second account"));
        // The refusal covers the whole row, so the second pending field, the account, is not saved
        // either.
        QVERIFY(!secondRecords.update());

        const Rows stored = querySql(path_, "select 网站名, 账号 from qvacct where 编号=2");
        QCOMPARE(dump(stored), QByteArray("first|acct2|\n"));
        // The losing set keeps what it read; its change is discarded, not retried.
        QCOMPARE(bytes(read(secondRecords, 1.0)), QByteArray("o'b site"));
        QCOMPARE(bytes(read(secondRecords, 2.0)), QByteArray("acct2"));
        QVERIFY(secondRecords.update());
        QCOMPARE(dump(querySql(path_, "select 网站名, 账号 from qvacct where 编号=2")),
                 dump(stored));
        // Only reopening brings in the winner's value.
        QVERIFY(secondRecords.openQuery("select * from qvacct where 编号=2"));
        QCOMPARE(bytes(read(secondRecords, 1.0)), QByteArray("first"));
    }

    // Any change made to row 2 after it was read refuses the save: a different column, a column
    // set to NULL, or the row's deletion. Changing another row, or rewriting row 2 with values it
    // already held, still lets the save through, so what counts is the content of the row.
    void changesElsewhereSinceRead_data() {
        QTest::addColumn<QByteArray>("elsewhere");
        QTest::addColumn<bool>("saved");
        QTest::newRow("same column changed")
            << QByteArray("update qvacct set 账号='other' where 编号=2") << false;
        QTest::newRow("another column changed")
            << QByteArray("update qvacct set 密保3='other' where 编号=2") << false;
        QTest::newRow("a column set to NULL")
            << QByteArray("update qvacct set 备注=NULL where 编号=2") << false;
        QTest::newRow("row deleted") << QByteArray("delete from qvacct where 编号=2") << false;
        QTest::newRow("another row changed")
            << QByteArray("update qvacct set 账号='other' where 编号=3") << true;
        QTest::newRow("rewritten with the same values")
            << QByteArray("update qvacct set 账号=账号 where 编号=2") << true;
    }
    void changesElsewhereSinceRead() {
        QFETCH(QByteArray, elsewhere);
        QFETCH(bool, saved);
        seed();
        VaultConnection connection;
        QVERIFY(connect(connection));
        VaultRecordSet records;
        QVERIFY(records.bindConnection(&connection));
        QVERIFY(records.openQuery("select * from qvacct where 编号=2"));
        QVERIFY(records.writeField(1.0, "mine"));
        execSql(path_, elsewhere.toStdString());
        // The expectation is taken after the outside change; on success row 2 (index 1, ordered by
        // number) also gets "mine" as its site name (column 1).
        Rows expected = accounts();
        if (saved) {
            expected[1][1] = "mine";
        }
        QCOMPARE(records.update(), saved);
        QCOMPARE(dump(accounts()), dump(expected));
    }

    void deleteRemovesTheRowAtOnce() {
        seed();
        VaultConnection connection;
        QVERIFY(connect(connection));
        VaultRecordSet records;
        VaultRecordSet other;
        QVERIFY(records.bindConnection(&connection));
        QVERIFY(other.bindConnection(&connection));
        QVERIFY(records.openQuery(kAllAccounts));
        QVERIFY(other.openQuery(kAllAccounts));
        // Deletes the second of three rows, number 2.
        QVERIFY(records.moveTo(1));
        QVERIFY(records.deleteCurrent());

        QCOMPARE(dump(querySql(path_, "select 编号 from qvacct order by 编号")),
                 QByteArray("1|\n3|\n"));
        // The deleted row stays current but can neither be read, written nor deleted again.
        std::string out = "stale";
        QVERIFY(!records.readField(0.0, out));
        QCOMPARE(bytes(out), QByteArray());
        QVERIFY(!records.writeField(1.0, "x"));
        QVERIFY(!records.deleteCurrent());
        // The count drops at once. moveNext goes on to the row after the deleted one, and the
        // positions close up, so 2 is now past the end.
        QCOMPARE(records.recordCount(), 2);
        QVERIFY(records.moveNext());
        QCOMPARE(bytes(read(records, 0.0)), QByteArray("3"));
        QVERIFY(records.moveTo(0));
        QCOMPARE(bytes(read(records, 0.0)), QByteArray("1"));
        QVERIFY(!records.moveTo(2));
        // Another set sees the change only once it is opened again.
        QCOMPARE(other.recordCount(), 3);
        QVERIFY(other.openQuery(kAllAccounts));
        QCOMPARE(other.recordCount(), 2);
    }

    // Beyond the states with no row to delete, an unsaved added row and a result with named
    // columns are refused. A row changed or removed by someone else after it was read is refused
    // as well. The elsewhere change is made after the set is placed.
    void deleteRefused_data() {
        QTest::addColumn<int>("where");
        QTest::addColumn<QByteArray>("statement");
        QTest::addColumn<QByteArray>("elsewhere");
        const QByteArray all(kAllAccounts);
        QTest::newRow("no current row") << int(AfterMoveToCount) << all << QByteArray();
        QTest::newRow("after the end") << int(PastEnd) << all << QByteArray();
        QTest::newRow("closed") << int(Closed) << all << QByteArray();
        QTest::newRow("failed open") << int(FailedOpen) << all << QByteArray();
        QTest::newRow("unsaved added row") << int(Adding) << all << QByteArray();
        QTest::newRow("result of a column list")
            << int(FirstRow) << QByteArray("select 网站名 from qvacct") << QByteArray();
        // A row is only deleted as it was read: never someone else's newer version of it.
        QTest::newRow("row changed elsewhere")
            << int(FirstRow) << all << QByteArray("update qvacct set 备注='new' where 编号=1");
        QTest::newRow("row deleted elsewhere")
            << int(FirstRow) << all << QByteArray("delete from qvacct where 编号=1");
    }
    void deleteRefused() {
        QFETCH(int, where);
        QFETCH(QByteArray, statement);
        QFETCH(QByteArray, elsewhere);
        seed();
        VaultConnection connection;
        QVERIFY(connect(connection));
        VaultRecordSet records;
        QVERIFY(records.bindConnection(&connection));
        place(records, Where(where), statement.toStdString());
        if (!elsewhere.isEmpty()) {
            execSql(path_, elsewhere.toStdString());
        }
        const Rows before = accounts();
        QVERIFY(!records.deleteCurrent());
        QCOMPARE(dump(accounts()), dump(before));
    }

    // moveNext from the last row returns true and leaves no current row; only a moveNext with no
    // current row returns false. moveTo with 0 works from anywhere, even from no current row.
    void moves_data() {
        QTest::addColumn<QString>("moves"); // N = moveNext, Tn = moveTo(n)
        QTest::addColumn<bool>("lastResult");
        QTest::addColumn<QByteArray>("number"); // empty: no current row
        QTest::newRow("open stands on the first row") << QString() << true << QByteArray("1");
        QTest::newRow("moveTo(0) from the end")
            << QStringLiteral("N N N T0") << true << QByteArray("1");
        QTest::newRow("moveTo(0) from no current row")
            << QStringLiteral("T3 T0") << true << QByteArray("1");
        QTest::newRow("moveTo(last)") << QStringLiteral("T2") << true << QByteArray("3");
        QTest::newRow("moveTo(recordCount)") << QStringLiteral("T3") << false << QByteArray();
        QTest::newRow("moveTo(-1)") << QStringLiteral("T-1") << false << QByteArray();
        QTest::newRow("moveNext off the last row")
            << QStringLiteral("T2 N") << true << QByteArray();
        QTest::newRow("moveNext at the end") << QStringLiteral("T2 N N") << false << QByteArray();
        QTest::newRow("moveNext twice") << QStringLiteral("N N") << true << QByteArray("3");
    }
    void moves() {
        QFETCH(QString, moves);
        QFETCH(bool, lastResult);
        QFETCH(QByteArray, number);
        seed();
        VaultConnection connection;
        QVERIFY(connect(connection));
        VaultRecordSet records;
        QVERIFY(records.bindConnection(&connection));
        QVERIFY(records.openQuery(kAllAccounts));
        bool result = true;
        // Tn is parsed with toInt after its first character, so "T-1" gives -1.
        for (const QString& move : moves.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            result = move == QStringLiteral("N") ? records.moveNext()
                                                 : records.moveTo(move.mid(1).toInt());
        }
        QCOMPARE(result, lastResult);
        std::string out = "stale";
        // With no current row the read fails and out is cleared; otherwise out holds the row's
        // number.
        QCOMPARE(records.readField(0.0, out), !number.isEmpty());
        QCOMPARE(bytes(out), number);
    }

    void recordCountFollowsTheOpenResult() {
        seed();
        VaultConnection connection;
        QVERIFY(connect(connection));
        VaultRecordSet records;
        // -1 means no open result, whether the set is unbound or bound but not opened.
        QCOMPARE(records.recordCount(), -1);
        QVERIFY(records.bindConnection(&connection));
        QCOMPARE(records.recordCount(), -1);
        QVERIFY(records.openQuery(kAllAccounts));
        QCOMPARE(records.recordCount(), 3);
        // A select * of qvacct gives ten fields, 编号 and the nine texts.
        QCOMPARE(records.fieldCount(), 10);

        // The result was fetched at open: rows added elsewhere appear only after reopening.
        execSql(path_, "insert into qvacct (网站名) values ('later')");
        QCOMPARE(records.recordCount(), 3);
        QVERIFY(records.openQuery(kAllAccounts));
        QCOMPARE(records.recordCount(), 4);

        // An empty result stands at its end.
        QVERIFY(records.openQuery("select * from 密码"));
        QCOMPARE(records.recordCount(), 0);
        QVERIFY(!records.moveNext());
        QVERIFY(!records.moveTo(0));

        // close, and an openQuery that is refused, both drop the previous result: the count
        // returns to -1 and the set is no longer open.
        records.close();
        QCOMPARE(records.recordCount(), -1);
        QVERIFY(records.openQuery(kAllAccounts));
        QVERIFY(!records.openQuery("select * from qvacct where 编号="));
        QCOMPARE(records.recordCount(), -1);
        QVERIFY(!records.isOpen());
    }

    // Without a connection, openQuery is refused with no report, and binding a null connection is
    // refused too.
    void openQueryBeforeBind() {
        VaultRecordSet records;
        QVERIFY(!records.openQuery(kAllAccounts));
        QVERIFY(reports_.empty());
        QCOMPARE(records.recordCount(), -1);
        QVERIFY(!records.bindConnection(nullptr));
        QVERIFY(!records.openQuery(kAllAccounts));
        QVERIFY(reports_.empty());
    }

    // Each statement the windows send must open, give its expected count and first value, and
    // accept an edit. check counts the rows that hold "edited" afterwards.
    void statementForms_data() {
        QTest::addColumn<QByteArray>("statement");
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("first"); // the first row's column 1 (密码: column 0)
        QTest::addColumn<QByteArray>("check"); // counts the rows holding the written text
        const QByteArray accountCheck("select count(*) from qvacct where 账号='edited'");
        QTest::newRow("master password")
            << QByteArray("select * from 密码") << 1 << QByteArray("master")
            << QByteArray("select count(*) from 密码 where 密码1='edited'");
        QTest::newRow("all accounts")
            << QByteArray("select * from qvacct") << 3 << QByteArray("site1") << accountCheck;
        QTest::newRow("search") << QByteArray("select * from qvacct where 网站名 like '%ite%'  ")
                                << 2 << QByteArray("site1") << accountCheck;
        QTest::newRow("search with a quote")
            << QByteArray("select * from qvacct where 网站名 like '%o''b%'  ") << 1
            << QByteArray("o'b site") << accountCheck;
        QTest::newRow("search in Chinese")
            << QByteArray("select * from qvacct where 网站名 like '%站%'  ") << 1
            << QByteArray("网站三") << accountCheck;
        QTest::newRow("search without a match")
            << QByteArray("select * from qvacct where 网站名 like '%无%'  ") << 0 << QByteArray()
            << accountCheck;
        QTest::newRow("by number") << QByteArray("select * from qvacct where 编号=2") << 1
                                   << QByteArray("o'b site") << accountCheck;
    }
    void statementForms() {
        QFETCH(QByteArray, statement);
        QFETCH(int, count);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, check);
        seed();
        execSql(path_, "insert into 密码 values ('master')");
        // Only the master password statement names 密码. Its single column 0 is both read and
        // written; for accounts column 1 is read and column 2 (账号) is written.
        const bool passwords = statement.contains("密码");
        const double column = passwords ? 0.0 : 1.0;
        const double written = passwords ? 0.0 : 2.0;
        VaultConnection connection;
        QVERIFY(connect(connection));
        VaultRecordSet records;
        QVERIFY(records.bindConnection(&connection));
        QVERIFY(records.openQuery(statement.toStdString()));
        QVERIFY(reports_.empty());
        QCOMPARE(records.recordCount(), count);
        QCOMPARE(records.fieldCount(), passwords ? 1 : 10);
        std::string out = "stale";
        QCOMPARE(records.readField(column, out), count > 0);
        QCOMPARE(bytes(out), first);

        // Every form the windows send must be writable: edit its row, or add one.
        if (count == 0) {
            QVERIFY(records.addNew());
        }
        QVERIFY(records.writeField(written, "edited"));
        QVERIFY(records.update());
        // Exactly one row holds the written text, whether an existing row was edited or a new one
        // added.
        QCOMPARE(dump(querySql(path_, check.toStdString())), QByteArray("1|\n"));
    }

    // Each statement must fail at open with exactly one report. For "then a second statement", the
    // delete must never run, which the unchanged accounts confirm.
    void badStatements_data() {
        QTest::addColumn<QByteArray>("statement");
        QTest::newRow("number missing") << QByteArray("select * from qvacct where 编号=");
        QTest::newRow("number not digits") << QByteArray("select * from qvacct where 编号=abc");
        QTest::newRow("number then garbage") << QByteArray("select * from qvacct where 编号=1 2");
        QTest::newRow("number then a second statement")
            << QByteArray("select * from qvacct where 编号=1; delete from qvacct");
        QTest::newRow("unknown table") << QByteArray("select * from 无此表");
        QTest::newRow("not a query") << QByteArray("delete from qvacct");
        QTest::newRow("empty") << QByteArray();
    }
    void badStatements() {
        QFETCH(QByteArray, statement);
        seed();
        const Rows before = accounts();
        VaultConnection connection;
        QVERIFY(connect(connection));
        VaultRecordSet records;
        QVERIFY(records.bindConnection(&connection));
        // A result is opened first so the failing open has something to close.
        QVERIFY(records.openQuery(kAllAccounts));
        // The report may run a nested event loop: the set must already be closed by then.
        bool openWhileReported = true;
        // This reporter replaces the one set in init and captures the local set by reference;
        // cleanup resets it before the set's scope could matter to a later report.
        setErrorReporter([&](const std::string& message) {
            reports_.push_back(message);
            openWhileReported = records.isOpen();
        });
        QVERIFY(!records.openQuery(statement.toStdString()));
        QCOMPARE(reports_.size(), size_t(1));
        QVERIFY(!reports_.front().empty());
        QVERIFY(!openWhileReported);
        QCOMPARE(records.recordCount(), -1);
        // With the result gone, writes by position and by name are refused and update has nothing
        // to save.
        QVERIFY(!records.writeField(1.0, "x"));
        QVERIFY(!records.writeField(std::string("网站名"), "x"));
        QVERIFY(!records.update());
        QCOMPARE(dump(accounts()), dump(before));
    }

    // The store binds a statement's string literals as parameters (a search can then be as long
    // as any text): what every statement gives, names of its columns included, or the error it
    // fails with, is what the engine gives for the statement as written.
    void literalsKeepTheirMeaning_data() {
        QTest::addColumn<QByteArray>("statement");
        QTest::newRow("doubled quote")
            << QByteArray("select * from qvacct where 网站名 like '%o''b%'  ");
        QTest::newRow("literals as columns")
            << QByteArray("select 'it''s', '', 网站名 || ' - ' || 账号 from qvacct order by 编号");
        QTest::newRow("quotes in comments") << QByteArray(
            "select 网站名 /* it's */ from qvacct -- isn't it\n where 账号 = 'acct1'");
        QTest::newRow("comment markers in literals")
            << QByteArray("select 4/2, '/*' || 网站名 || '*/', '--' from qvacct");
        QTest::newRow("quotes in names")
            << QByteArray("select 网站名 as \"it's\", 账号 as [a'b], 备注 as `c'd` from qvacct"
                          " where 网站名 = 'site1'");
        QTest::newRow("blob literals")
            << QByteArray("select x'41' || 'b', X'' = '', 'x' || x'27', max'y' from qvacct");
        QTest::newRow("literal naming a table")
            << QByteArray("select * from 'qvacct' where 网站名 = 'site1'");
        QTest::newRow("literal naming a column")
            << QByteArray("select 网站名 'site', 账号 as 'account' from qvacct");
        QTest::newRow("literal in a pragma") << QByteArray("pragma table_info('qvacct')");
        QTest::newRow("parameter of its own")
            << QByteArray("select 网站名, ? from qvacct where 网站名 like '%1'");
        QTest::newRow("named parameter of its own") << QByteArray("select :a, 'b', ?1");
        QTest::newRow("escape clause")
            << QByteArray("select 网站名 like 'SITE!_' escape '!', 网站名 like '%!%' escape '!'"
                          " from qvacct");
        QTest::newRow("digit after a literal") << QByteArray("select '1'2 from qvacct");
        QTest::newRow("unclosed literal")
            << QByteArray("select * from qvacct where 网站名 = 'site1");
        QTest::newRow("unclosed name")
            << QByteArray("select \"网站名 from qvacct where 网站名 = 'site1'");
        // sizeof minus one drops the final terminator but keeps the NUL inside, which constructing
        // from the pointer alone would stop at.
        static constexpr char kNulInside[] = "select * from qvacct where 网站名 = 'si\0te1'";
        QTest::newRow("NUL inside a literal") << QByteArray(kNulInside, sizeof kNulInside - 1);
        QByteArray many = "select * from qvacct where 网站名 in (";
        // 1200 numbered literals plus 'site1' give the statement 1201 literals.
        for (int i = 0; i < 1200; ++i) {
            many += "'" + QByteArray::number(i) + "', ";
        }
        QTest::newRow("more literals than parameters") << many + "'site1')";
    }
    void literalsKeepTheirMeaning() {
        QFETCH(QByteArray, statement);
        seed();
        VaultConnection connection;
        QVERIFY(connect(connection));
        // Run on the vault's own handle, so the engine sees the same data, but the text goes
        // through unchanged.
        const EngineOutcome engine = runOnEngine(connection.handle(), statement);
        VaultRecordSet records;
        QVERIFY(records.bindConnection(&connection));
        QCOMPARE(runOnRecordSet(records, reports_, statement, engine.names), engine.dump);
        // The store reports exactly when the engine fails, and once.
        QCOMPARE(reports_.size(), size_t(engine.dump.startsWith("error: ") ? 1 : 0));
    }

    // LIKE as the engine means it, with no limit on the pattern's length: % any run of
    // characters, _ exactly one, A to Z either case, every other character exactly.
    void likeMeaning_data() {
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<QByteArray>("text");
        // An invalid QVariant selects the two-argument form. A null QByteArray binds nothing, so
        // the third parameter is NULL.
        QTest::addColumn<QVariant>("escape");     // none when invalid, NULL when a null QByteArray
        QTest::addColumn<QByteArray>("expected"); // 1, 0, NULL or the error
        // Whether the engine's own LIKE gives the same for a short pattern.
        QTest::addColumn<bool>("asEngine");
        const QVariant none;
        const QByteArray megabyte(1 << 20, 'x');
        QTest::newRow("contains") << QByteArray("%b%") << QByteArray("abc") << none
                                  << QByteArray("1") << true;
        QTest::newRow("anchored at the end")
            << QByteArray("a%b") << QByteArray("abc") << none << QByteArray("0") << true;
        // Needs a retry: the first try of "aab" starts at the first a and fails at the third
        // character.
        QTest::newRow("retry after a partial match")
            << QByteArray("%aab%") << QByteArray("aaab") << none << QByteArray("1") << true;
        QTest::newRow("several %")
            << QByteArray("a%b%c") << QByteArray("axxbyyc") << none << QByteArray("1") << true;
        QTest::newRow("several % out of order")
            << QByteArray("a%b%c") << QByteArray("axxcyyb") << none << QByteArray("0") << true;
        QTest::newRow("_ takes one character")
            << QByteArray("a_c") << QByteArray("a中c") << none << QByteArray("1") << true;
        QTest::newRow("_ takes no less")
            << QByteArray("a_c") << QByteArray("ac") << none << QByteArray("0") << true;
        // % may match nothing, but _ still needs a character, and the text is empty.
        QTest::newRow("% then _") << QByteArray("%_") << QByteArray("") << none << QByteArray("0")
                                  << true;
        QTest::newRow("ASCII letters either case")
            << QByteArray("STORE") << QByteArray("store") << none << QByteArray("1") << true;
        QTest::newRow("other letters exactly")
            << QByteArray("Ä") << QByteArray("ä") << none << QByteArray("0") << true;
        QTest::newRow("Chinese") << QByteArray("%站%") << QByteArray("网站三") << none
                                 << QByteArray("1") << true;
        QTest::newRow("noncharacter reads as U+FFFD")
            << QByteArray("%\xEF\xBF\xBD") << QByteArray("a\xEF\xBF\xBE") << none << QByteArray("1")
            << true;
        // The engine looks for U+0080 after a % byte by byte, so it also finds the last byte of
        // 😀: a text must contain the character itself.
        QTest::newRow("U+0080 is a character of its own")
            << QByteArray("%\xC2\x80") << QByteArray("😀") << none << QByteArray("0") << false;
        QTest::newRow("NULL text")
            << QByteArray("%") << QByteArray() << none << QByteArray("NULL") << true;
        QTest::newRow("NULL pattern")
            << QByteArray() << QByteArray("a") << none << QByteArray("NULL") << true;
        QTest::newRow("escaped %") << QByteArray("a!%") << QByteArray("a%")
                                   << QVariant(QByteArray("!")) << QByteArray("1") << true;
        QTest::newRow("escaped % is no wildcard")
            << QByteArray("a!%") << QByteArray("ab") << QVariant(QByteArray("!")) << QByteArray("0")
            << true;
        QTest::newRow("escaped _ after %") << QByteArray("%!_") << QByteArray("a_")
                                           << QVariant(QByteArray("!")) << QByteArray("1") << true;
        // An escape with nothing after it makes the pattern match nothing, even the identical
        // text.
        QTest::newRow("escape at the end") << QByteArray("a!") << QByteArray("a!")
                                           << QVariant(QByteArray("!")) << QByteArray("0") << true;
        QTest::newRow("escape of one Chinese character")
            << QByteArray("网%") << QByteArray("%") << QVariant(QByteArray("网")) << QByteArray("1")
            << true;
        QTest::newRow("NULL escape") << QByteArray("a") << QByteArray("a") << QVariant(QByteArray())
                                     << QByteArray("NULL") << true;
        QTest::newRow("escape of two characters")
            << QByteArray("a") << QByteArray("a") << QVariant(QByteArray("!!"))
            << QByteArray("error: ESCAPE expression must be a single character") << true;
        QTest::newRow("empty escape")
            << QByteArray("a") << QByteArray("a") << QVariant(QByteArray(""))
            << QByteArray("error: ESCAPE expression must be a single character") << true;
        // The pattern needs a run of 1 MiB of x; the text has exactly that run before "needle", so
        // it matches.
        QTest::newRow("1 MB pattern found")
            << "%" + megabyte + "%" << megabyte + "needle" << none << QByteArray("1") << false;
        QTest::newRow("1 MB pattern, short text")
            << "%" + megabyte + "%" << QByteArray("xxxx") << none << QByteArray("0") << false;
        // One level of recursion per % would overflow the stack.
        QTest::newRow("300,000 %") << QByteArray("%x").repeated(300000) << QByteArray("xxxx")
                                   << none << QByteArray("0") << false;
    }
    void likeMeaning() {
        QFETCH(QByteArray, pattern);
        QFETCH(QByteArray, text);
        QFETCH(QVariant, escape);
        QFETCH(QByteArray, expected);
        QFETCH(bool, asEngine);
        // Prepares like with two or three parameters and binds the pattern, text and escape by
        // parameter number, leaving a null value unbound so that it reads as NULL. Returns 1 or 0
        // as text, "NULL", or the engine's message when the step fails.
        const auto like = [&](sqlite3* db) {
            sqlite3_stmt* raw = nullptr;
            const char* sql = escape.isValid() ? "select like(?1, ?2, ?3)" : "select like(?1, ?2)";
            sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
            const StatementPtr statement(raw);
            const QByteArray values[] = {pattern, text, escape.toByteArray()};
            for (int i = 0; i < sqlite3_bind_parameter_count(raw); ++i) {
                const QByteArray& value = values[i];
                if (!value.isNull()) {
                    // SQLITE_TRANSIENT makes the engine copy the bytes, since values is local to
                    // this call.
                    sqlite3_bind_text(raw, i + 1, value.constData(), int(value.size()),
                                      SQLITE_TRANSIENT);
                }
            }
            if (sqlite3_step(raw) != SQLITE_ROW) {
                return "error: " + QByteArray(sqlite3_errmsg(db));
            }
            return sqlite3_column_type(raw, 0) == SQLITE_NULL
                       ? QByteArray("NULL")
                       : QByteArray::number(sqlite3_column_int(raw, 0));
        };
        VaultConnection connection;
        QVERIFY(connect(connection));
        QCOMPARE(like(connection.handle()), expected);
        if (asEngine) {
            sqlite3* raw = nullptr;
            // A plain in-memory database opened without the store, whose like is the engine's own.
            QCOMPARE(sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
            const SqlitePtr engine(raw);
            QCOMPARE(like(engine.get()), expected);
        }
    }

    void textsRoundTrip_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("Chinese") << QByteArray("中文密码与备注，含标点。");
        QTest::newRow("emoji") << QByteArray("🔐😀👍🏽");
        QTest::newRow("quotes") << QByteArray("it's \"quoted\" '' \\ %_");
        QTest::newRow("line breaks") << QByteArray("a\r\nb\nc\rd\t");
        QTest::newRow("blanks kept") << QByteArray("  x  ");
        QTest::newRow("embedded NUL") << QByteArray("a\0b", 3);
        QByteArray note;
        // Repeats the piece until the note is at least 1 MiB, with quotes, line breaks and
        // four-byte characters throughout.
        while (note.size() < 1024 * 1024) {
            note += "备注😀'\"\r\n";
        }
        QTest::newRow("1 MB note") << note;
    }
    // The text is written to the site name and the note of record 1 through a record set. It is
    // then read back raw through querySql, and again through a fresh connection, by position and
    // by name, and each time must equal the input byte for byte.
    void textsRoundTrip() {
        QFETCH(QByteArray, text);
        seed();
        {
            VaultConnection connection;
            QVERIFY(connect(connection));
            VaultRecordSet records;
            QVERIFY(records.bindConnection(&connection));
            QVERIFY(records.openQuery("select * from qvacct where 编号=1"));
            QVERIFY(records.writeField(1.0, text.toStdString()));
            QVERIFY(records.writeField(3.0, text.toStdString()));
            QVERIFY(records.update());
        }
        const Rows stored = querySql(path_, "select 网站名, 备注 from qvacct where 编号=1");
        QVERIFY(stored[0][0] && bytes(*stored[0][0]) == text);
        QVERIFY(stored[0][1] && bytes(*stored[0][1]) == text);

        VaultConnection connection;
        QVERIFY(connect(connection));
        VaultRecordSet records;
        QVERIFY(records.bindConnection(&connection));
        QVERIFY(records.openQuery("select * from qvacct where 编号=1"));
        QVERIFY(bytes(read(records, 1.0)) == text);
        QVERIFY(bytes(read(records, std::string("备注"))) == text);
    }

    void fileHoldsNoPlainText() {
        {
            VaultConnection connection;
            QVERIFY(connect(connection));
            VaultRecordSet records;
            QVERIFY(records.bindConnection(&connection));
            QVERIFY(records.openQuery("select * from 密码"));
            QVERIFY(records.addNew());
            QVERIFY(records.writeField(0.0, "MASTER-SECRET-5531"));
            QVERIFY(records.update());
            QVERIFY(records.openQuery(kAllAccounts));
            QVERIFY(records.addNew());
            QVERIFY(records.writeField(1.0, "PLAINTEXT-MARKER-7421"));
            QVERIFY(records.writeField(3.0, "机密备注内容"));
            QVERIFY(records.update());
        }
        const QByteArray file = QByteArray::fromStdString(fileBytes(path_));
        // The file is at least 4096 bytes, so the checks below have something to search.
        QVERIFY(file.size() >= 4096);
        // Neither the plain database header, the written texts, nor even the table name appears,
        // so the schema pages are also encrypted.
        QVERIFY(!file.contains("SQLite format 3"));
        QVERIFY(!file.contains("MASTER-SECRET-5531"));
        QVERIFY(!file.contains("PLAINTEXT-MARKER-7421"));
        QVERIFY(!file.contains("机密备注内容"));
        QVERIFY(!file.contains("qvacct"));
    }

    void debianShellOpensVault_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("opens");
        // The key and settings the store's files are meant to be read with by the stock sqlcipher
        // shell.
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
        seed();
        QProcess process;
        process.start(shell, {QString::fromStdString(path_)});
        QVERIFY(process.waitForStarted());
        process.write(
            (lines.join(QLatin1Char('\n')) + QStringLiteral("\nselect count(*) from qvacct;\n"))
                .toUtf8());
        process.closeWriteChannel();
        // Waits up to 60 seconds, since each open repeats the slow key derivation.
        QVERIFY(process.waitForFinished(60000));
        const QByteArray out = process.readAllStandardOutput().trimmed();
        const QByteArray err = process.readAllStandardError();
        if (opens) {
            QCOMPARE(out, QByteArray("3"));
            QVERIFY2(err.isEmpty(), err.constData());
        } else {
            QCOMPARE(out, QByteArray());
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
        const std::string path = inDir("made-elsewhere.mdb");
        // Every run passes the key and the same settings lines before its SQL, so each opens the
        // file as it was created. The output is trimmed, and a failed run shows up only as wrong
        // output at the comparisons.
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
        runShell(QStringLiteral(
            "CREATE TABLE 密码 (密码1 TEXT);"
            "CREATE TABLE qvacct (编号 INTEGER PRIMARY KEY AUTOINCREMENT, 网站名 TEXT, 账号 TEXT,"
            " 备注 TEXT, 网址 TEXT, 密码 TEXT, 邮箱账号 TEXT, 密保1 TEXT, 密保2 TEXT, 密保3 TEXT);"
            "INSERT INTO qvacct (网站名) VALUES ('made elsewhere');\n"));
        QCOMPARE(runShell(QStringLiteral("select 网站名 from qvacct;\n")),
                 QByteArray("made elsewhere"));
        // The file's first 16 bytes, taken before the store touches it; finding them unchanged
        // after the store's writes shows the store did not re-create the file under other
        // settings.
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
        // Closed first, so the store's changes are in the file before the shell reads it.
        connection.disconnect();

        QCOMPARE(fileBytes(path).substr(0, 16), header);
        QCOMPARE(runShell(QStringLiteral("select 网站名 from qvacct order by 编号;\n")),
                 QByteArray("changed here\nadded here"));
        QCOMPARE(runShell(QStringLiteral("PRAGMA integrity_check;\n")), QByteArray("ok"));
    }

    void createVaultMakesEmptyTables() {
        const std::string path = inDir("new.mdb");
        // Prefilled so that the check below proves createVault clears the error text on success.
        std::string error = "stale";
        QVERIFY(createVault(path, kDatabasePassword, error));
        QVERIFY(error.empty());
        QCOMPARE(dump(querySql(path, "select name from sqlite_master where type='table' and "
                                     "name not like 'sqlite%' order by name")),
                 QByteArray("qvacct|\n密码|\n"));
        // table_info lists cid, name, type, notnull, default and pk: ten columns, only 编号 an
        // INTEGER primary key, and no NOT NULL or defaults anywhere.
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
        // No journal file is left beside the new vault.
        QVERIFY(!QFile::exists(QString::fromStdString(path + "-journal")));
    }

    void createVaultRefuses_data() {
        QTest::addColumn<QString>("kind");
        for (const char* kind :
             {"existing file", "existing vault", "missing directory", "empty password"}) {
            QTest::newRow(kind) << QString::fromUtf8(kind);
        }
    }
    // createVault must fail with a one-line error message and leave the file system as it found
    // it: no new file, and an existing file or vault byte for byte unchanged.
    void createVaultRefuses() {
        QFETCH(QString, kind);
        std::string path = inDir("new.mdb");
        std::string password = kDatabasePassword;
        if (kind == QStringLiteral("existing file")) {
            QFile file(QString::fromStdString(path));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep me");
        } else if (kind == QStringLiteral("existing vault")) {
            seed();
            path = path_;
        } else if (kind == QStringLiteral("missing directory")) {
            path = inDir("none/new.mdb");
        } else if (kind == QStringLiteral("empty password")) {
            password.clear();
        }
        const bool existed = QFile::exists(QString::fromStdString(path));
        const std::string before = existed ? fileBytes(path) : std::string();

        std::string error;
        QVERIFY(!createVault(path, password, error));
        QVERIFY(!error.empty());
        QVERIFY(error.find('\n') == std::string::npos);
        QCOMPARE(QFile::exists(QString::fromStdString(path)), existed);
        if (existed) {
            QVERIFY(fileBytes(path) == before);
        }
    }

    void vaultTool_data() {
        // NEW becomes a fresh path, OTHER another one that must never be created, and EXISTING the
        // seeded vault; any other argument with a '/' is taken relative to the temporary
        // directory.
        QTest::addColumn<QStringList>("arguments"); // NEW, OTHER, EXISTING stand for paths
        // 0 for success and help, 1 when init cannot create the file, 2 for a missing or unknown
        // command or wrong arguments.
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
        // QV_QVAULT_PATH is a macro naming where the tool should be; the test is skipped when
        // nothing is there.
        const QString tool = QStringLiteral(QV_QVAULT_PATH);
        if (!QFile::exists(tool)) {
            QSKIP("the qvault tool is not built next to this test");
        }
        seed();
        const std::string before = fileBytes(path_);
        const QString fresh = QString::fromStdString(inDir("fresh.mdb"));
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
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();
        // A failure writes exactly one line to standard error and nothing to standard output; a
        // success writes nothing to standard error.
        if (exitCode != 0) {
            QCOMPARE(err.count('\n'), 1);
            QVERIFY(out.isEmpty());
        } else {
            QVERIFY(err.isEmpty());
        }
        // No command, failing or not, changes the seeded vault or creates the second path.
        QVERIFY(fileBytes(path_) == before);
        QVERIFY(!QFile::exists(QString::fromStdString(inDir("other.mdb"))));

        // Only "init NEW" with exit code 0 leaves the fresh file, and it then holds an empty
        // account table.
        const bool created = arguments.size() == 2 && arguments[1] == fresh && exitCode == 0;
        QCOMPARE(QFile::exists(fresh), created);
        if (created) {
            QCOMPARE(dump(querySql(fresh.toStdString(), "select count(*) from qvacct")),
                     QByteArray("0|\n"));
        }
        if (arguments == QStringList{QStringLiteral("--help")}) {
            QVERIFY(out.contains("init PATH"));
        }
    }
};

// Supplies main with a QCoreApplication and no GUI, running every private slot with init and
// cleanup around each.
QTEST_GUILESS_MAIN(StoreTest)

#include "test_store.moc"
