// The leaked-password hash list on its own, on small files written here: lookups in sorted lists
// of every accepted shape (counts or none, CRLF, lower case, no final line end, one read or many
// probes), the same answers from reading the list whole in any order, and the files it must
// refuse rather than search: empty, not a regular file (a FIFO must not make it wait), not a
// list, and sorted some other way, which a search would silently get wrong.

#include "vault/HashList.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>

using qv::vault::HashList;
using qv::vault::HashListFault;
using qv::vault::Sha1Hex;

namespace {

QByteArray sha1Upper(const QByteArray& text) {
    return QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex().toUpper();
}

Sha1Hex toHex(const QByteArray& upper) {
    Sha1Hex hex{};
    std::copy_n(upper.constData(), hex.size(), hex.begin());
    return hex;
}

// The hashes of "leaked N" for N below count, each with the count N + 1, sorted by hash.
QList<QByteArray> sortedLines(int count) {
    QList<QByteArray> lines;
    for (int i = 0; i < count; ++i) {
        lines.append(sha1Upper("leaked " + QByteArray::number(i)) + ':' +
                     QByteArray::number(i + 1));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The count a line gives, -1 for a hash not in lines.
long long countIn(const QList<QByteArray>& lines, const QByteArray& hash) {
    for (const QByteArray& line : lines) {
        if (line.left(40).toUpper() == hash) {
            return line.size() > 41 ? line.mid(41).toLongLong() : 0;
        }
    }
    return -1;
}

} // namespace

class HashListTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;

    QString write(const QString& name, const QByteArray& bytes) const {
        QFile file(dir_->filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            return {};
        }
        return file.fileName();
    }
    QString writeLines(const QString& name, const QList<QByteArray>& lines,
                       const QByteArray& lineEnd = "\n", bool finalEnd = true) const {
        QByteArray bytes = lines.join(lineEnd);
        if (finalEnd) {
            bytes += lineEnd;
        }
        return write(name, bytes);
    }

    // Opening by hash must refuse the file, with the fault's kind as given.
    static void verifyRefused(const QString& path, HashList::Order order,
                              const std::string& expected, bool outOfOrder) {
        HashList list;
        HashListFault fault;
        QVERIFY2(!list.open(path.toStdString(), order, fault), qPrintable(path));
        QVERIFY2(fault.message.find(expected) != std::string::npos, fault.message.c_str());
        QVERIFY(fault.message.find('\n') == std::string::npos);
        QCOMPARE(fault.outOfOrder, outOfOrder);
    }

    // Reads the list at path whole, as a list in any order is read, for the count of each of
    // hashes. The fault's message when opening or reading fails, otherwise empty.
    static std::string readWhole(const QString& path, const std::vector<Sha1Hex>& hashes,
                                 std::vector<long long>& counts) {
        HashList whole;
        HashListFault fault;
        if (!whole.open(path.toStdString(), HashList::Order::Any, fault) ||
            !whole.findAll(hashes, counts, fault)) {
            return fault.message.empty() ? "failed without a message" : fault.message;
        }
        return {};
    }

private Q_SLOTS:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }

    // Every listed hash is found with its count, the first and last lines included, and hashes
    // next to listed ones are not; reading the list whole in any order gives the same answers.
    void sortedListsAreSearchedWhereTheyLie_data() {
        QTest::addColumn<int>("lines");
        QTest::addColumn<QByteArray>("lineEnd");
        QTest::addColumn<bool>("counts");
        QTest::addColumn<bool>("lowerCase");
        QTest::addColumn<bool>("finalEnd");
        QTest::newRow("one line, no line end") << 1 << QByteArray("\n") << true << false << false;
        QTest::newRow("within one read, CRLF") << 40 << QByteArray("\r\n") << true << false << true;
        QTest::newRow("probed, LF, counts") << 20000 << QByteArray("\n") << true << false << true;
        QTest::newRow("probed, CRLF, no counts, no final line end")
            << 20000 << QByteArray("\r\n") << false << false << false;
        QTest::newRow("probed, lower case") << 20000 << QByteArray("\n") << true << true << true;
    }
    void sortedListsAreSearchedWhereTheyLie() {
        QFETCH(int, lines);
        QFETCH(QByteArray, lineEnd);
        QFETCH(bool, counts);
        QFETCH(bool, lowerCase);
        QFETCH(bool, finalEnd);
        QList<QByteArray> listed = sortedLines(lines);
        for (QByteArray& line : listed) {
            line = counts ? line : line.left(40);
            line = lowerCase ? line.toLower() : line;
        }
        const QString path = writeLines(QStringLiteral("sorted.txt"), listed, lineEnd, finalEnd);

        QList<QByteArray> asked;
        for (const int i : {0, 1, lines / 2, lines - 1}) {
            asked.append(listed[std::min(i, lines - 1)].left(40).toUpper());
        }
        for (const QByteArray& hash : QList<QByteArray>(asked)) {
            QByteArray nearMiss = hash;
            nearMiss[39] = nearMiss[39] == '0' ? '1' : '0';
            asked.append(nearMiss);
        }
        asked.append(QByteArray(40, '0'));
        asked.append(QByteArray(40, 'F'));
        asked.append(sha1Upper("not listed"));

        HashList sorted;
        HashListFault fault;
        QVERIFY2(sorted.open(path.toStdString(), HashList::Order::ByHash, fault),
                 fault.message.c_str());
        std::vector<Sha1Hex> hashes;
        for (const QByteArray& hash : asked) {
            long long count = -2;
            QVERIFY2(sorted.find(toHex(hash), count, fault), fault.message.c_str());
            QCOMPARE(count, countIn(listed, hash));
            hashes.push_back(toHex(hash));
        }
        std::vector<long long> found;
        const std::string problem = readWhole(path, hashes, found);
        QVERIFY2(problem.empty(), problem.c_str());
        for (qsizetype i = 0; i < asked.size(); ++i) {
            QCOMPARE(found[size_t(i)], countIn(listed, asked[i]));
        }
    }

