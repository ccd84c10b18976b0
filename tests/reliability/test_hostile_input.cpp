// Hostile texts pasted into the real windows: quotes, wildcards, backslashes, control characters,
// megabyte texts and unpaired UTF-16 surrogates. The search statement never breaks or changes
// meaning, nothing crashes, and what was typed is what is stored.
//
// UTF-8 cannot hold an unpaired surrogate, which is no character at all: such a code unit is
// stored as U+FFFD, the replacement character, and every other character exactly as typed.
// gcc 12 at -O3 reports a false -Wrestrict inside std::string's appends in this file (GCC bug
// 105329); the appends are ordinary.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
#include "forms/ControlNames.h"
#include "forms/GridControl.h"
#include "manager/AccountManagerWindow.h"
#include "tests/support/GuiFixture.h"
#include "tests/support/ManagerDriver.h"
#include "tests/support/ProgramWindows.h"
#include "tests/support/VaultFixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QStringEncoder>
#include <QTest>

#include <algorithm>

using namespace qv;
using app::WindowKind;
using Rows = std::vector<std::vector<std::optional<std::string>>>;

namespace {

constexpr int kMegabyte = 1 << 20;
constexpr int kMegabyteRecord = 13;

// What the vault must hold for a typed text. Stateless, or a surrogate at the very end would be
// held back for a next call instead of being replaced.
QByteArray storedForm(const QString& text) {
    QStringEncoder utf8(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    return utf8.encode(text);
}

QString surrogates() {
    return QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b") + QChar(0xDC00) +
           QStringLiteral("c😀");
}

// Puts the text on the clipboard and pastes it over the box's contents, as a user would.
void paste(QWidget* box, const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
}

// Site names that each stress the statement in their own way; record 10 has none.
const QStringList kSiteNames{
    QStringLiteral("O'Brien's"),
    QStringLiteral("100% off"),
    QStringLiteral("under_score"),
    QStringLiteral("back\\slash"),
    QStringLiteral("tab\there"),
    QStringLiteral("ctl\x01\x1b"),
    QStringLiteral("line\nbreak"),
    QStringLiteral("'; drop table qvacct; --"),
    QStringLiteral("京东 Store"),
    QString(),
    QStringLiteral("what?"),
    QStringLiteral("bad") + QChar(0xFFFD) + QStringLiteral("char"),
    QString(), // record 13: a megabyte of x, then "needle", made by the engine
    QStringLiteral("😀 smile"),
};

std::string sqlText(const QString& text) {
    return "'" + QString(text).replace(QLatin1Char('\''), QStringLiteral("''")).toStdString() + "'";
}

QStringList numbers(std::initializer_list<int> ids) {
    QStringList list;
    for (int id : ids) {
        list.append(QString::number(id));
    }
    return list;
}

QStringList sorted(QStringList list) {
    std::sort(list.begin(), list.end(),
              [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    return list;
}

const QList<forms::EditBox> kBoxes{
    forms::manager::kSiteBox,      forms::manager::kAccountBox,   forms::manager::kNoteBox,
    forms::manager::kUrlBox,       forms::manager::kPasswordBox,  forms::manager::kEmailBox,
    forms::manager::kQuestion1Box, forms::manager::kQuestion2Box, forms::manager::kQuestion3Box};

bool isMultiLine(forms::EditBox box) {
    const QString name = QString::fromUtf16(box.name);
    return name == QString::fromUtf16(forms::manager::kNoteBox.name) ||
           name == QString::fromUtf16(forms::manager::kUrlBox.name);
}

using Manager = test::ManagerDriver;

} // namespace

class HostileInputTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::startProgramShell(); }
    void cleanup() { test::destroyAllWindows(); }

    // Texts without % or _ find exactly the records whose site name contains them (letter case
    // of ASCII letters aside, as the engine's LIKE decides); % and _ keep their wildcard meaning.
    void search_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("found");
        const QStringList allNamed = numbers({1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14});
        QTest::newRow("quote") << QStringLiteral("'") << numbers({1, 8});
        QTest::newRow("O'Brien") << QStringLiteral("O'Brien") << numbers({1});
        QTest::newRow("injection") << QStringLiteral("; drop table qvacct; --") << numbers({8});
        QTest::newRow("always true") << QStringLiteral("' or '1'='1") << QStringList();
        QTest::newRow("percent is a wildcard") << QStringLiteral("%") << allNamed;
        QTest::newRow("underscore is a wildcard") << QStringLiteral("_") << allNamed;
        QTest::newRow("wildcards inside") << QStringLiteral("r_s") << numbers({3});
        QTest::newRow("backslash") << QStringLiteral("\\") << numbers({4});
        QTest::newRow("tab") << QStringLiteral("\t") << numbers({5});
        QTest::newRow("control characters") << QStringLiteral("\x01\x1b") << numbers({6});
        QTest::newRow("line feed") << QStringLiteral("\n") << numbers({7});
        QTest::newRow("ASCII case") << QStringLiteral("STORE") << numbers({9});
        QTest::newRow("chinese") << QStringLiteral("京东") << numbers({9});
        QTest::newRow("emoji") << QStringLiteral("😀") << numbers({14});
        QTest::newRow("unpaired surrogate") << QString(QChar(0xD800)) << numbers({12});
        QTest::newRow("40 KB") << QString(40000, QLatin1Char('x')) << numbers({kMegabyteRecord});
        QTest::newRow("1 MB") << QString(kMegabyte, QLatin1Char('x')) << numbers({kMegabyteRecord});
    }
    void search() {
        QFETCH(QString, text);
        QFETCH(QStringList, found);
        std::string setup = "insert into qvacct (网站名) values ";
        for (int i = 0; i < kSiteNames.size(); ++i) {
            const QString& name = kSiteNames[i];
            setup += (i ? ", (" : "(");
            if (i + 1 == kMegabyteRecord) {
                setup += "replace(hex(zeroblob(" + std::to_string(kMegabyte / 2) +
                         ")), '0', 'x') || 'needle'";
            } else {
                setup += name.isNull() ? "NULL" : sqlText(name);
            }
            setup += ")";
        }
        Manager m(setup + ";");
        QCOMPARE(m.grid->rowCount(), int(kSiteNames.size()) + 1);
        paste(m.window->control(forms::manager::kSearchBox), text);
        QCOMPARE(m.window->text(forms::manager::kSearchBox), text);
        m.click(forms::manager::kSearchButton);
        QVERIFY2(m.boxes.shown().isEmpty(), qPrintable(m.boxes.texts().join(u'|')));
        QCOMPARE(sorted(m.listed()), found);
        QCOMPARE(test::querySql(m.dir.vault(), "select count(*) from qvacct"),
                 (Rows{{std::to_string(kSiteNames.size())}}));
    }

