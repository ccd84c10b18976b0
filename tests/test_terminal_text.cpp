// What the vault tool does to a text before a terminal sees it: which characters become escapes
// and how they read, case by case, and, over every code point, that exactly the controls, the
// format characters (as Qt's Unicode data classes them) and the line and paragraph separators
// are escaped.

#include "tools/Cli.h"

#include <QChar>
#include <QTest>

using qv::tool::escapeForLine;
using qv::tool::escapeForMessage;

namespace {

// A code point as UTF-8 (by hand: Qt's conversion from UCS-4 drops a leading U+FEFF).
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

} // namespace

class TerminalTextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void escapes_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("message");
        const auto row = [](const char* name, const QByteArray& text, const QByteArray& line,
                            const QByteArray& message) {
            QTest::newRow(name) << text << line << message;
        };
        row("plain, Chinese, emoji", "site 网站 😀", "site 网站 😀", "site 网站 😀");
        row("combining accent", "e\u0301", "e\u0301", "e\u0301");
        row("backslash", "a\\b", "a\\\\b", "a\\b");
        row("C0 and DEL", "\t\n\r\x1b[31m\x7f", "\\t\\n\\r\\x1b[31m\\x7f",
            "\\t\\n\\r\\x1b[31m\\x7f");
        row("C1",
            "\xc2\x9b"
            "2J\xc2\x85",
            "\\u009b2J\\u0085", "\\u009b2J\\u0085");
        row("not UTF-8", "\xff\xc3(", "\\xff\\xc3(", "\\xff\\xc3(");
        row("right-to-left override", "\u202Egpj.exe", "\\u202egpj.exe", "\\u202egpj.exe");
        row("marks and isolates", "\u200E\u200F\u061C\u2066x\u2069",
            "\\u200e\\u200f\\u061c\\u2066x\\u2069", "\\u200e\\u200f\\u061c\\u2066x\\u2069");
        row("soft hyphen, zero widths, byte order mark", "a\u00ADb\u200Bc\u200Dd\uFEFF",
            "a\\u00adb\\u200bc\\u200dd\\ufeff", "a\\u00adb\\u200bc\\u200dd\\ufeff");
        row("line and paragraph separators", "a\u2028b\u2029", "a\\u2028b\\u2029",
            "a\\u2028b\\u2029");
        row("tags past U+FFFF", "\U000E0001\U000E0041\U000E007F",
            "\\U000e0001\\U000e0041\\U000e007f", "\\U000e0001\\U000e0041\\U000e007f");
        row("newest format characters", "\U0001343F\U0001BCA3", "\\U0001343f\\U0001bca3",
            "\\U0001343f\\U0001bca3");
    }
    void escapes() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, message);
        QCOMPARE(QByteArray::fromStdString(escapeForLine(text.toStdString())), line);
        QCOMPARE(QByteArray::fromStdString(escapeForMessage(text.toStdString())), message);
    }

    // Every code point: escaped when Qt classes it a control or a format character or it is
    // U+2028 or U+2029 (a format character newer than Qt's data may be escaped too), and
    // otherwise passed as it is.
    void exactlyTheInvisibleCharactersAreEscaped() {
        int escaped = 0;
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) {
                continue;
            }
            const std::string text = utf8(c);
            const bool wasEscaped = escapeForLine(text) != text;
            const QChar::Category category = QChar::category(c);
            const bool invisible = category == QChar::Other_Control ||
                                   category == QChar::Other_Format || c == 0x2028 || c == 0x2029 ||
                                   c == '\\';
            if (wasEscaped && !invisible) {
                QVERIFY2(QChar::unicodeVersion(c) == QChar::Unicode_Unassigned,
                         qPrintable(QStringLiteral("U+%1 escaped").arg(uint(c), 4, 16)));
            } else {
                QVERIFY2(wasEscaped == invisible,
                         qPrintable(QStringLiteral("U+%1 not escaped").arg(uint(c), 4, 16)));
            }
            escaped += wasEscaped;
        }
        // 65 controls, 2 separators, the backslash, and the format characters of Unicode 15.1.
        QCOMPARE(escaped, 65 + 2 + 1 + 170);
    }
};

QTEST_GUILESS_MAIN(TerminalTextTest)
#include "test_terminal_text.moc"