    // The list as also published, by prevalence (here: shuffled, the most common first), is
    // refused for searching, since a search would miss what it holds; read whole it gives
    // every count.
    void aListInAnotherOrderIsOnlyReadWhole_data() {
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("twoSortedLists");
        QTest::newRow("shuffled, within one read") << 30 << false;
        QTest::newRow("shuffled, many reads") << 20000 << false;
        // Each half sorted: only the place where the second begins is out of order.
        QTest::newRow("two sorted lists one after the other") << 20000 << true;
    }
    void aListInAnotherOrderIsOnlyReadWhole() {
        QFETCH(int, lines);
        QFETCH(bool, twoSortedLists);
        QList<QByteArray> listed = sortedLines(lines);
        QRandomGenerator random(7);
        std::shuffle(listed.begin(), listed.end(), random);
        if (twoSortedLists) {
            std::sort(listed.begin(), listed.begin() + lines / 3);
            std::sort(listed.begin() + lines / 3, listed.end());
        }
        const QString path = writeLines(QStringLiteral("by prevalence.txt"), listed, "\r\n");
        verifyRefused(path, HashList::Order::ByHash, "not sorted by hash", true);
        verifyRefused(
            path, HashList::Order::ByHash,
            "(LC_ALL=C sort -o '" + path.toStdString() + "' '" + path.toStdString() + "')", true);

        std::vector<Sha1Hex> hashes;
        for (const QByteArray& line : listed) {
            hashes.push_back(toHex(line.left(40)));
        }
        hashes.push_back(toHex(sha1Upper("not listed")));
        std::vector<long long> counts;
        const std::string problem = readWhole(path, hashes, counts);
        QVERIFY2(problem.empty(), problem.c_str());
        for (qsizetype i = 0; i < listed.size(); ++i) {
            QCOMPARE(counts[size_t(i)], listed[i].mid(41).toLongLong());
        }
        QCOMPARE(counts.back(), -1LL);
    }

    // One pair of neighbours swapped far from the places opening looks at: a search that passes
    // there either answers right or sees the pair and refuses; it never misses the hash that is
    // out of place. Searches elsewhere still answer.
    void disorderIsSeenWhereTheSearchGoes() {
        constexpr int kLines = 20000;
        QList<QByteArray> listed = sortedLines(kLines);
        // Half-way between two of the 64 places opening checks.
        const int swapped = kLines / 64 * 10 + kLines / 128;
        listed.swapItemsAt(swapped, swapped + 1);
        const QString path = writeLines(QStringLiteral("one swap.txt"), listed);
        HashList list;
        HashListFault fault;
        QVERIFY2(list.open(path.toStdString(), HashList::Order::ByHash, fault),
                 fault.message.c_str());
        int refused = 0;
        for (int i = swapped - 60; i < swapped + 60; ++i) {
            long long count = -2;
            if (list.find(toHex(listed[i].left(40)), count, fault)) {
                QCOMPARE(count, listed[i].mid(41).toLongLong());
            } else {
                QVERIFY2(fault.outOfOrder, fault.message.c_str());
                ++refused;
            }
        }
        QVERIFY(refused > 0);
        long long count = -2;
        QVERIFY2(list.find(toHex(listed[kLines - 3].left(40)), count, fault),
                 fault.message.c_str());
        QCOMPARE(count, listed[kLines - 3].mid(41).toLongLong());
    }

    void filesThatAreNoListAreRefused() {
        const QString fifo = dir_->filePath(QStringLiteral("fifo"));
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString words = write(QStringLiteral("words.txt"), "password\n123456\n");
        const QByteArray hash = sha1Upper("x");
        const QString tooLong = write(QStringLiteral("long line.txt"),
                                      hash + ':' + QByteArray(80, '1') + "\n" + hash + "\n");
        const QString empty = write(QStringLiteral("empty.txt"), {});
        struct Case {
            QString path;
            const char* expected;
        };
        const Case cases[] = {
            {empty, "empty"},
            {fifo, "not a regular file"}, // opened without waiting for a writer
            {dir_->path(), "not a regular file"},
            {QStringLiteral("/dev/zero"), "not a regular file"},
            {dir_->filePath(QStringLiteral("missing.txt")), "cannot open"},
            {words, "not a list of SHA-1 hashes (the line at byte 0"},
            {tooLong, "not a list of SHA-1 hashes"},
        };
        for (const HashList::Order order : {HashList::Order::ByHash, HashList::Order::Any}) {
            for (const Case& c : cases) {
                if (order == HashList::Order::Any && (c.path == words || c.path == tooLong)) {
                    // Read whole, a list is only found malformed by reading it.
                    HashList list;
                    HashListFault fault;
                    std::vector<long long> counts;
                    QVERIFY(list.open(c.path.toStdString(), order, fault));
                    QVERIFY(!list.findAll(std::vector<Sha1Hex>{toHex(hash)}, counts, fault));
                    QVERIFY2(fault.message.find("not a list of SHA-1 hashes") != std::string::npos,
                             fault.message.c_str());
                    continue;
                }
                verifyRefused(c.path, order, c.expected, false);
            }
        }
    }
};

QTEST_GUILESS_MAIN(HashListTest)
#include "test_hash_list.moc"
