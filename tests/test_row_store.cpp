// The record set's row store on its own: values come back exactly as they went in, a change never
// writes over bytes already handed out, and the texts outlive the store for whoever shares them.
#include "store/RowStore.h"

#include <QTest>

#include <string>
#include <vector>

using qv::store::RowStore;
using qv::store::Value;

namespace {

Value text(std::string_view bytes) {
    Value value;
    value.kind = Value::Kind::Text;
    value.bytes = bytes;
    return value;
}

Value integer(long long number) {
    Value value;
    value.kind = Value::Kind::Integer;
    value.integer = number;
    return value;
}

std::string shownValue(const Value& value) {
    switch (value.kind) {
    case Value::Kind::Null:
        return "<NULL>";
    case Value::Kind::Integer:
        return std::to_string(value.integer);
    default:
        return std::string(value.bytes);
    }
}

std::string shown(const RowStore& rows, size_t row, size_t column) {
    return shownValue(rows.value(row, column));
}

} // namespace

class RowStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each kind at the edges of how it is packed: a whole number that is or is not the row's
    // rowid, texts around the longest kept with their length in the tag and around the one-
    // and two-byte lengths after it, blobs, reals; added, put in and replaced under another
    // rowid.
    void everyKindAtItsEdges() {
        std::vector<Value> values{Value{}, integer(42), integer(43), integer(INT64_MIN),
                                  integer(INT64_MAX)};
        Value real;
        real.kind = Value::Kind::Real;
        real.real = -0.5;
        values.push_back(real);
        std::vector<std::string> texts;
        for (size_t length : {0, 1, 249, 250, 251, 16383, 16384}) {
            texts.push_back(std::string(length, 'a') + "z");
        }
        for (const std::string& t : texts) {
            values.push_back(text(std::string_view(t).substr(1)));
        }
        const std::string bytes("\0\x01\xff", 3);
        for (size_t length : {0, 3}) {
            Value blob;
            blob.kind = Value::Kind::Blob;
            blob.bytes = std::string_view(bytes).substr(0, length);
            values.push_back(blob);
        }
        const auto same = [](const Value& a, const Value& b) {
            return a.kind == b.kind && a.integer == b.integer && a.bytes == b.bytes &&
                   (a.real == b.real || (a.real != a.real && b.real != b.real));
        };
        for (const Value& value : values) {
            RowStore rows(2);
            const Value row[] = {value, integer(42)};
            rows.append(42, row);
            rows.insert(0, 41, row);
            QVERIFY(same(rows.value(0, 0), value) && same(rows.value(1, 0), value));
            QVERIFY(same(rows.value(0, 1), integer(42)) && same(rows.value(1, 1), integer(42)));
            rows.replace(1, 7, row);
            QCOMPARE(rows.rowid(1), sqlite3_int64(7));
            QVERIFY(same(rows.value(1, 0), value));
            QVERIFY(same(rows.value(1, 1), integer(42)));
        }
    }

    void valuesComeBackExactly() {
        RowStore rows(4);
        const std::string nul("a\0b", 3);
        const std::string large(700 * 1024, 'x'); // more than half a chunk: a block of its own
        const Value first[] = {integer(-7), text(""), text(nul), Value{}};
        const Value second[] = {integer(1LL << 40), text("中文 😀"), text(large), text("z")};
        rows.append(3, first);
        rows.append(9, second);
        QCOMPARE(rows.size(), size_t(2));
        QCOMPARE(shown(rows, 0, 0), std::string("-7"));
        QCOMPARE(rows.value(0, 1).kind, Value::Kind::Text); // empty text is not NULL
        QCOMPARE(shown(rows, 0, 2), nul);
        QCOMPARE(shown(rows, 0, 3), std::string("<NULL>"));
        QCOMPARE(shown(rows, 1, 0), std::to_string(1LL << 40));
        QCOMPARE(shown(rows, 1, 1), std::string("中文 😀"));
        QCOMPARE(shown(rows, 1, 2), large);
        QCOMPARE(shown(rows, 1, 3), std::string("z"));
        // A row read in one pass, whole or its first columns, gives the same values.
        for (size_t row = 0; row < rows.size(); ++row) {
            for (size_t count = 1; count <= 4; ++count) {
                size_t visited = 0;
                rows.visitValues(row, count, [&](size_t column, const Value& value) {
                    QCOMPARE(column, visited++);
                    QCOMPARE(value.kind, rows.value(row, column).kind);
                    QCOMPARE(shownValue(value), shown(rows, row, column));
                });
                QCOMPARE(visited, count);
            }
        }
    }

    // The grid keeps views of the texts: a replaced, erased or inserted row, or the end of the
    // store itself, never changes or frees bytes already handed out.
    void handedOutTextsStay() {
        auto rows = std::make_unique<RowStore>(2);
        const Value a[] = {integer(1), text("alpha")};
        const Value b[] = {integer(2), text("beta")};
        const Value c[] = {integer(5), text("gamma")};
        rows->append(1, a);
        rows->append(2, b);
        rows->append(5, c);
        const std::string_view alpha = rows->value(0, 1).bytes;
        const std::string_view beta = rows->value(1, 1).bytes;
        const std::shared_ptr<const void> storage = rows->storage();

        const Value changed[] = {integer(1), text("ALPHA, longer now")};
        rows->replace(0, 1, changed);
        rows->erase(1);
        const Value added[] = {integer(3), text("delta")};
        QVERIFY(rows->inRowidOrder());
        QCOMPARE(rows->lowerBound(3), size_t(1));
        QCOMPARE(rows->lowerBound(6), size_t(2));
        rows->insert(rows->lowerBound(3), 3, added);
        QVERIFY(rows->inRowidOrder());
        QCOMPARE(shown(*rows, 0, 1), std::string("ALPHA, longer now"));
        QCOMPARE(shown(*rows, 1, 1), std::string("delta"));
        QCOMPARE(shown(*rows, 2, 1), std::string("gamma"));
        QCOMPARE(rows->rowid(1), sqlite3_int64(3));

        rows.reset(); // the result is gone; what was shared stays
        QCOMPARE(alpha, std::string_view("alpha"));
        QCOMPARE(beta, std::string_view("beta"));
        QVERIFY(storage);
    }

    void rowidOrder() {
        RowStore rows(1);
        const Value v[] = {integer(0)};
        rows.append(4, v);
        rows.append(2, v);
        QVERIFY(!rows.inRowidOrder());
    }
};

QTEST_GUILESS_MAIN(RowStoreTest)
#include "test_row_store.moc"
