// The Jet 4 page reader on its own: what it lists and reads from files our test writer makes (a
// table of other columns than the old vault's, plain, encoded and with uncompressed texts), and
// the damage it refuses at each step (opening, the catalog, a table's definition, its rows),
// with the file only read.

#include "tests/jet/JetWriter.h"
#include "tests/support/VaultFixture.h"
#include "vault/JetPages.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

using qv::vault::JetColumn;
using qv::vault::JetFile;
using qv::vault::JetTable;
namespace jet = qv::test::jet;

Q_DECLARE_METATYPE(JetFile::Opened)

namespace {

constexpr size_t kPage = 4096;
constexpr uint32_t kPeopleDefinition = 3; // the writer's first table after the catalog's page 2

// A table unlike the old vault's: numbers of both widths, a Chinese column name, a memo long
// enough for a chain of long-value pages, raw OLE bytes inline and in a chain, NULLs, a deleted
// row and one an update moved to another page.
jet::Table peopleTable() {
    using jet::ColumnType;
    const std::string longNote = [] {
        std::string note;
        while (note.size() < 9000) {
            note += "长备注 line " + std::to_string(note.size()) + " 😀\r\n";
        }
        return note;
    }();
    std::string blob(5000, '\0');
    for (size_t i = 0; i < blob.size(); ++i) {
        blob[i] = static_cast<char>(i * 7 + 3);
    }
    return {"people",
            {{"id", ColumnType::Long, true},
             {"名字", ColumnType::Text, false, 50},
             {"age", ColumnType::Integer},
             {"note", ColumnType::Memo},
             {"blob", ColumnType::Ole}},
            {{"1", "Ann", "34", "short note", std::string("\x00\x01\xff", 3)},
             {"2", "删掉的", "1", std::nullopt, std::nullopt},
             {"3", "Ĉu 中文 😀", "-5", longNote, blob},
             {"4", std::nullopt, std::nullopt, "", std::nullopt},
             {"5", "moved", "70", "after an update", "b"}},
            {1},
            {4}};
}

// What the reader must give for a table's live rows: numbers as numbers, texts decoded (empty as
// nullopt), OLE bytes as stored.
struct Cells {
    std::optional<long long> id, age;
    std::optional<std::string> name, note, blob;
    bool operator==(const Cells&) const = default;
};

std::vector<Cells> expectedPeople() {
    std::vector<Cells> rows;
    const jet::Table table = peopleTable();
    for (size_t r = 0; r < table.rows.size(); ++r) {
        if (r == table.deleted.front()) {
            continue;
        }
        const jet::Row& row = table.rows[r];
        const auto number = [](const jet::Cell& cell) -> std::optional<long long> {
            return cell ? std::optional(std::stoll(*cell)) : std::nullopt;
        };
        const auto text = [](const jet::Cell& cell) {
            return cell && !cell->empty() ? cell : std::nullopt;
        };
        rows.push_back({number(row[0]), number(row[2]), text(row[1]), text(row[3]), row[4]});
    }
    return rows;
}

void writeFile(const QString& path, const std::string& bytes) {
    qv::test::writeFileBytes(path.toStdString(), bytes);
}

void put32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + size_t(i)] = static_cast<char>(value >> (8 * i));
    }
}

void put16(std::string& bytes, size_t at, uint32_t value) {
    bytes[at] = static_cast<char>(value);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

// The first data page of the table whose definition is on page `definition`.
size_t firstDataPage(const std::string& bytes, uint32_t definition) {
    for (size_t p = 1; p < bytes.size() / kPage; ++p) {
        uint32_t owner = 0;
        std::memcpy(&owner, &bytes[p * kPage + 4], 4);
        if (bytes[p * kPage] == 0x01 && owner == definition) {
            return p;
        }
    }
    return 0;
}

// Reads every live row of the people table as the reader hands them out.
bool readPeople(JetTable& table, std::vector<Cells>& rows, std::string& raw) {
    const auto id = table.column("id");
    const auto name = table.column("名字");
    const auto age = table.column("age");
    const auto note = table.column("note");
    const auto blob = table.column("blob");
    if (!id || !name || !age || !note || !blob) {
        return false;
    }
    while (table.next()) {
        Cells cells;
        long long number = 0;
        if (table.number(*id, number)) {
            cells.id = number;
        }
        if (table.number(*age, number)) {
            cells.age = number;
        }
        bool null = false;
        std::string bytes;
        if (!table.text(*name, cells.name) || !table.text(*note, cells.note) ||
            !table.raw(*blob, bytes, null)) {
            return false;
        }
        if (!null) {
            cells.blob = bytes;
        }
        if (rows.empty() && !table.raw(*name, raw, null)) {
            return false;
        }
        rows.push_back(std::move(cells));
    }
    return !table.damaged();
}

} // namespace

class JetPagesTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;

    QString inDir(const QString& name) const { return dir_->filePath(name); }

private Q_SLOTS:
    void initTestCase() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }

    // What libmdb says on stderr is held back while a file is open, and stderr is whole again
    // once it is closed.
    void stderrHeldBackAndGivenBack() {
        const QString path = inDir(QStringLiteral("quiet.mdb"));
        std::string bytes = jet::writeDatabase({peopleTable()}, {});
        put16(bytes, firstDataPage(bytes, kPeopleDefinition) * kPage + 14, 0x1000);
        writeFile(path, bytes);
        // libmdb warns of an option it was built without as it opens its first file (it reads
        // its options once a process, so this test runs first).
        qputenv("MDBOPTS", "use_index");
        const QString log = inDir(QStringLiteral("stderr.txt"));
        std::fflush(stderr);
        const int saved = dup(STDERR_FILENO);
        const int into = ::open(log.toUtf8().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QVERIFY(saved >= 0 && into >= 0);
        dup2(into, STDERR_FILENO);
        close(into);
        {
            JetFile file;
            std::string error;
            if (file.open(path.toStdString(), error) == JetFile::Opened::Yes) {
                if (const auto people = file.table("people")) {
                    while (people->next()) {
                    }
                }
            }
        }
        std::fputs("after\n", stderr);
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        qunsetenv("MDBOPTS");
        QCOMPARE(QString::fromStdString(qv::test::fileBytes(log.toStdString())),
                 QStringLiteral("after\n"));
    }

    // The tables listed, the columns of one with their kinds, and every live row read back
    // whole; the same whether the pages are encoded or the texts stored uncompressed.
    void readsTablesAndRows_data() {
        QTest::addColumn<bool>("compress");
        QTest::addColumn<uint32_t>("encodeKey");
        QTest::newRow("plain") << true << 0u;
        QTest::newRow("encoded pages") << true << 0x5a17c0deu;
        QTest::newRow("texts uncompressed") << false << 0u;
    }
    void readsTablesAndRows() {
        QFETCH(bool, compress);
        QFETCH(uint32_t, encodeKey);
        jet::Options options{"db pw"};
        options.compressText = compress;
        options.encodeKey = encodeKey;
        const jet::Table empty{"空表", {{"x", jet::ColumnType::Text}}, {}};
        const QString path = inDir(QStringLiteral("people.mdb"));
        writeFile(path, jet::writeDatabase({peopleTable(), empty}, options));
        const std::string before = qv::test::fileBytes(path.toStdString());
        // The names must come out as UTF-8 whatever the environment asks libmdb for.
        qputenv("MDBICONV", "GB18030");

        JetFile file;
        std::string error;
        QCOMPARE(file.open(path.toStdString(), error), JetFile::Opened::Yes);
        const auto tables = file.tables();
        QVERIFY(tables);
        QCOMPARE(*tables, (std::vector<std::string>{"MSysObjects", "people", "空表"}));
        QVERIFY(file.table("nobody") == nullptr);

        const auto people = file.table("people");
        QVERIFY(people);
        using Kind = JetColumn::Kind;
        const std::vector<std::pair<std::string, Kind>> columns = {{"id", Kind::Number},
                                                                   {"名字", Kind::Text},
                                                                   {"age", Kind::Number},
                                                                   {"note", Kind::Text},
                                                                   {"blob", Kind::Other}};
        QCOMPARE(people->columns().size(), columns.size());
        for (size_t i = 0; i < columns.size(); ++i) {
            QCOMPARE(people->columns()[i].name, columns[i].first);
            QCOMPARE(people->columns()[i].kind, columns[i].second);
        }
        QCOMPARE(people->rowCount(), 4u);
        std::vector<Cells> rows;
        std::string rawName;
        QVERIFY(readPeople(*people, rows, rawName));
        QVERIFY(rows == expectedPeople());
        // A text's raw bytes are as stored, in whichever form the writer chose.
        QCOMPARE(rawName, jet::encodeText(u"Ann", compress));
        // Past the end the table stays at its end, undamaged.
        QVERIFY(!people->next());
        QVERIFY(!people->damaged());

        const auto none = file.table("空表");
        QVERIFY(none);
        QCOMPARE(none->rowCount(), 0u);
        QVERIFY(!none->next());
        QVERIFY(!none->damaged());
        QCOMPARE(qv::test::fileBytes(path.toStdString()), before);
    }

    // NULL and a column that is not there are no number and no bytes.
    void emptyCellsAndMissingColumns() {
        const QString path = inDir(QStringLiteral("cells.mdb"));
        writeFile(path, jet::writeDatabase({peopleTable()}, {}));
        JetFile file;
        std::string error;
        QCOMPARE(file.open(path.toStdString(), error), JetFile::Opened::Yes);
        const auto people = file.table("people");
        QVERIFY(people);
        QVERIFY(!people->column("nobody"));
        for (int row = 0; row < 3; ++row) {
            QVERIFY(people->next()); // to the row of NULLs (the deleted one is passed by)
        }
        long long number = 0;
        QVERIFY(!people->number(*people->column("age"), number));
        QVERIFY(!people->number(99, number));
        std::string bytes = "old";
        bool null = false;
        QVERIFY(people->raw(*people->column("名字"), bytes, null));
        QVERIFY(null && bytes.empty());
        QVERIFY(!people->raw(99, bytes, null));
        std::optional<std::string> text;
        QVERIFY(people->text(*people->column("note"), text)); // "" is stored, no text comes
        QVERIFY(!text);
    }

    // Each refusal at the step where the damage is met: opening (the kind of file told apart
    // from a damaged one, the line naming it), the catalog, a table's definition, its rows.
    void refusals_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("step");
        QTest::addColumn<JetFile::Opened>("opened");
        QTest::addColumn<QByteArray>("fragment");
        const std::string good = jet::writeDatabase({peopleTable()}, {});
        const size_t definition = kPeopleDefinition * kPage;
        const size_t data = firstDataPage(good, kPeopleDefinition) * kPage;
        QVERIFY(data != 0);
        const auto changed = [&](auto change) {
            std::string bytes = good;
            change(bytes);
            return bytes;
        };
        using O = JetFile::Opened;
        struct Case {
            const char* name;
            std::string bytes;
            const char* step; // open, catalog, definition or rows
            O opened;
            const char* fragment;
        };
        // The first row of the table's first data page, saying it has `count` columns.
        const auto rowColumns = [&](uint32_t count) {
            return changed([&](std::string& b) {
                const size_t start = static_cast<unsigned char>(b[data + 14]) |
                                     (static_cast<unsigned char>(b[data + 15] & 0x1f) << 8);
                put16(b, data + start, count);
            });
        };
        std::string accdb = changed([](std::string& b) { b[0x14] = 0x02; });
        accdb.replace(4, 15, "Standard ACE DB");
        const std::vector<Case> cases = {
            {"not Access", std::string(4 * kPage, 'x'), "open", O::NotAccess,
             "not an Access database"},
            {"Access 2007", accdb, "open", O::Ace, "an Access 2007 or later (.accdb) database"},
            {"Jet 3", changed([](std::string& b) { b[0x14] = 0x00; }), "open", O::Jet3,
             "an Access 97 (Jet 3) database"},
            {"unknown version", changed([](std::string& b) { b[0x14] = 0x07; }), "open",
             O::OtherVersion, "an Access database of an unknown version"},
            {"cut short inside a page", good.substr(0, good.size() - 100), "open", O::Damaged,
             "is not a whole number of pages"},
            {"only two pages", good.substr(0, 2 * kPage), "open", O::Damaged, "cut short"},
            {"catalog's definition chain loops",
             changed([](std::string& b) { put32(b, 2 * kPage + 4, 2); }), "catalog", O::Yes, ""},
            {"catalog's usage map out of the file",
             changed([](std::string& b) { put32(b, 2 * kPage + 55, 500u << 8); }), "catalog",
             O::Yes, ""},
            {"definition chain loops",
             changed([&](std::string& b) { put32(b, definition + 4, kPeopleDefinition); }),
             "definition", O::Yes, ""},
            {"definition chain leaves the file",
             changed([&](std::string& b) { put32(b, definition + 4, 500); }), "definition", O::Yes,
             ""},
            {"definition chain leads to a data page",
             changed([&](std::string& b) { put32(b, definition + 4, uint32_t(data / kPage)); }),
             "definition", O::Yes, ""},
            {"256 columns", changed([&](std::string& b) { put16(b, definition + 45, 256); }),
             "definition", O::Yes, ""},
            {"no columns", changed([&](std::string& b) { put16(b, definition + 45, 0); }),
             "definition", O::Yes, ""},
            {"more variable columns than columns",
             changed([&](std::string& b) { put16(b, definition + 43, 6); }), "definition", O::Yes,
             ""},
            {"33 indexes", changed([&](std::string& b) { put32(b, definition + 47, 33); }),
             "definition", O::Yes, ""},
            {"33 real indexes", changed([&](std::string& b) { put32(b, definition + 51, 33); }),
             "definition", O::Yes, ""},
            {"usage map out of the file",
             changed([&](std::string& b) { put32(b, definition + 55, 500u << 8); }), "definition",
             O::Yes, ""},
            {"usage map row not on its page",
             changed([&](std::string& b) { put32(b, definition + 55, (1u << 8) | 200); }),
             "definition", O::Yes, ""},
            {"usage map on a definition page",
             changed([&](std::string& b) { put32(b, definition + 55, kPeopleDefinition << 8); }),
             "definition", O::Yes, ""},
            {"row pointer past its page",
             changed([&](std::string& b) { put16(b, data + 14, 0x1000); }), "rows", O::Yes, ""},
            {"row pointer at its page's last byte",
             changed([&](std::string& b) { put16(b, data + 14, 0x0fff); }), "rows", O::Yes, ""},
            {"rows beyond the page", changed([&](std::string& b) { put16(b, data + 12, 3000); }),
             "rows", O::Yes, ""},
            {"row's null mask beyond the row", rowColumns(0xffff), "rows", O::Yes, ""},
        };
        for (const Case& c : cases) {
            const QString path = inDir(QString::fromUtf8(c.name) + QStringLiteral(".mdb"));
            writeFile(path, c.bytes);
            QTest::newRow(c.name) << path << QString::fromUtf8(c.step) << c.opened
                                  << QByteArray(c.fragment);
        }
        QTest::newRow("no such file")
            << inDir(QStringLiteral("nothing.mdb")) << QStringLiteral("open") << O::NotAccess
            << QByteArray("not an Access database");
    }
    void refusals() {
        QFETCH(QString, path);
        QFETCH(QString, step);
        QFETCH(JetFile::Opened, opened);
        QFETCH(QByteArray, fragment);
        const bool exists = QFile::exists(path);
        const std::string before = exists ? qv::test::fileBytes(path.toStdString()) : "";
        {
            JetFile file;
            std::string error;
            QCOMPARE(file.open(path.toStdString(), error), opened);
            if (step == QLatin1String("open")) {
                QVERIFY2(error.starts_with(path.toStdString() + ": ") &&
                             error.find(fragment.toStdString()) != std::string::npos &&
                             error.find('\n') == std::string::npos,
                         error.c_str());
                QVERIFY(!file.tables());
            } else {
                const auto tables = file.tables();
                QCOMPARE(bool(tables), step != QLatin1String("catalog"));
                if (step != QLatin1String("catalog")) {
                    const auto people = file.table("people");
                    QCOMPARE(bool(people), step == QLatin1String("rows"));
                    if (people) {
                        while (people->next()) {
                        }
                        QVERIFY(people->damaged());
                    }
                }
            }
        }
        QCOMPARE(QFile::exists(path), exists);
        if (exists) {
            QCOMPARE(qv::test::fileBytes(path.toStdString()), before);
        }
    }
};

QTEST_GUILESS_MAIN(JetPagesTest)
#include "test_jet_pages.moc"
