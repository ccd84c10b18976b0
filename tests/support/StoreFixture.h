// Shared by the store's tests: a fresh vault per test, three seeded accounts, and small helpers
// that read record sets and compare them with what the engine itself returns.
#pragma once

#include "store/Keys.h"
#include "store/Schema.h"
#include "store/VaultRecordSet.h"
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

namespace qv::test {

using namespace qv::store;

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// Three accounts numbered 1 to 3, every field set; the second site name holds a quote.
inline const std::string kSeedAccounts =
    std::string("INSERT INTO ") + kAccountTable + " (" + accountTextColumns() +
    ") VALUES"
    " ('site1', 'acct1', 'note1', 'url1', 'pw1', 'mail1', 'ans1-1', 'ans2-1', 'ans3-1'),"
    " ('o''b site', 'acct2', 'note2', 'url2', 'pw2', 'mail2', 'ans1-2', 'ans2-2', 'ans3-2'),"
    " ('网站三', 'acct3', 'note3', 'url3', 'pw3', 'mail3', 'ans1-3', 'ans2-3', 'ans3-3');";

constexpr const char* kAllAccounts = "select * from qvacct";

inline QByteArray bytes(const std::string& text) {
    return QByteArray::fromStdString(text);
}

inline QByteArray dump(const Rows& rows) {
    return QByteArray::fromStdString(qv::test::dumpRows(rows));
}

inline std::string read(const VaultRecordSet& records, const Column& column) {
    std::string out = "stale";
    records.readField(column, out);
    return out;
}

// Where a record set stands before the operation under test.
enum Where {
    FirstRow,
    PastEnd,
    AfterMoveToCount,
    BeforeFirst,
    Closed,
    NeverOpened,
    FailedOpen,
    DeletedRow,
    Adding,
};

inline void place(VaultRecordSet& records, Where where, const std::string& statement) {
    if (where == NeverOpened) {
        return;
    }
    if (where == FailedOpen) {
        QVERIFY(!records.openQuery("select * from qvacct where 编号="));
        return;
    }
    QVERIFY(records.openQuery(statement));
    switch (where) {
    case PastEnd:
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

inline Column makeColumn(const QString& name, double position) {
    return name.isEmpty() ? Column(position) : Column(name.toStdString());
}

// What the engine itself makes of a query: its column names, then its rows, every value as
// text (NULL as ""), or its error text.
struct EngineOutcome {
    QList<QByteArray> names;
    QByteArray dump;
};

inline EngineOutcome runOnEngine(sqlite3* db, const QByteArray& sql) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &raw, nullptr);
    const StatementPtr statement(raw);
    if (rc != SQLITE_OK) {
        return {{}, "error: " + QByteArray(sqlite3_errmsg(db))};
    }
    EngineOutcome outcome;
    for (int i = 0; i < sqlite3_column_count(raw); ++i) {
        outcome.names.append(sqlite3_column_name(raw, i));
        outcome.dump += outcome.names.back() + '|';
    }
    int step = SQLITE_OK;
    while ((step = sqlite3_step(raw)) == SQLITE_ROW) {
        outcome.dump += '\n';
        for (int i = 0; i < sqlite3_column_count(raw); ++i) {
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
inline QByteArray runOnRecordSet(VaultRecordSet& records, const std::vector<std::string>& reports,
                                 const QByteArray& sql, const QList<QByteArray>& names) {
    if (!records.openQuery(sql.toStdString())) {
        return "error: " + QByteArray::fromStdString(reports.empty() ? "" : reports.back());
    }
    QByteArray dump;
    for (int i = 0; i < records.fieldCount(); ++i) {
        std::string byName;
        std::string byPosition;
        const bool named = i < names.size() && records.moveTo(0) &&
                           records.readField(names[i].toStdString(), byName) &&
                           records.readField(i, byPosition) && byName == byPosition;
        dump += (named || records.recordCount() == 0) && i < names.size() ? names[i] : "<lost>";
        dump += '|';
    }
    for (int row = 0; records.moveTo(row); ++row) {
        dump += '\n';
        for (int i = 0; i < records.fieldCount(); ++i) {
            dump += QByteArray::fromStdString(read(records, i)) + '|';
        }
    }
    return dump;
}

// A connection to the test's vault and a record set bound to it, the record set going first.
struct OpenRecords {
    VaultConnection connection;
    VaultRecordSet records;
};

// Per test: a temporary directory with a fresh vault, and the store's error reports collected.
class StoreFixture {
protected:
    std::unique_ptr<QTemporaryDir> dir_;
    std::string path_;
    std::vector<std::string> reports_;

    std::string inDir(const std::string& name) const {
        return dir_->path().toStdString() + "/" + name;
    }
    void seed() const { execSql(path_, kSeedAccounts); }
    Rows accounts() const { return querySql(path_, "select * from qvacct order by 编号"); }
    bool connectVault(VaultConnection& connection) const {
        return connection.connect(path_, kDatabasePassword);
    }

    // Connects to the vault, binds the record set and, given a statement, opens it.
    bool openRecords(OpenRecords& open, const std::string& statement = {}) const {
        return connectVault(open.connection) && open.records.bindConnection(&open.connection) &&
               (statement.empty() || open.records.openQuery(statement));
    }

    // The three seeded accounts in a record set opened by statement and placed at where (see
    // place). False when it cannot connect or placing it failed the test.
    bool openSeededAt(OpenRecords& open, Where where, const std::string& statement) const {
        seed();
        if (!openRecords(open)) {
            return false;
        }
        place(open.records, where, statement);
        return !QTest::currentTestFailed();
    }
    // The same at the place the current data row gives in its columns "where" and "statement".
    bool openSeededAtRow(OpenRecords& open) const {
        QFETCH(int, where);
        QFETCH(QByteArray, statement);
        return openSeededAt(open, Where(where), statement.toStdString());
    }

    void setUpVault() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        path_ = makeVault(dir_->path().toStdString());
        reports_.clear();
        setOpenFailureReporter(
            [this](const OpenFailure& failure) { reports_.push_back(failure.message); });
    }
    void tearDownVault() {
        setOpenFailureReporter(nullptr);
        dir_.reset();
    }
};

} // namespace qv::test