    // Pasted into all nine detail boxes, saved, and shown again after selecting the record
    // anew: each box shows, and the vault holds, exactly what was pasted.
    void detailsRoundTrip_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("quotes, wildcards, backslashes")
            << QStringLiteral("it's \"100%\" _x_ '' \\ \\' %_");
        QTest::newRow("control characters") << QStringLiteral("a\tb\001c\033d\177e\013f");
        QTest::newRow("line feeds") << QStringLiteral("one\ntwo\n\nfour");
        QTest::newRow("carriage returns and paragraph separator")
            << QStringLiteral("one\r\ntwo\rthree") + QChar(0x2029) + QStringLiteral("four");
        QTest::newRow("unpaired surrogates") << surrogates();
        QString megabyte;
        while (megabyte.size() < kMegabyte) {
            megabyte += QStringLiteral("保险 vault ");
        }
        QTest::newRow("1 MB") << megabyte;
    }
    void detailsRoundTrip() {
        QFETCH(QString, text);
        Manager m("insert into qvacct (网站名) values ('one'), ('two');");
        m.select(1);
        for (int k = 0; k < kBoxes.size(); ++k) {
            paste(m.window->control(kBoxes[k]), text + QString::number(k + 1));
        }
        m.click(forms::manager::kSaveButton);
        QVERIFY(m.boxes.shown().isEmpty());
        m.select(2);
        m.select(1);
        const Rows stored = test::querySql(m.dir.vault(), "select * from qvacct where 编号=1");
        QStringList differing;
        for (int k = 0; k < kBoxes.size(); ++k) {
            QString typed = text + QString::number(k + 1);
            if (isMultiLine(kBoxes[k])) {
                // A multi-line box takes every pasted line break as a new line, stored as LF.
                typed.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                    .replace(QLatin1Char('\r'), QLatin1Char('\n'))
                    .replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
            }
            const QByteArray expected = storedForm(typed);
            if (m.window->text(kBoxes[k]) != QString::fromUtf8(expected) ||
                QByteArray::fromStdString(stored[0][size_t(k + 1)].value_or("")) != expected) {
                differing.append(QString::fromUtf16(kBoxes[k].name));
            }
        }
        QCOMPARE(differing, QStringList());
    }

    // Line breaks stored by another program (CR LF, a lone CR, U+2029) survive a save of the
    // record when the user did not touch that box.
    void untouchedLineBreaksSurviveASave() {
        Manager m("insert into qvacct (网站名, 备注, 网址) values "
                  "('one', 'a' || char(13, 10) || 'b' || char(13) || 'c' || char(8233) || 'd', "
                  "'x' || char(13, 10));");
        const Rows before = test::querySql(m.dir.vault(), "select 备注, 网址 from qvacct");
        m.select(1);
        paste(m.window->control(forms::manager::kSiteBox), QStringLiteral("two"));
        m.click(forms::manager::kSaveButton);
        QCOMPARE(test::querySql(m.dir.vault(), "select 备注, 网址 from qvacct"), before);
        QCOMPARE(test::querySql(m.dir.vault(), "select 网站名 from qvacct"), (Rows{{"two"}}));
    }

    // A master password of hostile characters is stored as typed, and typing it again opens.
    void masterPassword_data() {
        QTest::addColumn<QString>("password");
        QTest::newRow("quotes, wildcards, backslashes") << QStringLiteral("p'w\"%_\\");
        QTest::newRow("control characters") << QStringLiteral("\tp\x01w\x1b");
        QTest::newRow("unpaired surrogates") << surrogates();
        QTest::newRow("ends in half an emoji") << QStringLiteral("pw") + QChar(0xD83D);
    }
    void masterPassword() {
        QFETCH(QString, password);
        test::ProgramDir dir;
        dir.enter();
        test::MessageRecorder boxes;
        app::LoadWindow(WindowKind::SetPassword);
        forms::FormWindow* start = app::LoadedWindow(WindowKind::SetPassword);
        paste(start->control(forms::setpassword::kPasswordBox), password);
        paste(start->control(forms::setpassword::kRepeatBox), password);
        QTest::mouseClick(start->control(forms::gates::kOkButton), Qt::LeftButton);
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("成功设置密码")});
        test::turnEventLoop();

        boxes.clear();
        forms::FormWindow* login = app::LoadedWindow(WindowKind::Login);
        paste(login->control(forms::login::kPasswordBox), password);
        QTest::mouseClick(login->control(forms::login::kOkButton), Qt::LeftButton);
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("欢迎使用")});
        QVERIFY(app::LoadedWindow(WindowKind::AccountManager));
        QCOMPARE(test::querySql(dir.vault(), "select * from 密码"),
                 (Rows{{storedForm(password).toStdString()}}));
    }
};

QTEST_MAIN(HostileInputTest)
#include "test_hostile_input.moc"
