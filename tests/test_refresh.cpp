// Reopening a record set on the same whole table brings the rows it holds up to date with this
// connection's own writes instead of reading the table again. Whatever happens in between (its
// own saves, adds and deletes, a search, writes to the other table, a write by another
// connection or one the store did not make), the result must be exactly what a fresh query gives.
#include "store/Keys.h"
#include "store/Statements.h"
#include "store/VaultRecordSet.h"
#include "tests/support/VaultFixture.h"

#include <sqlite3.h>

#include <QTemporaryDir>
#include <QTest>

#include <random>
#include <string>

using namespace qv;

namespace {

constexpr const char* kAll = "select * from qvacct";

// Every row of the open result, every column read as the windows read it.
std::string dump(store::VaultRecordSet& set) {
    std::string out;
    const int count = set.recordCount();
    set.moveTo(0);
    for (int row = 0; row < count; ++row) {
        for (int column = 0; column < set.fieldCount(); ++column) {
            std::string value;
            set.readField(column, value);
            out += value + '|';
        }
        out += '\n';
        set.moveNext();
    }
    return std::to_string(count) + " rows\n" + out;
}

// What a fresh query gives, on a connection of its own.
std::string freshDump(const std::string& vault) {
    store::VaultConnection connection;
    store::VaultRecordSet fresh;
    if (!connection.connect(vault, store::kDatabasePassword) ||
        !fresh.bindConnection(&connection) || !fresh.openQuery(kAll)) {
        return "cannot read the vault";
    }
    return dump(fresh);
}

// A vault with the given rows and one connection with the account manager's two record sets: the
// list, open on the whole table, and the one that saves.
struct ManagerRecordSets {
    QTemporaryDir dir;
    std::string vault;
    store::VaultConnection connection;
    store::VaultRecordSet list;
    store::VaultRecordSet edit;

    explicit ManagerRecordSets(const std::string& rows)
        : vault(test::makeVault(dir.path().toStdString())) {
        test::execSql(vault, "insert into qvacct (网站名, 账号) values " + rows + ";");
        connection.connect(vault, store::kDatabasePassword);
        list.bindConnection(&connection);
        edit.bindConnection(&connection);
        list.openQuery(kAll);
    }
};

} // namespace

class RefreshTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        store::setOpenFailureReporter([](const store::OpenFailure& failure) {
            QFAIL(("unexpected error box: " + failure.message).c_str());
        });
    }

    void ownChangesAreNotReadAgain() {
        ManagerRecordSets m("('a', NULL), ('b', NULL), ('c', NULL)");
        const std::string& vault = m.vault;
        store::VaultRecordSet& list = m.list;
        store::VaultRecordSet& edit = m.edit;
        QCOMPARE(list.recordCount(), 3);
        const std::shared_ptr<const void> read = list.storage();

        // A save through another record set, an add and a delete through this one: the rows
        // are kept and brought up to date.
        QVERIFY(edit.openQuery("select * from qvacct where 编号=2"));
        QVERIFY(edit.writeField(3.0, "note"));
        QVERIFY(edit.update());
        QVERIFY(list.addNew());
        QVERIFY(list.writeField(1.0, "d"));
        QVERIFY(list.update());
        QVERIFY(list.moveTo(0));
        QVERIFY(list.deleteCurrent());
        QVERIFY(list.openQuery(kAll));
        QCOMPARE(list.storage(), read);
        QCOMPARE(dump(list), freshDump(vault));

        // Another connection's write is a reason to read the table again.
        test::execSql(vault, "update qvacct set 账号 = 'x' where 编号 = 3;");
        QVERIFY(list.openQuery(kAll));
        QVERIFY(list.storage() != read);
        QCOMPARE(dump(list), freshDump(vault));
    }

    void randomChangesMatchAFreshQuery_data() {
        QTest::addColumn<unsigned>("seed");
        for (unsigned seed = 1; seed <= 6; ++seed) {
            QTest::addRow("seed %u", seed) << seed;
        }
    }

    void randomChangesMatchAFreshQuery() {
        QFETCH(unsigned, seed);
        ManagerRecordSets m(
            "('site 1', 'a'), ('site 2', 'b'), ('x', 'c'), ('site 4', NULL), ('y', 'e')");
        // References, not a structured binding: lambdas below capture them.
        const std::string& vault = m.vault;
        store::VaultConnection& connection = m.connection;
        store::VaultRecordSet& list = m.list;
        store::VaultRecordSet& edit = m.edit;
        QCOMPARE(list.recordCount(), 5);

        std::mt19937 random(seed);
        const auto pick = [&](int n) { return static_cast<int>(random() % unsigned(n)); };
        const auto text = [&] {
            static const char* const kTexts[] = {"", "site", "x", "中文", "a'b", "site 9"};
            return std::string(kTexts[pick(6)]);
        };
        const auto someNumber = [&] {
            const auto numbers = test::querySql(vault, "select 编号 from qvacct");
            return numbers.empty() ? std::string("1")
                                   : numbers[size_t(pick(int(numbers.size())))][0].value();
        };
        int reused = 0;
        for (int step = 0; step < 300; ++step) {
            switch (pick(10)) {
            case 0: // a save, as the save button makes it
                if (edit.openQuery("select * from qvacct where 编号=" + someNumber())) {
                    edit.writeField(1 + pick(9), text());
                    edit.update();
                }
                break;
            case 1: // an add through the list
                list.addNew();
                list.writeField(1.0, text());
                list.update();
                break;
            case 2: // a delete through the list
                if (list.recordCount() > 0 && list.moveTo(pick(list.recordCount()))) {
                    list.deleteCurrent();
                }
                break;
            case 3: // another connection writes
                test::execSql(vault, pick(2) ? "insert into qvacct (网站名) values ('other');"
                                             : "delete from qvacct where 编号 = (select "
                                               "max(编号) from qvacct);");
                break;
            case 4: // a search: another statement
                list.openQuery(store::searchStatement(text()));
                break;
            case 5: // the other table, through the store
                if (edit.openQuery("select * from 密码") && edit.addNew()) {
                    edit.writeField(0.0, text());
                    edit.update();
                }
                break;
            case 6: // a write on this connection that the store did not make
                sqlite3_exec(connection.handle(),
                             "update qvacct set 备注 = 'raw' where 编号 = (select min(编号) "
                             "from qvacct);",
                             nullptr, nullptr, nullptr);
                break;
            case 7: // an add through another record set
                if (edit.openQuery("select * from qvacct where 编号=0") && edit.addNew()) {
                    edit.writeField(1.0, text());
                    edit.update();
                }
                break;
            default: { // the list reloaded, as after every change
                const std::shared_ptr<const void> before = list.storage();
                QVERIFY(list.openQuery(kAll));
                reused += list.storage() == before ? 1 : 0;
                QCOMPARE(dump(list), freshDump(vault));
                break;
            }
            }
        }
        QVERIFY(list.openQuery(kAll));
        QCOMPARE(dump(list), freshDump(vault));
        // The point of it: most reloads were answered without reading the table again.
        QVERIFY2(reused > 0, "no reload kept its rows");
    }
};

QTEST_GUILESS_MAIN(RefreshTest)
#include "test_refresh.moc"
