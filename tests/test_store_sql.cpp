// The statements a record set accepts: their forms, bad statements, literals, LIKE as the engine
// means it, and texts that must come back unchanged.

#include "tests/support/StoreFixture.h"

using namespace qv::store;
using namespace qv::test;

// Qt Test suite for which statements a record set accepts and what it does with them, each
// data-driven slot running once per row of its matching _data table. init calls setUpVault before
// every test function and cleanup calls tearDownVault after it, so each row starts from the
// fixture's setup. path_ and reports_ come from StoreFixture. The slots open statements through
// VaultRecordSet, usually via openRecords, and write through writeField and update. They then
// check the results against direct queries on path_ or against raw SQLite run on the same
// connection.
class StoreSqlTest : public QObject, private StoreFixture {
    Q_OBJECT

private Q_SLOTS:
    void init() { setUpVault(); }
    void cleanup() { tearDownVault(); }

    // Each row pairs a raw text with the literal expected back. The text is wrapped in single
    // quotes and every quote inside is doubled, so abc'd (5 bytes) becomes 'abc''d' (8 bytes). An
    // empty text gives just the two quotes. %, _, backslash and double quote pass through
    // untouched.
    void quoteSqlText_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("quoted");
        QTest::newRow("example") << QByteArray("abc'd") << QByteArray("'abc''d'");
        QTest::newRow("empty") << QByteArray() << QByteArray("''");
        QTest::newRow("only quotes") << QByteArray("''") << QByteArray("''''''");
        QTest::newRow("others untouched") << QByteArray("%_\\\"") << QByteArray("'%_\\\"'");
    }
    void quoteSqlText() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, quoted);
        QCOMPARE(bytes(qv::store::quoteSqlText(text.toStdString())), quoted);
    }

    // Per row: a statement form, the rows it must return, the value read from the first row, and a
    // count query that must find exactly one row holding the written text.
    void statementForms_data() {
        QTest::addColumn<QByteArray>("statement");
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("first"); // the first row's column 1 (密码: column 0)
        QTest::addColumn<QByteArray>("check"); // counts the rows holding the written text
        // Shared by all qvacct rows because statementForms writes qvacct edits to position 2, the
        // 账号 column this counts.
        const QByteArray accountCheck("select count(*) from qvacct where 账号='edited'");
        QTest::newRow("master password")
            << QByteArray("select * from 密码") << 1 << QByteArray("master")
            << QByteArray("select count(*) from 密码 where 密码1='edited'");
        QTest::newRow("all accounts")
            << QByteArray("select * from qvacct") << 3 << QByteArray("site1") << accountCheck;
        QTest::newRow("search") << QByteArray("select * from qvacct where 网站名 like '%ite%'  ")
                                << 2 << QByteArray("site1") << accountCheck;
        // The doubled quote inside the LIKE literal stands for one quote, so only the seeded site
        // o'b site matches.
        QTest::newRow("search with a quote")
            << QByteArray("select * from qvacct where 网站名 like '%o''b%'  ") << 1
            << QByteArray("o'b site") << accountCheck;
        QTest::newRow("search in Chinese")
            << QByteArray("select * from qvacct where 网站名 like '%站%'  ") << 1
            << QByteArray("网站三") << accountCheck;
        // With no match the count is 0 and the expected first value is empty, which sends
        // statementForms down its addNew path.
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
        // seed fills qvacct; the master row is inserted straight into the file so the 密码 table has
        // exactly one row to read.
        seed();
        execSql(path_, "insert into 密码 values ('master')");
        // The 密码 table has a single field, so reads and writes there use position 0. On qvacct the
        // site is read at position 1 and the account is written at position 2, matching
        // accountCheck.
        const bool passwords = statement.contains("密码");
        const double column = passwords ? 0.0 : 1.0;
        const double written = passwords ? 0.0 : 2.0;
        OpenRecords open;
        QVERIFY(openRecords(open, statement.toStdString()));
        auto& [connection, records] = open;
        QVERIFY(reports_.empty());
        QCOMPARE(records.recordCount(), count);
        QCOMPARE(records.fieldCount(), passwords ? 1 : 10);
        // Starting from a non-empty value shows readField really sets out. On the no-match row it
        // must come back empty while readField returns false.
        std::string out = "stale";
        QCOMPARE(records.readField(column, out), count > 0);
        QCOMPARE(bytes(out), first);

        // Every form the windows send must be writable: edit its row, or add one.
        if (count == 0) {
            // With no current row there is nothing to edit, so a new row is added for the write
            // and update to land in.
            QVERIFY(records.addNew());
        }
        QVERIFY(records.writeField(written, "edited"));
        QVERIFY(records.update());
        // A dump of one row with the value 1, meaning the check query counted exactly one row with
        // the text.
        QCOMPARE(dump(querySql(path_, check.toStdString())), QByteArray("1|\n"));
    }

    // Statements openQuery must refuse: a malformed number filter, trailing text after it
    // (including a second statement), an unknown table, a non-query and an empty statement.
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
        // Snapshot taken before the bad open, so the final compare shows that none of these
        // statements, the one ending in a delete included, changed qvacct.
        const Rows before = accounts();
        OpenRecords open;
        // The set is opened on a good query first, so the test proves that a failed openQuery
        // closes a set that was open.
        QVERIFY(openRecords(open, kAllAccounts));
        VaultRecordSet& records =
            open.records; // not a structured binding: the lambda below captures it
        // The report may run a nested event loop: the set must already be closed by then.
        bool openWhileReported = true;
        // Records the message and whether the set still counted as open when the report ran.
        setOpenFailureReporter([&](const OpenFailure& failure) {
            reports_.push_back(failure.message);
            openWhileReported = records.isOpen();
        });
        QVERIFY(!records.openQuery(statement.toStdString()));
        // Exactly one report per failed open, and its message must not be empty.
        QCOMPARE(reports_.size(), size_t(1));
        QVERIFY(!reports_.front().empty());
        QVERIFY(!openWhileReported);
        // After the failure the set behaves as closed: recordCount is -1, writes by position and
        // by name are refused, and so is update.
        QCOMPARE(records.recordCount(), -1);
        QVERIFY(!records.writeField(1.0, "x"));
        QVERIFY(!records.writeField(std::string("网站名"), "x"));
        QVERIFY(!records.update());
        QCOMPARE(dump(accounts()), dump(before));
    }

    // The store binds a statement's string literals as parameters (a search can then be as long
    // as any text): what every statement gives, names of its columns included, or the error it
    // fails with, is what the engine gives for the statement as written.
    void literalsKeepTheirMeaning_data() {
        // Each row runs once directly on the engine and once through a record set on the same
        // connection; the engine's outcome is the expected one.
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
        // The statement already carries its own ? parameter, so the parameters the store binds for
        // literals must not take its place or shift its number.
        QTest::newRow("parameter of its own")
            << QByteArray("select 网站名, ? from qvacct where 网站名 like '%1'");
        QTest::newRow("named parameter of its own") << QByteArray("select :a, 'b', ?1");
        QTest::newRow("escape clause")
            << QByteArray("select 网站名 like 'SITE!_' escape '!', 网站名 like '%!%' escape '!'"
                          " from qvacct");
        QTest::newRow("digit after a literal") << QByteArray("select '1'2 from qvacct");
        // Both unclosed rows make the engine fail, so the record set must fail with the same error
        // text and report it once.
        QTest::newRow("unclosed literal")
            << QByteArray("select * from qvacct where 网站名 = 'site1");
        QTest::newRow("unclosed name")
            << QByteArray("select \"网站名 from qvacct where 网站名 = 'site1'");
        // Subtracting one drops only the array's terminating NUL. The NUL inside the literal
        // stays, so the QByteArray holds the statement up to its closing quote.
        static constexpr char kNulInside[] = "select * from qvacct where 网站名 = 'si\0te1'";
        QTest::newRow("NUL inside a literal") << QByteArray(kNulInside, sizeof kNulInside - 1);
        // 1200 generated literals plus 'site1' give 1201 literals in one IN list; only site1
        // matches a seeded row.
        QByteArray many = "select * from qvacct where 网站名 in (";
        for (int i = 0; i < 1200; ++i) {
            many += "'" + QByteArray::number(i) + "', ";
        }
        QTest::newRow("more literals than parameters") << many + "'site1')";
    }
    void literalsKeepTheirMeaning() {
        QFETCH(QByteArray, statement);
        seed();
        // A plain connection is used so the engine and the record set run on the same handle over
        // the same freshly seeded file, and the engine runs first.
        VaultConnection connection;
        QVERIFY(connectVault(connection));
        const EngineOutcome engine = runOnEngine(connection.handle(), statement);
        VaultRecordSet records;
        QVERIFY(records.bindConnection(&connection));
        // engine.names is passed in so the record set's column names are compared as well, not
        // just its values or error.
        QCOMPARE(runOnRecordSet(records, reports_, statement, engine.names), engine.dump);
        // One report exactly when the engine failed, which its dump marks with a leading "error:
        // ".
        QCOMPARE(reports_.size(), size_t(engine.dump.startsWith("error: ") ? 1 : 0));
    }

    // LIKE as the engine means it, with no limit on the pattern's length: % any run of
    // characters, _ exactly one, A to Z either case, every other character exactly.
    void likeMeaning_data() {
        // asEngine is false for the rows that the engine's own like is not run for: the
        // megabyte-sized patterns, the 300,000 % pattern and the U+0080 case.
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QVariant>("escape");     // none when invalid, NULL when a null QByteArray
        QTest::addColumn<QByteArray>("expected"); // 1, 0, NULL or the error
        // Whether the engine's own LIKE gives the same for a short pattern.
        QTest::addColumn<bool>("asEngine");
        const QVariant none;
        // 1 << 20 gives 1,048,576 bytes of x.
        const QByteArray megabyte(1 << 20, 'x');
        QTest::newRow("contains") << QByteArray("%b%") << QByteArray("abc") << none
                                  << QByteArray("1") << true;
        QTest::newRow("anchored at the end")
            << QByteArray("a%b") << QByteArray("abc") << none << QByteArray("0") << true;
        // On aaab the attempt starting at offset 0 matches aa and then fails on a against b; the
        // match only succeeds from offset 1.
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
        // _ needs one character and the empty text has none, so even after % the result is 0.
        QTest::newRow("% then _") << QByteArray("%_") << QByteArray("") << none << QByteArray("0")
                                  << true;
        QTest::newRow("ASCII letters either case")
            << QByteArray("STORE") << QByteArray("store") << none << QByteArray("1") << true;
        // Ä and ä lie outside A to Z, so they must match exactly and do not.
        QTest::newRow("other letters exactly")
            << QByteArray("Ä") << QByteArray("ä") << none << QByteArray("0") << true;
        QTest::newRow("Chinese") << QByteArray("%站%") << QByteArray("网站三") << none
                                 << QByteArray("1") << true;
        // Going by the row's name, the noncharacter that ends the text reads as U+FFFD, the
        // character the pattern ends with, so the pattern matches.
        QTest::newRow("noncharacter reads as U+FFFD")
            << QByteArray("%\xEF\xBF\xBD") << QByteArray("a\xEF\xBF\xBE") << none << QByteArray("1")
            << true;
        // The engine looks for U+0080 after a % byte by byte, so it also finds the last byte of
        // 😀: a text must contain the character itself.
        QTest::newRow("U+0080 is a character of its own")
            << QByteArray("%\xC2\x80") << QByteArray("😀") << none << QByteArray("0") << false;
        // A null QByteArray is left unbound by the lambda, so the parameter stays NULL and like
        // yields NULL.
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
        // A trailing escape with nothing after it does not match the text a!.
        QTest::newRow("escape at the end") << QByteArray("a!") << QByteArray("a!")
                                           << QVariant(QByteArray("!")) << QByteArray("0") << true;
        // The escape may take several bytes as long as it is one character. 网 makes the following
        // % literal, so the pattern matches the text %.
        QTest::newRow("escape of one Chinese character")
            << QByteArray("网%") << QByteArray("%") << QVariant(QByteArray("网")) << QByteArray("1")
            << true;
        // A valid QVariant holding a null array selects the three-argument form and leaves the
        // escape unbound, so the result is NULL.
        QTest::newRow("NULL escape") << QByteArray("a") << QByteArray("a") << QVariant(QByteArray())
                                     << QByteArray("NULL") << true;
        QTest::newRow("escape of two characters")
            << QByteArray("a") << QByteArray("a") << QVariant(QByteArray("!!"))
            << QByteArray("error: ESCAPE expression must be a single character") << true;
        QTest::newRow("empty escape")
            << QByteArray("a") << QByteArray("a") << QVariant(QByteArray(""))
            << QByteArray("error: ESCAPE expression must be a single character") << true;
        // The pattern is %, a megabyte of x, %; the text contains that run followed by needle, so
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
        // Picks like with or without an escape by whether the escape QVariant is valid. It binds
        // each non-null value as text and returns NULL, the integer result, or "error: " plus the
        // engine's message when the step fails.
        const auto like = [&](sqlite3* db) {
            sqlite3_stmt* raw = nullptr;
            const char* sql = escape.isValid() ? "select like(?1, ?2, ?3)" : "select like(?1, ?2)";
            sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
            const StatementPtr statement(raw);
            // values[i] feeds parameter i + 1. The two-argument form has two parameters, so the
            // loop stops before the escape.
            const QByteArray values[] = {pattern, text, escape.toByteArray()};
            for (int i = 0; i < sqlite3_bind_parameter_count(raw); ++i) {
                const QByteArray& value = values[i];
                if (!value.isNull()) {
                    // The explicit size carries embedded bytes, and SQLITE_TRANSIENT makes SQLite
                    // copy them before value goes out of scope.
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
        // The vault connection's like is always checked; the bare engine is checked too only when
        // asEngine is set.
        VaultConnection connection;
        QVERIFY(connectVault(connection));
        QCOMPARE(like(connection.handle()), expected);
        if (asEngine) {
            sqlite3* raw = nullptr;
            // A fresh in-memory database gives a connection with the engine's built-in like to
            // compare against.
            QCOMPARE(sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
            const SqlitePtr engine(raw);
            QCOMPARE(like(engine.get()), expected);
        }
    }

    // Texts that must come back byte for byte after a write and update through a record set, both
    // in the file and on a fresh read.
    void textsRoundTrip_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("Chinese") << QByteArray("中文密码与备注，含标点。");
        QTest::newRow("emoji") << QByteArray("🔐😀👍🏽");
        QTest::newRow("quotes") << QByteArray("it's \"quoted\" '' \\ %_");
        QTest::newRow("line breaks") << QByteArray("a\r\nb\nc\rd\t");
        QTest::newRow("blanks kept") << QByteArray("  x  ");
        // The explicit length 3 keeps the embedded NUL and the b after it.
        QTest::newRow("embedded NUL") << QByteArray("a\0b", 3);
        QByteArray note;
        // The chunk is appended until the note reaches at least 1 MiB; the last append may take it
        // past that size.
        while (note.size() < 1024 * 1024) {
            note += "备注😀'\"\r\n";
        }
        QTest::newRow("1 MB note") << note;
    }
    void textsRoundTrip() {
        QFETCH(QByteArray, text);
        seed();
        {
            OpenRecords open;
            QVERIFY(openRecords(open, "select * from qvacct where 编号=1"));
            auto& [connection, records] = open;
            QVERIFY(records.writeField(1.0, text.toStdString()));
            QVERIFY(records.writeField(3.0, text.toStdString()));
            QVERIFY(records.update());
        }
        const Rows stored = querySql(path_, "select 网站名, 备注 from qvacct where 编号=1");
        // Each stored field is optional, so each one is checked for not being NULL before its
        // bytes are compared.
        QVERIFY(stored[0][0] && bytes(*stored[0][0]) == text);
        QVERIFY(stored[0][1] && bytes(*stored[0][1]) == text);

        OpenRecords open;
        QVERIFY(openRecords(open, "select * from qvacct where 编号=1"));
        auto& [connection, records] = open;
        // A newly opened set must return the text both by position and by column name.
        QVERIFY(bytes(read(records, 1.0)) == text);
        QVERIFY(bytes(read(records, std::string("备注"))) == text);
    }
};

QTEST_GUILESS_MAIN(StoreSqlTest)

#include "test_store_sql.moc"
