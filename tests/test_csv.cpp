// The vault tool's CSV reader and import-format recognition, in-process: records split across
// every block boundary, the errors with their lines, and which program wrote a header.
#include "vault/Csv.h"
#include "vault/ImportFormats.h"

#include <QTest>

#include <algorithm>
#include <cstring>

using namespace qv::vault;

namespace {

// Reads all of bytes handing the reader at most block bytes at a time; records as
// "line:field|field" lines, an error as "error line: message".
QByteArray readAll(const std::string& bytes, size_t block) {
    // Counts the bytes handed to the reader so far.
    size_t at = 0;
    CsvReader reader([&](char* buffer, size_t size) -> long long {
        // Each read is capped by the reader's buffer, the block size and the bytes left, so the
        // callback returns 0 once everything has been handed out.
        const size_t n = std::min({size, block, bytes.size() - at});
        std::memcpy(buffer, bytes.data() + at, n);
        at += n;
        return static_cast<long long>(n);
    });
    QByteArray out;
    CsvRecord record;
    while (reader.next(record)) {
        out += QByteArray::number(qulonglong(record.line)) + ':';
        for (size_t i = 0; i < record.fields.size(); ++i) {
            out += (i ? "|" : "") + QByteArray::fromStdString(record.fields[i]);
        }
        out += '\n';
    }
    // An error comes after the records read before it; for example, "a\n\"b\nc" gives "1:a\nerror
    // 2: …".
    if (reader.error()) {
        out += "error " + QByteArray::number(qulonglong(reader.error()->line)) + ": " +
               QByteArray::fromStdString(reader.error()->message);
    }
    return out;
}

} // namespace

class CsvTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reads_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        // Both CRLF and LF end a record, and a last line with no line break is still read.
        QTest::newRow("crlf and lf, last line open")
            << QByteArray("a,b\r\nc,d\ne,f") << QByteArray("1:a|b\n2:c|d\n3:e|f\n");
        // The BOM is dropped, a doubled quote becomes one, a CRLF inside quotes is kept, and "z,"
        // yields an empty second field.
        QTest::newRow("bom, quotes, kept line breaks")
            << QByteArray("\xEF\xBB\xBF\"x\"\"y\",\"1\r\n2\"\nz,\n")
            << QByteArray("1:x\"y|1\r\n2\n3:z|\n");
        QTest::newRow("inner empty line is a record, trailing ones are not")
            << QByteArray("a\n\nb\n\n\n") << QByteArray("1:a\n2:\n3:b\n");
        QTest::newRow("chinese text")
            << QByteArray("网站名,账号\n京东,张\n") << QByteArray("1:网站名|账号\n2:京东|张\n");
        QTest::newRow("quote never closed")
            << QByteArray("a\n\"b\nc") << QByteArray("1:a\nerror 2: quoted field is never closed");
        QTest::newRow("text after closing quote")
            << QByteArray("\"a\"b\n") << QByteArray("error 1: text after a closing quote");
        QTest::newRow("quote inside unquoted field")
            << QByteArray("a\nb\"c\n")
            << QByteArray("1:a\nerror 2: quote inside an unquoted field");
        QTest::newRow("bare carriage return")
            << QByteArray("a\rb\n")
            << QByteArray("error 1: carriage return outside a quoted field");
        QTest::newRow("not utf-8 on its line")
            << QByteArray("a\n\"x\ny\xFF\"\n") << QByteArray("1:a\nerror 3: not valid UTF-8 text");
    }
    // The same records whether the input arrives a byte at a time or all at once.
    void reads() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        // Blocks of 1 to 3 bytes split the BOM, CRLF pairs, doubled quotes and multi-byte
        // characters across reads; 1 MiB delivers the whole input in one read.
        for (const size_t block : {size_t(1), size_t(2), size_t(3), size_t(1) << 20}) {
            QCOMPARE(readAll(input.toStdString(), block), expected);
        }
    }

    void writtenRecordsReadBack() {
        const std::vector<std::vector<std::string_view>> records{
            {"plain", "", "with,comma"}, {"\"quoted\"", "line\r\nbreak", "末尾 "}};
        std::string csv;
        for (const auto& fields : records) {
            appendCsvRecord(csv, fields);
        }
        // Reading back in 5-byte blocks must return every field exactly as written, including the
        // quotes, the CRLF and the trailing space.
        QCOMPARE(readAll(csv, 5), QByteArray("1:plain||with,comma\n"
                                             "2:\"quoted\"|line\r\nbreak|末尾 \n"));
    }

    void recognisesTheFormat_data() {
        QTest::addColumn<QByteArrayList>("header");
        QTest::addColumn<QByteArray>("format");
        QByteArrayList own;
        for (const std::string_view name : kExportHeader) {
            own << QByteArray(name.data(), qsizetype(name.size()));
        }
        QTest::newRow("our own") << own << QByteArray("qvault");
        QTest::newRow("keepassxc") << QByteArrayList{"Group", "Title", "Username",     "Password",
                                                     "URL",   "Notes", "Last Modified"}
                                   << QByteArray("KeePassXC");
        QTest::newRow("bitwarden")
            << QByteArrayList{"folder", "name", "login_uri", "login_username", "login_password"}
            << QByteArray("Bitwarden");
        QTest::newRow("chromium") << QByteArrayList{"name", "url", "username", "password"}
                                  << QByteArray("Chromium");
        // The program's own names in reverse order are not recognised, so column order counts in
        // recognition.
        QTest::newRow("our own, reordered")
            << QByteArrayList(own.rbegin(), own.rend()) << QByteArray();
        QTest::newRow("unknown") << QByteArrayList{"a", "b"} << QByteArray();
    }
    void recognisesTheFormat() {
        QFETCH(QByteArrayList, header);
        QFETCH(QByteArray, format);
        std::vector<std::string> names;
        for (const QByteArray& name : header) {
            names.push_back(name.toStdString());
        }
        std::string error;
        const auto mapping = recognise(names, {}, error);
        QCOMPARE(mapping ? QByteArray(mapping->format->name.data(),
                                      qsizetype(mapping->format->name.size()))
                         : QByteArray(),
                 format);
        // An error text is set exactly when no format is recognised.
        QCOMPARE(error.empty(), bool(mapping));
    }

    void headerNamingAColumnTwiceIsRefused() {
        std::string error;
        // Apart from the repeated url, these names match the Chromium header above, so the repeat
        // alone causes the refusal.
        QVERIFY(!recognise({"name", "url", "username", "password", "url"}, {}, error));
        QCOMPARE(QByteArray::fromStdString(error),
                 QByteArray("column \"url\" appears twice in the header"));
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI application object.
QTEST_GUILESS_MAIN(CsvTest)
#include "test_csv.moc"
