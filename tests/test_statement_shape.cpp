// The statement shapes the store recognises, on their own: "select * from <table> ...", names
// compared as the engine compares them, and string literals turned into bound parameters.
#include "store/StatementShape.h"

#include <QTest>

#include <optional>
#include <string>
#include <vector>

using namespace qv::store;

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::vector<std::string>)

class StatementShapeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives a statement, whether matchSelectStar should recognise it, and the table text
    // and remainder expected when it does. The rows show that the remainder is kept byte for byte,
    // with its leading space and trailing blanks. They also show that keywords match in any letter
    // case across tabs and newlines, and that quoted or bracketed names come back with their
    // delimiters, a doubled quote included.
    void selectStar_data() {
        QTest::addColumn<std::string>("sql");
        QTest::addColumn<bool>("matches");
        QTest::addColumn<std::string>("table");
        QTest::addColumn<std::string>("rest");
        QTest::newRow("plain") << std::string("select * from qvacct") << true
                               << std::string("qvacct") << std::string();
        QTest::newRow("search") << std::string("select * from qvacct where 网站名 like '%a%'  ")
                                << true << std::string("qvacct")
                                << std::string(" where 网站名 like '%a%'  ");
        QTest::newRow("letter case, blanks") << std::string("  SeLeCt\t*\nFROM  密码") << true
                                             << std::string("密码") << std::string();
        QTest::newRow("quoted name") << std::string("select * from \"a\"\"b\" x") << true
                                     << std::string("\"a\"\"b\"") << std::string(" x");
        QTest::newRow("bracketed name")
            << std::string("select * from [q v]") << true << std::string("[q v]") << std::string();
        QTest::newRow("columns named")
            << std::string("select a from t") << false << std::string() << std::string();
        // The keyword must end where the table name's blank begins: "fromt" is not "from" followed
        // by a table.
        QTest::newRow("from glued")
            << std::string("select * fromt") << false << std::string() << std::string();
        // A from with nothing after it is refused rather than matched with an empty table name.
        QTest::newRow("no table") << std::string("select * from ") << false << std::string()
                                  << std::string();
        // A name whose quote never closes is refused instead of being taken to the end of the
        // text.
        QTest::newRow("unclosed quote")
            << std::string("select * from \"abc") << false << std::string() << std::string();
    }
    // Table and rest are compared only when a match is found; for refused rows the expected
    // strings stay empty and are never looked at.
    void selectStar() {
        QFETCH(std::string, sql);
        QFETCH(bool, matches);
        QFETCH(std::string, table);
        QFETCH(std::string, rest);
        const std::optional<SelectStar> found = matchSelectStar(sql);
        QCOMPARE(found.has_value(), matches);
        if (found) {
            QCOMPARE(found->table, table);
            QCOMPARE(found->rest, rest);
        }
    }

    // sameName folds only A to Z, so a Chinese name must match exactly, and a longer name with the
    // same start is a different name.
    void namesAndSeparators() {
        QVERIFY(sameName("ROWID", "rowid"));
        QVERIFY(sameName("密码1", "密码1"));
        QVERIFY(!sameName("Ä", "ä")); // only ASCII letters ignore case
        QVERIFY(!sameName("rowid", "rowid_"));
        const std::string tail = " ;\n; ";
        // onlySeparatorsLeft works on a begin/end pointer pair. Blanks, newlines and semicolons
        // alone count as nothing left, but the start of a second statement after a semicolon does
        // not.
        QVERIFY(onlySeparatorsLeft(tail.data(), tail.data() + tail.size()));
        const std::string more = "; select 1";
        QVERIFY(!onlySeparatorsLeft(more.data(), more.data() + more.size()));
    }

    // The rewritten text numbers its parameters ?1, ?2 in the order the literals appear and keeps
    // everything else as written, trailing blanks included. literals holds the values without
    // their quotes and with doubled quotes collapsed, so '%o''b%' becomes %o'b%. A quote inside a
    // double-quoted name is not a literal. A statement with no literal, with an unclosed one, or
    // with a parameter of its own is not rewritten at all.
    void literalsBecomeParameters_data() {
        QTest::addColumn<std::string>("sql");
        QTest::addColumn<bool>("rewritten");
        QTest::addColumn<std::string>("text");
        QTest::addColumn<std::vector<std::string>>("literals");
        QTest::newRow("search") << std::string("select * from t where a like '%o''b%'  ") << true
                                << std::string("select * from t where a like ?1  ")
                                << std::vector<std::string>{"%o'b%"};
        QTest::newRow("two, and a quoted name")
            << std::string("select \"x'y\" from t where a = 'p' or b = ''") << true
            << std::string("select \"x'y\" from t where a = ?1 or b = ?2")
            << std::vector<std::string>{"p", ""};
        QTest::newRow("no literal") << std::string("select * from t") << false << std::string()
                                    << std::vector<std::string>{};
        QTest::newRow("unclosed") << std::string("select 'abc") << false << std::string()
                                  << std::vector<std::string>{};
        QTest::newRow("own parameter") << std::string("select ? , 'a'") << false << std::string()
                                       << std::vector<std::string>{};
    }
    void literalsBecomeParameters() {
        QFETCH(std::string, sql);
        QFETCH(bool, rewritten);
        QFETCH(std::string, text);
        QFETCH(std::vector<std::string>, literals);
        // The text and literals are compared only when a rewrite is expected, so refused rows
        // leave their expected values empty.
        const std::optional<ParameterisedStatement> result = literalsAsParameters(sql);
        QCOMPARE(result.has_value(), rewritten);
        if (result) {
            QCOMPARE(result->text, text);
            QCOMPARE(result->literals, literals);
        }
    }
};

// Supplies main with a QCoreApplication and no GUI, then runs every private slot of the class as a
// test.
QTEST_GUILESS_MAIN(StatementShapeTest)
#include "test_statement_shape.moc"
