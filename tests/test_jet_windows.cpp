// The old program's Access vault and the windows: once qvault import has brought it over, its
// accounts are listed, found and edited in the real account manager; left in place of the vault,
// it is refused with the usual error box, whose text says how to bring it over.
#include "app/Texts.h"
#include "forms/ControlNames.h"
#include "forms/GridControl.h"
#include "tests/jet/SampleVault.h"
#include "tests/support/GuiFixture.h"
#include "tests/support/ManagerDriver.h"
#include "tests/support/ProgramWindows.h"
#include "tests/support/VaultFixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>

using namespace qv;
using app::WindowKind;
namespace jet = qv::test::jet;
using Rows = std::vector<std::vector<std::optional<std::string>>>;

namespace {

void writeFile(const std::string& path, const std::string& bytes) {
    test::writeFileBytes(path, bytes);
}

QString cell(const jet::Cell& value) {
    return QString::fromStdString(value.value_or(""));
}

struct Shown {
    QString text;
    QString title;
    int style = -1;
};

// The one box a window shows when it is loaded over the vault file holding bytes.
Shown boxOver(WindowKind kind, const std::string& bytes) {
    test::ProgramDir dir;
    dir.enter();
    writeFile(dir.vault(), bytes);
    Shown shown;
    {
        test::MessageRecorder boxes;
        app::LoadWindow(kind);
        test::turnEventLoop();
        if (boxes.shown().size() == 1) {
            shown = {boxes.shown()[0].text, boxes.shown()[0].title, boxes.shown()[0].style};
        }
    }
    test::destroyAllWindows();
    if (test::fileBytes(dir.vault()) != bytes) {
        shown.text = QStringLiteral("(the file was changed)");
    }
    return shown;
}

} // namespace

class JetWindowsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::startProgramShell(); }
    void cleanup() { test::destroyAllWindows(); }

    void importedAccountsInTheWindows() {
        const std::vector<jet::Row> accounts = jet::sampleAccounts(1000);
        test::ProgramDir dir;
        const std::string old = dir.path().toStdString() + "/old.mdb";
        writeFile(old, jet::sampleVault(1000));
        QProcess tool;
        tool.start(QStringLiteral(QV_QVAULT_PATH),
                   {QStringLiteral("import"), QString::fromStdString(dir.vault()),
                    QString::fromStdString(old)});
        QVERIFY(tool.waitForFinished(120000));
        QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());

        dir.enter();
        test::MessageRecorder boxes;
        app::LoadWindow(WindowKind::AccountManager);
        forms::FormWindow* w = app::LoadedWindow(WindowKind::AccountManager);
        forms::GridControl* grid = w->control(forms::manager::kGrid);
        QVERIFY(boxes.shown().isEmpty());
        QCOMPARE(grid->rowCount(), 1001);
        for (int r = 1; r <= 1000; ++r) {
            QCOMPARE(grid->cellText(r, 0), QString::number(r));
            QCOMPARE(grid->cellText(r, 1), cell(accounts[size_t(r - 1)][1]));
            QCOMPARE(grid->cellText(r, 3), cell(accounts[size_t(r - 1)][3]));
        }

        // Found by a part of its Chinese site name, and shown whole, emoji and all.
        const auto find = [&](const QString& text, int index, int column) {
            w->setText(forms::manager::kSearchBox, text);
            QTest::mouseClick(w->control(forms::manager::kSearchButton), Qt::LeftButton);
            QCOMPARE(grid->rowCount(), 2);
            QCOMPARE(grid->cellText(1, 0), QString::number(index + 1));
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                              grid->cellRect(1, column).center());
            for (int k = 1; k < test::kDetailBoxes.size(); ++k) {
                QCOMPARE(w->text(test::kDetailBoxes[k]), cell(accounts[size_t(index)][size_t(k)]));
            }
        };
        find(QStringLiteral("笑脸"), 1, 1);
        // A new current cell is what refills the boxes.
        find(QStringLiteral("长备注"), 5, 2); // the 10 KB note

        w->setText(forms::manager::kAccountBox, QString::fromUtf8("新账号😀"));
        QTest::mouseClick(w->control(forms::manager::kSaveButton), Qt::LeftButton);
        QVERIFY(boxes.shown().isEmpty());
        const Rows stored = test::querySql(dir.vault(), "select * from qvacct where 编号=6");
        jet::Row expected = accounts[5];
        expected[0] = "6";
        expected[2] = "新账号😀";
        QCOMPARE(stored, Rows{expected});
        QCOMPARE(grid->rowCount(), 1001);
        QCOMPARE(grid->cellText(6, 2), QString::fromUtf8("新账号😀"));
    }

    void jetFileInPlaceOfTheVault_data() {
        QTest::addColumn<int>("number");
        QTest::newRow("start-up window") << int(WindowKind::SetPassword);
        QTest::newRow("login window") << int(WindowKind::Login);
        QTest::newRow("account manager") << int(WindowKind::AccountManager);
    }
    void jetFileInPlaceOfTheVault() {
        QFETCH(int, number);
        const auto kind = static_cast<WindowKind>(number);
        const std::string jetFile = jet::sampleVault(3);
        // Any other file that is no vault, of the same size, gives the box as it always was.
        std::string other = jetFile;
        other.replace(0, 19, "not an Access file.");
        const Shown plain = boxOver(kind, other);
        QVERIFY(!plain.text.isEmpty());
        QVERIFY(!plain.text.contains(QStringLiteral("qvault")));
        const Shown shown = boxOver(kind, jetFile);
        QCOMPARE(shown.text,
                 plain.text + QStringLiteral("\n\n") + app::kLegacyVaultHint.toString());
        QCOMPARE(shown.title, plain.title);
        QCOMPARE(shown.style, plain.style);
    }
};

QTEST_MAIN(JetWindowsTest)
#include "test_jet_windows.moc"
