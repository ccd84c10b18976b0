// The vault tool's everyday commands run as a user runs them, on real vault files: the health
// report of weak, reused and leaked passwords (against a hash list made here), the password
// generator's classes and its distribution, one account shown, and one password on real X11 and
// Wayland clipboards (Xvfb and a headless sway of the test's own).

#include "tests/support/ToolTest.h"
#include "tests/support/VaultFixture.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>

using qv::test::execSql;
using qv::test::makeVault;
using qv::test::runTool;
using qv::test::ToolRun;

namespace {

// Site name, account and password of one account; a password of nullopt is NULL.
struct Fixture {
    const char* site;
    const char* account;
    std::optional<const char*> password;
};

// Turns an optional text into an SQL literal. Hex-encoding the bytes and casting them to TEXT lets
// tabs, quotes, control bytes and CJK reach SQLite unchanged, with no quoting rules to get wrong.
// For example, "ab" becomes CAST(X'6162' AS TEXT), and nullopt becomes the bare NULL.
std::string literal(std::optional<const char*> text) {
    if (!text) {
        return "NULL";
    }
    return "CAST(X'" + QByteArray(*text).toHex().toStdString() + "' AS TEXT)";
}

// Inserts all rows inside one BEGIN/COMMIT and in the vector's order. The analysis test expects
// the accounts to be numbered in that order, as the numbered fixture below shows.
void addAccounts(const std::string& vault, const std::vector<Fixture>& accounts) {
    std::string sql = "BEGIN;";
    for (const Fixture& a : accounts) {
        sql += "INSERT INTO qvacct (网站名, 账号, 密码) VALUES (" + literal(a.site) + ", " +
               literal(a.account) + ", " + literal(a.password) + ");";
    }
    execSql(vault, sql + "COMMIT;");
}

// Uppercase hex SHA-1, the form the hash lists below use before their optional ":count".
QByteArray sha1Upper(const QByteArray& text) {
    return QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex().toUpper();
}

// The character classes as the generator's help names them.
const std::map<QString, QByteArray> kClasses = {
    {QStringLiteral("lower"), "abcdefghijklmnopqrstuvwxyz"},
    {QStringLiteral("upper"), "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
    {QStringLiteral("digits"), "0123456789"},
    {QStringLiteral("symbols"), "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"},
};
// Look-alike characters. Under --exclude-similar the test drops them from every class before it
// builds the alphabet it expects.
const QByteArray kSimilar = "0Oo1lI|";

// How often each character of the alphabet should appear in any one place, when every password
// of the length that holds each class at least once is equally likely: by inclusion and
// exclusion over the classes the rest of the password may lack.
std::vector<double> idealFrequencies(const std::vector<QByteArray>& classes, int length) {
    // Total alphabet size, used as a double so the powers below stay in floating point.
    double alphabet = 0;
    for (const QByteArray& c : classes) {
        alphabet += c.size();
    }
    const size_t k = classes.size();
    std::vector<double> weightOfClass(k, 0);
    // weightOfClass[c] counts the ways to fill the other length-1 places once one place holds a
    // character of class c. Class c is then already present, so only the other classes must each
    // appear.
    for (size_t c = 0; c < k; ++c) {
        // Each mask is a set of the other classes that the remaining places leave out. With at
        // most four classes this is 16 masks.
        for (unsigned mask = 0; mask < (1u << k); ++mask) {
            if (mask & (1u << c)) {
                continue;
            }
            double missing = 0;
            int size = 0;
            for (size_t j = 0; j < k; ++j) {
                if (mask & (1u << j)) {
                    missing += classes[j].size();
                    ++size;
                }
            }
            // Inclusion and exclusion: sets with an odd number of missing classes are subtracted.
            // For example, with classes of sizes 2 and 1 at length 2 (alphabet 3), class 0 gets
            // 3-(3-1)=1 and class 1 gets 3-(3-2)=2.
            weightOfClass[c] += (size % 2 ? -1 : 1) * std::pow(alphabet - missing, length - 1);
        }
    }
    // Every character's weight summed over the whole alphabet normalises the weights to
    // probabilities. In the example above the total is 2*1+1*2=4, so each class-0 character has
    // 0.25 and the class-1 character has 0.5. This matches the four passwords aX, bX, Xa and Xb.
    double total = 0;
    for (size_t c = 0; c < k; ++c) {
        total += classes[c].size() * weightOfClass[c];
    }
    std::vector<double> frequencies;
    for (size_t c = 0; c < k; ++c) {
        // The frequencies are laid out class by class in the given order. The caller must build
        // its alphabet by concatenating the same classes in the same order so that indices line
        // up.
        frequencies.insert(frequencies.end(), static_cast<size_t>(classes[c].size()),
                           weightOfClass[c] / total);
    }
    return frequencies;
}

// Pearson's statistic of the character counts over all places of all passwords.
double chiSquare(const QList<QByteArray>& passwords, const QByteArray& alphabet,
                 const std::vector<double>& frequencies) {
    // Counts are pooled over every place of every password. This is valid because every place has
    // the same ideal distribution.
    std::map<char, double> counts;
    double characters = 0;
    for (const QByteArray& password : passwords) {
        for (const char c : password) {
            counts[c] += 1;
            characters += 1;
        }
    }
    double statistic = 0;
    // Only characters of the alphabet contribute. Characters outside it are counted in the total
    // but checked separately by the caller.
    for (qsizetype i = 0; i < alphabet.size(); ++i) {
        const double expected = characters * frequencies[static_cast<size_t>(i)];
        const double difference = counts[alphabet[i]] - expected;
        statistic += difference * difference / expected;
    }
    return statistic;
}

// The fixed threshold: the chi-square quantile for a false alarm once in a million runs
// (Wilson and Hilferty's approximation, z = 4.75).
double chiSquareLimit(int degrees) {
    // The Wilson–Hilferty form is degrees*(1 - v + z*sqrt(v))^3 with v = 2/(9*degrees). For the
    // default 94-character alphabet there are 93 degrees: v≈0.00239, the cube of about 1.2298 is
    // about 1.860, and the limit is about 173.
    const double v = 2.0 / (9.0 * degrees);
    return degrees * std::pow(1 - v + 4.75 * std::sqrt(v), 3);
}

// A generator with the classic fault: a random byte taken modulo the alphabet's size, so the
// first 256 % size characters come up more often. Whole passwords that miss a class are drawn
// again, as the real generator does.
QList<QByteArray> moduloBiased(const std::vector<QByteArray>& classes, int length, int count) {
    // The alphabet is the classes concatenated in the caller's order, the same order the ideal
    // frequencies use.
    QByteArray alphabet;
    for (const QByteArray& c : classes) {
        alphabet += c;
    }
    QList<QByteArray> passwords;
    while (passwords.size() < count) {
        QByteArray password;
        for (int i = 0; i < length; ++i) {
            // Takes the low byte, 0 to 255. With 94 characters, 256 = 2*94 + 68, so each of the
            // first 68 characters has 3 chances in 256 and the other 26 have 2.
            const auto byte = static_cast<int>(QRandomGenerator::global()->generate() & 0xFF);
            password += alphabet[byte % alphabet.size()];
        }
        // Rejecting passwords that lack a class conditions the biased output on the same event the
        // ideal frequencies assume. Only the modulo bias is then left to be detected.
        if (std::all_of(classes.begin(), classes.end(), [&](const QByteArray& c) {
                return std::any_of(password.begin(), password.end(),
                                   [&](char x) { return c.contains(x); });
            })) {
            passwords.append(password);
        }
    }
    return passwords;
}

// Weak guesses are zxcvbn's, which may change between its versions: compared as N.
QByteArray withoutGuesses(QByteArray text) {
    // Matches forms such as "about 1.2e+10 guesses" or "about 3 guess". Every match becomes the
    // same plural "about N guesses", so expected texts can spell it once.
    static const QRegularExpression guesses(QStringLiteral("about [0-9.e+]+ guess(es)?"));
    return QString::fromUtf8(text).replace(guesses, QStringLiteral("about N guesses")).toUtf8();
}

} // namespace

// Runs the qvault binary at QV_QVAULT_PATH through the ToolTest base. The base supplies vault_,
// vault(), inDir, qvault, verifyFailure, tool_ and dir_, which are used below.
class QvaultDailyTest : public qv::test::ToolTest {
    Q_OBJECT

public:
    QvaultDailyTest() : ToolTest(QStringLiteral(QV_QVAULT_PATH)) {}

private:
    // The analysis fixture: weak, strong, reused and leaked passwords, and one account without.
    static constexpr const char* kCommon = "iloveyou";
    // Shared by accounts 3, 5 and 6, so each of their lines names the other two.
    static constexpr const char* kShared = "Q8z!rT5@wN3^hJ6*";
    // Put in the hash list without a ":count", so its account is reported as leaked with no "seen"
    // figure.
    static constexpr const char* kLeakedNoCount = "m2@Lk9#Vb7$Xc5%Q";
    static constexpr const char* kLeakedTwice = "Yy4&Gd8*Pq1!Ws6^";
    static constexpr const char* kStrong = "vK7#qP2!xW9$mZ4&";
    static constexpr const char* kOwnNames = "Zhangwei#Bank88";
    void addAnalysisFixture() {
        addAccounts(vault_, {
                                {"论坛", "alice", kCommon},                      // 1
                                {"Bank", "bob", kStrong},                        // 2
                                {"Mail", "carol", kShared},                      // 3
                                {"Shop", "alice2", kCommon},                     // 4
                                {"Work\tVPN", "dave", kShared},                  // 5
                                {"Cloud", "erin", kShared},                      // 6
                                {"Game", "frank", kLeakedNoCount},               // 7
                                {"Notes", "gina", std::nullopt},                 // 8
                                {"Router", "admin", "qwerty123"},                // 9
                                {"\x1b[31mred", "\xc2\x85ls", "Tr0ub4dor&3xQ!"}, // 10
                                {"Forum", "ivan", kLeakedTwice},                 // 11
                                // Weak only where the account's own names are known words.
                                {"zhangwei-bank", "zhangwei", kOwnNames}, // 12
                                {"Games", "li", kOwnNames},               // 13
                            });
    }

    // A sorted hash list holding the given lines among `filler` random others. With edges the
    // others all lie between the smallest and the largest given hash, so those are the file's
    // first and last lines.
    QString writeHashList(const QString& name, QList<QByteArray> lines, int filler, bool edges,
                          const QByteArray& lineEnd) const {
        // Bounds that filler hashes must lie strictly between. Without edges they span the whole
        // 40-digit hex range.
        QByteArray low = "0000000000000000000000000000000000000000";
        QByteArray high = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";
        // Sorting first makes lines.first() and lines.last() the smallest and largest given
        // hashes. Their 40-character prefixes are the hashes alone, even for a line without a
        // count.
        if (edges) {
            std::sort(lines.begin(), lines.end());
            low = lines.first().left(40);
            high = lines.last().left(40);
        }
        while (filler > 0) {
            QByteArray hash(20, '\0');
            // Five 32-bit words fill the 20 bytes of a random SHA-1-sized value.
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(hash.data()), 5);
            const QByteArray hex = hash.toHex().toUpper();
            // Uppercase hex strings of equal length compare like the numbers they spell. The
            // strict comparisons keep every filler hash off the bounds, so with edges the given
            // lines stay first and last.
            if (hex > low && hex < high) {
                // Gives filler lines varied counts from 1 to 1000. Filler is decremented only on
                // an accepted hash, so exactly `filler` lines are added.
                lines.append(hex + ":" + QByteArray::number(filler % 1000 + 1));
                --filler;
            }
        }
        // Each line starts with its 40 hex digits, so sorting whole lines sorts the file by hash.
        std::sort(lines.begin(), lines.end());
        QFile file(inDir(name));
        if (!file.open(QIODevice::WriteOnly)) {
            // An empty path tells the caller that the file could not be written; the test checks
            // for it with isEmpty.
            return {};
        }
        for (const QByteArray& line : lines) {
            // lineEnd lets the data rows try both CRLF and LF endings.
            file.write(line + lineEnd);
        }
        return file.fileName();
    }

    // A desktop of the test's own for the clipboard, so a developer's own clipboard is never
    // touched: the environment that reaches it, and the commands that print the clipboard and
    // copy their standard input to it.
    struct Desktop {
        // Environment for every process that must reach this desktop, the tool included.
        QProcessEnvironment environment;
        // Program and arguments that print the clipboard; first() is the program.
        QStringList read;
        QStringList copy;
    };
    // The one display server of the running test row, stopped in cleanup.
    std::unique_ptr<QProcess> server_;
    // Holds sway's runtime directory and socket; it is deleted when reset.
    std::unique_ptr<QTemporaryDir> runtimeDir_;

    // Xvfb, which picks a free display. Like a desktop's, it keeps running when its last client
    // leaves (by default Xvfb would reset, and a helper connecting during the reset would fail).
    std::optional<Desktop> startX11() {
        server_ = std::make_unique<QProcess>();
        // -displayfd 1 makes Xvfb choose a free display and write its number and a newline to
        // standard output. -nolisten tcp keeps it to local sockets.
        server_->start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                                QStringLiteral("-noreset")});
        QByteArray number;
        // Reads until the number's newline arrives, giving up after 10 seconds pass with no new
        // output.
        while (!number.endsWith('\n') && server_->waitForReadyRead(10000)) {
            number += server_->readAllStandardOutput();
        }
        // Without a complete line there is no display to use, so the caller fails with "Xvfb did
        // not start".
        if (!number.endsWith('\n')) {
            return std::nullopt;
        }
        Desktop desktop;
        desktop.environment = QProcessEnvironment::systemEnvironment();
        // Removing WAYLAND_DISPLAY leaves DISPLAY as the only desktop this environment names.
        desktop.environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        desktop.environment.insert(QStringLiteral("DISPLAY"),
                                   QStringLiteral(":") + QString::fromLatin1(number.trimmed()));
        // xclip -o prints the CLIPBOARD selection. Without -o, xclip reads standard input into
        // that selection.
        desktop.read = {QStringLiteral("xclip"), QStringLiteral("-o"), QStringLiteral("-selection"),
                        QStringLiteral("clipboard")};
        desktop.copy = {QStringLiteral("xclip"), QStringLiteral("-selection"),
                        QStringLiteral("clipboard")};
        return desktop;
    }

    // sway with no outputs in a runtime directory of its own. It refuses to run as root, so
    // under root it runs as nobody; root still reaches its socket.
    std::optional<Desktop> startWayland() {
        runtimeDir_ = std::make_unique<QTemporaryDir>();
        const QString dir = runtimeDir_->path();
        // env sets these variables for sway alone. They select the headless backend with no input
        // devices and the pixman software renderer, and -c /dev/null gives sway an empty
        // configuration. HOME and XDG_RUNTIME_DIR both point into the temporary directory.
        QStringList command = {QStringLiteral("env"),
                               QStringLiteral("XDG_RUNTIME_DIR=") + dir,
                               QStringLiteral("HOME=") + dir,
                               QStringLiteral("WLR_BACKENDS=headless"),
                               QStringLiteral("WLR_LIBINPUT_NO_DEVICES=1"),
                               QStringLiteral("WLR_RENDERER=pixman"),
                               QStringLiteral("sway"),
                               QStringLiteral("-c"),
                               QStringLiteral("/dev/null")};
        // Under root the runtime directory is handed to uid and gid 65534 so that sway, run as
        // that user, can create its socket there.
        if (geteuid() == 0) {
            constexpr uid_t kNobody = 65534;
            if (chown(QFile::encodeName(dir).constData(), kNobody, kNobody) != 0) {
                return std::nullopt;
            }
            // setpriv is prefixed to the env command line, so the same command runs with the real
            // and effective uid and gid set to 65534 and no supplementary groups.
            command =
                QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                            QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")} +
                command;
        }
        server_ = std::make_unique<QProcess>();
        // takeFirst splits off the program, either setpriv or env, from its arguments.
        server_->start(command.takeFirst(), command);
        QString socket;
        // Polls for up to 200 × 50 ms = 10 seconds for sway's socket. QDir::System is needed
        // because a socket is neither a regular file nor a directory. The matching .lock file is
        // skipped.
        for (int i = 0; i < 200 && socket.isEmpty(); ++i) {
            for (const QString& name :
                 QDir(dir).entryList({QStringLiteral("wayland-*")}, QDir::System)) {
                if (!name.endsWith(QStringLiteral(".lock"))) {
                    socket = name;
                }
            }
            QThread::msleep(50);
        }
        if (socket.isEmpty()) {
            return std::nullopt;
        }
        Desktop desktop;
        desktop.environment = QProcessEnvironment::systemEnvironment();
        desktop.environment.remove(QStringLiteral("DISPLAY"));
        // wl-copy, wl-paste and the tool find the compositor through XDG_RUNTIME_DIR and
        // WAYLAND_DISPLAY together. DISPLAY is removed so this environment names only the Wayland
        // desktop.
        desktop.environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir);
        desktop.environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
        // --no-newline keeps wl-paste's output byte-for-byte equal to the clipboard, so it can be
        // compared directly.
        desktop.read = {QStringLiteral("wl-paste"), QStringLiteral("--no-newline")};
        desktop.copy = {QStringLiteral("wl-copy")};
        return desktop;
    }

private Q_SLOTS:
    // Qt runs this after every test function and every data row. Stopping the server here means
    // each row starts its own desktop. Resetting runtimeDir_ deletes sway's directory, and dir_ is
    // dropped with the files made through inDir.
    void cleanup() {
        if (server_) {
            // terminate sends SIGTERM. Waiting lets the server exit before the next row starts
            // another one.
            server_->terminate();
            server_->waitForFinished();
            server_.reset();
        }
        runtimeDir_.reset();
        dir_.reset();
    }

    // Each subcommand must have help that starts with its usage line and lists the exit codes, and
    // the overall help must list it indented by two spaces.
    void everyNewCommandHasHelp() {
        const ToolRun overall = qvault({QStringLiteral("--help")});
        for (const char* command : {"analyze", "generate", "show", "clip"}) {
            const ToolRun run = qvault({QString::fromLatin1(command), QStringLiteral("--help")});
            QCOMPARE(run.exitCode, 0);
            QVERIFY(run.out.startsWith("usage: qvault " + QByteArray(command) + " "));
            QVERIFY(run.out.contains("exit codes: 0 success, 1 operation failed, 2 bad usage"));
            QVERIFY2(overall.out.contains("  " + QByteArray(command) + " "), command);
        }
    }

    // Three lists: the wanted hashes hidden among 30,000 others with CRLF endings, the same with
    // the wanted hashes as the first and last lines and LF endings, and the wanted hashes alone.
    void analyzeReportsWeakReusedAndLeaked_data() {
        QTest::addColumn<int>("filler");
        QTest::addColumn<bool>("edges");
        QTest::addColumn<QByteArray>("lineEnd");
        QTest::newRow("among 30,000 other hashes, CRLF") << 30000 << false << QByteArray("\r\n");
        QTest::newRow("first and last lines of the list, LF") << 30000 << true << QByteArray("\n");
        QTest::newRow("a list shorter than one read") << 0 << false << QByteArray("\r\n");
    }
    void analyzeReportsWeakReusedAndLeaked() {
        QFETCH(int, filler);
        QFETCH(bool, edges);
        QFETCH(QByteArray, lineEnd);
        addAnalysisFixture();
        const QByteArray strongHash = sha1Upper(kStrong);
        // A hash that differs from the strong password's in its last digit only must not match.
        QByteArray nearMiss = strongHash;
        // Flipping the last hex digit between '0' and '1' gives a different hash that sorts right
        // next to the strong password's. Its count of 5 would wrongly mark account 2 as leaked if
        // prefixes or neighbours were matched.
        nearMiss[39] = nearMiss[39] == '0' ? '1' : '0';
        // kCommon with a count, kLeakedNoCount with none, kLeakedTwice with 2, the near miss, and
        // one hash that matches no account.
        const QString list = writeHashList(
            QStringLiteral("pwned.txt"),
            {sha1Upper(kCommon) + ":3861493", sha1Upper(kLeakedNoCount),
             sha1Upper(kLeakedTwice) + ":2", nearMiss + ":5", sha1Upper("not in the vault") + ":9"},
            filler, edges, lineEnd);
        QVERIFY(!list.isEmpty());

        // In the expected order, leaked accounts come first with the higher count ahead and the
        // count-less leak last, then accounts that are only weak, then those only reused. Each
        // "reused" names the other accounts that share the password, in number order.
        const QByteArray expected = "1\t论坛\talice\tleaked (seen 3861493 times); weak (about N "
                                    "guesses); reused (also 4)\n"
                                    "4\tShop\talice2\tleaked (seen 3861493 times); weak (about N "
                                    "guesses); reused (also 1)\n"
                                    "11\tForum\tivan\tleaked (seen 2 times)\n"
                                    "7\tGame\tfrank\tleaked\n"
                                    "9\tRouter\tadmin\tweak (about N guesses)\n"
                                    "12\tzhangwei-bank\tzhangwei\tweak (about N guesses); "
                                    "reused (also 13)\n"
                                    "13\tGames\tli\treused (also 12)\n"
                                    "3\tMail\tcarol\treused (also 5, 6)\n"
                                    "5\tWork\\tVPN\tdave\treused (also 3, 6)\n"
                                    "6\tCloud\terin\treused (also 3, 5)\n";
        const ToolRun run =
            qvault({QStringLiteral("analyze"), vault(), QStringLiteral("--hibp"), list});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(run.err, QByteArray());
        // The summary adds up from the fixture: weak are 1, 4, 9 and 12; reused are 1, 3, 4, 5, 6,
        // 12 and 13; leaked are 1, 4, 7 and 11. That gives 10 accounts with findings. Account 8
        // has no password, and accounts 2 and 10 are clean.
        QCOMPARE(withoutGuesses(run.out),
                 expected + "13 accounts: 10 with findings (4 weak, 7 reused, 4 leaked), 1 "
                            "without a password\n");

        // --all adds the accounts without findings, escaped like every field.
        const ToolRun all = qvault({QStringLiteral("analyze"), vault(), QStringLiteral("--hibp"),
                                    list, QStringLiteral("--all")});
        QCOMPARE(all.exitCode, 0);
        QCOMPARE(withoutGuesses(all.out),
                 expected +
                     "2\tBank\tbob\tok (about N guesses)\n"
                     "8\tNotes\tgina\tno password\n"
                     "10\t\\x1b[31mred\t\\u0085ls\tok (about N guesses)\n"
                     "13 accounts: 10 with findings (4 weak, 7 reused, 4 leaked), 1 without a "
                     "password\n");
        // Neither output stream of the --all run may contain any stored password, not even inside
        // a finding.
        for (const char* password : {kCommon, kShared, kLeakedNoCount, kLeakedTwice, kStrong,
                                     kOwnNames, "qwerty123", "Tr0ub4dor&3xQ!"}) {
            QVERIFY2(!all.out.contains(password) && !all.err.contains(password), password);
        }
    }

    void analyzeWithoutListAndOnBadLists() {
        addAnalysisFixture();
        const ToolRun run = qvault({QStringLiteral("analyze"), vault()});
        QCOMPARE(run.exitCode, 0);
        // Without a list, accounts 7 and 11, whose only finding was a leak, drop out, which leaves
        // 8 with findings. Account 9's weak line leads the report.
        QVERIFY2(run.out.startsWith("9\tRouter\tadmin\tweak"), run.out.constData());
        QVERIFY(run.out.endsWith("13 accounts: 8 with findings (4 weak, 7 reused, leaks not "
                                 "checked), 1 without a password\n"));

        // A second, empty vault in its own subdirectory shows the summary for zero accounts.
        QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("empty")));
        const std::string empty = makeVault(inDir(QStringLiteral("empty")).toStdString());
        const ToolRun none = qvault({QStringLiteral("analyze"), QString::fromStdString(empty)});
        QCOMPARE(none.exitCode, 0);
        QCOMPARE(none.out, QByteArray("0 accounts: 0 with findings (0 weak, 0 reused, leaks not "
                                      "checked), 0 without a password\n"));

        // A password shared by twelve accounts names ten others and counts the rest.
        addAccounts(empty, std::vector<Fixture>(12, {"Shared", "same", kShared}));
        const ToolRun shared = qvault({QStringLiteral("analyze"), QString::fromStdString(empty)});
        QCOMPARE(shared.out.split('\n').first(),
                 QByteArray("1\tShared\tsame\treused (also 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 and 1 "
                            "more)"));

        // A file of plain words rather than hashes is refused as an operation failure (exit 1).
        QFile notHashes(inDir(QStringLiteral("words.txt")));
        QVERIFY(notHashes.open(QIODevice::WriteOnly));
        notHashes.write("password\n123456\n");
        notHashes.close();
        verifyFailure(qvault({QStringLiteral("analyze"), vault(), QStringLiteral("--hibp"),
                              notHashes.fileName()}),
                      1, "not a list of SHA-1 hashes");
        verifyFailure(qvault({QStringLiteral("analyze"), vault(), QStringLiteral("--hibp"),
                              inDir(QStringLiteral("missing.txt"))}),
                      1, "missing.txt: cannot open");
    }

    // The list as also published, by prevalence, would be searched in the wrong places: it is
    // refused with the two ways out, and read whole with --hibp-unsorted it reports what the
    // sorted list reports. Empty files and FIFOs are refused at once, never waited on.
    void analyzeRefusesListsItCannotSearch() {
        addAnalysisFixture();
        // 5003 lines in prevalence order: the three vault hashes with the highest counts first,
        // then 5000 other hashes with count 1.
        QList<QByteArray> lines = {sha1Upper(kCommon) + ":3861493", sha1Upper(kLeakedTwice) + ":2",
                                   sha1Upper(kLeakedNoCount)};
        for (int i = 0; i < 5000; ++i) {
            lines.append(sha1Upper("other " + QByteArray::number(i)) + ":1");
        }
        QFile byPrevalence(inDir(QStringLiteral("pwned by prevalence.txt")));
        QFile byHash(inDir(QStringLiteral("pwned by hash.txt")));
        QVERIFY(byPrevalence.open(QIODevice::WriteOnly) && byHash.open(QIODevice::WriteOnly));
        byPrevalence.write(lines.join("\r\n") + "\r\n");
        // The same lines sorted by hash make the searchable copy.
        std::sort(lines.begin(), lines.end());
        byHash.write(lines.join("\r\n") + "\r\n");
        byPrevalence.close();
        byHash.close();

        const QString prevalence = byPrevalence.fileName();
        const ToolRun refused =
            qvault({QStringLiteral("analyze"), vault(), QStringLiteral("--hibp"), prevalence});
        verifyFailure(refused, 1, "pwned by prevalence.txt: not sorted by hash");
        // The refusal must offer both ways out: a C-locale sort command naming the file in single
        // quotes, and the --hibp-unsorted option.
        QVERIFY2(refused.err.contains("(LC_ALL=C sort -o '" + prevalence.toUtf8() + "' '" +
                                      prevalence.toUtf8() + "')") &&
                     refused.err.contains("--hibp-unsorted"),
                 refused.err.constData());

        const ToolRun sorted = qvault(
            {QStringLiteral("analyze"), vault(), QStringLiteral("--hibp"), byHash.fileName()});
        QVERIFY2(sorted.exitCode == 0, sorted.err.constData());
        // The sorted copy finds the same three leaked passwords as the main test, so the counts
        // match its summary.
        QVERIFY(sorted.out.startsWith("1\t论坛\talice\tleaked (seen 3861493 times)"));
        QVERIFY(sorted.out.contains("(4 weak, 7 reused, 4 leaked)"));
        const ToolRun whole = qvault(
            {QStringLiteral("analyze"), vault(), QStringLiteral("--hibp-unsorted"), prevalence});
        QVERIFY2(whole.exitCode == 0, whole.err.constData());
        // Reading the unsorted file whole must give exactly what searching the sorted one gives.
        QCOMPARE(whole.out, sorted.out);

        QFile empty(inDir(QStringLiteral("empty.txt")));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        const QString fifo = inDir(QStringLiteral("fifo"));
        // A FIFO that nobody writes to. Opening it to read would block, so the tool must refuse it
        // before reading.
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Both options refuse the empty file and the FIFO with the same messages.
        for (const char* option : {"--hibp", "--hibp-unsorted"}) {
            verifyFailure(qvault({QStringLiteral("analyze"), vault(), QString::fromLatin1(option),
                                  empty.fileName()}),
                          1, "empty.txt: empty");
            verifyFailure(
                qvault({QStringLiteral("analyze"), vault(), QString::fromLatin1(option), fifo}), 1,
                "fifo: not a regular file");
        }
        // Giving both options is bad usage (exit 2), not a failed operation.
        verifyFailure(qvault({QStringLiteral("analyze"), vault(), QStringLiteral("--hibp"),
                              byHash.fileName(), QStringLiteral("--hibp-unsorted"), prevalence}),
                      2, "give --hibp or --hibp-unsorted, not both");
    }

    void generatedPasswordsHoldEveryClassWithoutBias_data() {
        QTest::addColumn<QStringList>("classNames");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("excludeSimilar");
        // Whether a modulo-biased generator is seen to fail the same check: with one character
        // of each class its bias shows only among the symbols, too little to tell reliably.
        QTest::addColumn<bool>("biasShows");
        // The defaults row passes no --classes or --length and expects 20 characters from all four
        // classes. The look-alike row keeps 8 digits and 24 capitals, an alphabet of 32 characters
        // with 31 degrees of freedom.
        const QStringList all = {QStringLiteral("lower"), QStringLiteral("upper"),
                                 QStringLiteral("digits"), QStringLiteral("symbols")};
        QTest::newRow("defaults: 20 characters of all four classes")
            << QStringList() << 20 << false << true;
        QTest::newRow("4 characters of 4 classes: one of each") << all << 4 << false << false;
        QTest::newRow("digits and upper, look-alikes left out")
            << QStringList{QStringLiteral("digits"), QStringLiteral("upper")} << 8 << true << false;
    }
    void generatedPasswordsHoldEveryClassWithoutBias() {
        QFETCH(QStringList, classNames);
        QFETCH(int, length);
        QFETCH(bool, excludeSimilar);
        QFETCH(bool, biasShows);
        QStringList arguments = {QStringLiteral("generate"), QStringLiteral("--count"),
                                 QStringLiteral("10000")};
        // --length is passed only together with --classes. The defaults row's length of 20 is what
        // the tool is expected to choose on its own.
        if (!classNames.isEmpty()) {
            arguments << QStringLiteral("--classes") << classNames.join(QLatin1Char(','))
                      << QStringLiteral("--length") << QString::number(length);
        }
        if (excludeSimilar) {
            arguments << QStringLiteral("--exclude-similar");
        }
        std::vector<QByteArray> classes;
        QByteArray alphabet;
        // std::map iterates in key order: digits, lower, symbols, upper. Classes and alphabet are
        // built in that same order, so idealFrequencies' vector lines up with alphabet's indices.
        for (const auto& [name, characters] : kClasses) {
            if (!classNames.isEmpty() && !classNames.contains(name)) {
                continue;
            }
            QByteArray kept;
            for (const char c : characters) {
                if (!excludeSimilar || !kSimilar.contains(c)) {
                    kept += c;
                }
            }
            classes.push_back(kept);
            alphabet += kept;
        }

        const ToolRun run = qvault(arguments);
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(run.err, QByteArray());
        // The output ends with a newline, so splitting leaves an empty last element, which is
        // taken off and checked.
        QList<QByteArray> passwords = run.out.split('\n');
        QCOMPARE(passwords.takeLast(), QByteArray());
        QCOMPARE(passwords.size(), 10000);
        for (const QByteArray& password : passwords) {
            QCOMPARE(password.size(), length);
            for (const char c : password) {
                QVERIFY2(alphabet.contains(c), password.constData());
            }
            for (const QByteArray& characterClass : classes) {
                QVERIFY2(std::any_of(password.begin(), password.end(),
                                     [&](char c) { return characterClass.contains(c); }),
                         password.constData());
            }
        }
        const std::vector<double> ideal = idealFrequencies(classes, length);
        // The counts sum to the total number of characters, which removes one degree of freedom.
        // The default alphabet has 94 characters and so 93 degrees.
        const double limit = chiSquareLimit(static_cast<int>(alphabet.size()) - 1);
        const double statistic = chiSquare(passwords, alphabet, ideal);
        QVERIFY2(statistic < limit,
                 qPrintable(QStringLiteral("chi-square %1, limit %2").arg(statistic).arg(limit)));
        // The check can tell: a modulo-biased generator fails it.
        if (biasShows) {
            // Runs the same statistic and limit on 10,000 biased passwords of the same shape, to
            // show the check would catch that fault.
            const double biased = chiSquare(moduloBiased(classes, length, 10000), alphabet, ideal);
            QVERIFY2(biased > limit,
                     qPrintable(
                         QStringLiteral("biased chi-square %1, limit %2").arg(biased).arg(limit)));
        }
    }

    void generatedPassphrasesComeFromTheWordList() {
        // Debian's EFF word list. Each line holds the dice digits, a tab and the word, so the word
        // is taken after the last tab.
        QFile list(QStringLiteral(
            "/usr/lib/python3/dist-packages/diceware/wordlists/wordlist_en_eff.txt"));
        QVERIFY2(list.open(QIODevice::ReadOnly), "Debian's diceware package is not installed");
        std::set<QByteArray> words;
        for (const QByteArray& line : list.readAll().split('\n')) {
            if (!line.isEmpty()) {
                words.insert(line.mid(line.lastIndexOf('\t') + 1));
            }
        }
        // 7776 is 6^5, one word for each roll of five dice.
        QCOMPARE(words.size(), size_t(7776));
        const ToolRun run =
            qvault({QStringLiteral("generate"), QStringLiteral("--words"), QStringLiteral("5"),
                    QStringLiteral("--count"), QStringLiteral("2000")});
        QCOMPARE(run.exitCode, 0);
        QList<QByteArray> lines = run.out.split('\n');
        QCOMPARE(lines.takeLast(), QByteArray());
        QCOMPARE(lines.size(), 2000);
        std::set<QByteArray> used;
        for (const QByteArray& line : lines) {
            const QList<QByteArray> phrase = line.split(' ');
            QCOMPARE(phrase.size(), 5);
            for (const QByteArray& word : phrase) {
                QVERIFY2(words.contains(word), word.constData());
                used.insert(word);
            }
        }
        // 10,000 draws from 7,776 words give about 5,600 different ones.
        QVERIFY2(used.size() > 5000, qPrintable(QString::number(used.size())));

        // Combining --words with --length, giving a length of 3, or naming an unknown class are
        // all usage errors (exit 2).
        verifyFailure(
            qvault({QStringLiteral("generate"), QStringLiteral("--words"), QStringLiteral("4"),
                    QStringLiteral("--length"), QStringLiteral("9")}),
            2, "--words makes a passphrase");
        verifyFailure(
            qvault({QStringLiteral("generate"), QStringLiteral("--length"), QStringLiteral("3")}),
            2, "too short");
        verifyFailure(qvault({QStringLiteral("generate"), QStringLiteral("--classes"),
                              QStringLiteral("lower,emoji")}),
                      2, "unknown class 'emoji'");
    }

    void showLabelsTheTenFieldsAsTheAccountManager() {
        // char(13, 10), char(9) and char(27) store a real CRLF, tab and ESC. 'p\w 密码' stores one
        // literal backslash.
        execSql(
            vault_,
            "INSERT INTO qvacct (网站名, 账号, 备注, 网址, 密码, 邮箱账号, 密保1, 密保2, 密保3) "
            "VALUES ('中文网站', '用户甲', '第一行' || char(13, 10) || '第二行', "
            "'https://例子.中国/', 'p\\w 密码', '甲@例子.中国', '答案一', 'tab' || char(9) || "
            "'here', char(27) || '[31m');"
            "INSERT INTO qvacct (网站名) VALUES ('only a site');");
        // The labels come in a fixed order, independent of the column order in the INSERT, and the
        // 账号 column is labelled 账户. CR, LF, tab and ESC are shown as \r, \n, \t and \x1b.
        const QByteArray fields = "编号：1\n"
                                  "网站名：中文网站\n"
                                  "账户：用户甲\n"
                                  "密码：%1\n"
                                  "网址：https://例子.中国/\n"
                                  "邮箱账号：甲@例子.中国\n"
                                  "备注：第一行\\r\\n第二行\n"
                                  "密保1：答案一\n"
                                  "密保2：tab\\there\n"
                                  "密保3：\\x1b[31m\n";
        // The answers show only when asked for, as the password does (see the next test).
        const ToolRun masked = qvault({QStringLiteral("show"), vault(), QStringLiteral("1"),
                                       QStringLiteral("--show-answers")});
        QCOMPARE(masked.exitCode, 0);
        QCOMPARE(masked.out, QByteArray(fields).replace("%1", "********"));
        const ToolRun shown =
            qvault({QStringLiteral("show"), vault(), QStringLiteral("1"),
                    QStringLiteral("--show-password"), QStringLiteral("--show-answers")});
        QCOMPARE(shown.exitCode, 0);
        // The stored single backslash is printed doubled, so a shown password cannot be confused
        // with an escape.
        QCOMPARE(shown.out, QByteArray(fields).replace("%1", "p\\\\w 密码"));
        const ToolRun bare = qvault({QStringLiteral("show"), vault(), QStringLiteral("2")});
        // An account with only a site prints every label. The missing password prints empty rather
        // than masked, even without --show-password.
        QCOMPARE(bare.out, QByteArray("编号：2\n网站名：only a site\n账户：\n密码：\n网址：\n"
                                      "邮箱账号：\n备注：\n密保1：\n密保2：\n密保3：\n"));

        verifyFailure(qvault({QStringLiteral("show"), vault(), QStringLiteral("3")}), 1,
                      "no account numbered 3");
        // Zero, trailing characters, a non-number, a value that overflows, and a leading plus sign
        // are all rejected as bad usage (exit 2).
        for (const char* number : {"0", "1x", "x", "99999999999999999999", "+1"}) {
            verifyFailure(qvault({QStringLiteral("show"), vault(), QString::fromLatin1(number)}), 2,
                          "NUMBER must be an account number");
        }
    }

    // The security answers open an account as its password does: masked unless asked for,
    // each option showing only its own secrets.
    void showMasksTheSecurityAnswers() {
        // Answer 2 is left empty so the test can check that an empty answer stays empty while the
        // others are masked.
        execSql(vault_, "INSERT INTO qvacct (网站名, 密码, 密保1, 密保3) VALUES "
                        "('Bank', 'pw', '母亲的名字', 'first pet');");
        struct Case {
            QStringList options;
            QByteArray password, answer1, answer3;
        };
        const QByteArray mask = "********";
        // All four combinations of the two options. The password and the answers follow only their
        // own option.
        const Case cases[] = {
            {{}, mask, mask, mask},
            {{QStringLiteral("--show-password")}, "pw", mask, mask},
            {{QStringLiteral("--show-answers")}, mask, "母亲的名字", "first pet"},
            {{QStringLiteral("--show-answers"), QStringLiteral("--show-password")},
             "pw",
             "母亲的名字",
             "first pet"},
        };
        for (const Case& c : cases) {
            const ToolRun run = qvault(
                QStringList{QStringLiteral("show"), vault(), QStringLiteral("1")} + c.options);
            QCOMPARE(run.exitCode, 0);
            QCOMPARE(run.out, "编号：1\n网站名：Bank\n账户：\n密码：" + c.password +
                                  "\n网址：\n邮箱账号：\n备注：\n密保1：" + c.answer1 +
                                  "\n密保2：\n密保3：" + c.answer3 + "\n");
        }
    }

    // A stored text cannot reorder or hide what a terminal shows: the format characters
    // (U+202E, U+200F, soft hyphen, byte order mark, a tag) and the line and paragraph
    // separators are printed as escapes by every command that prints vault texts or a file's.
    void terminalOutputEscapesInvisibleCharacters() {
        // "gpj.exe" shown turned around reads "exe.jpg".
        const char* site = "\u202Egpj.exe\u200F \u00ADsoft\uFEFF\U000E0041\u2028\u2029";
        const QByteArray escaped =
            "\\u202egpj.exe\\u200f \\u00adsoft\\ufeff\\U000e0041\\u2028\\u2029";
        addAccounts(vault_, {{site, "用户\u2066", "weak"}});
        // True only when none of the raw characters, including U+2066 from the account name,
        // reaches the output unescaped.
        const auto clean = [](const QByteArray& output) {
            for (const char* raw : {"\u202E", "\u200F", "\u00AD", "\uFEFF", "\U000E0041", "\u2028",
                                    "\u2029", "\u2066"}) {
                if (output.contains(raw)) {
                    return false;
                }
            }
            return true;
        };
        const QString v = vault();
        // find, show and analyze must each print the site and account in escaped form. analyze
        // reports the password "weak" as weak.
        const std::vector<std::pair<QStringList, QByteArray>> commands = {
            {{QStringLiteral("find"), v, QStringLiteral("exe")},
             "1\t" + escaped + "\t用户\\u2066\t\n"},
            {{QStringLiteral("show"), v, QStringLiteral("1")},
             "网站名：" + escaped + "\n账户：用户\\u2066\n"},
            {{QStringLiteral("analyze"), v}, "1\t" + escaped + "\t用户\\u2066\tweak"},
        };
        for (const auto& [arguments, expected] : commands) {
            const ToolRun run = qvault(arguments);
            QVERIFY2(run.exitCode == 0, run.err.constData());
            QVERIFY2(run.out.contains(expected), run.out.constData());
            QVERIFY2(clean(run.out), run.out.constData());
        }

        // A file's texts in messages too (a column name in an import's warning).
        QFile csv(inDir(QStringLiteral("hostile.csv")));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        // The fifth header column has no known meaning and starts with U+202E. The dry-run import
        // names it in a warning on standard error.
        csv.write("name,url,username,password,\u202Etxt.exe\nx,u,n,p,v\n");
        csv.close();
        const ToolRun import =
            qvault({QStringLiteral("import"), v, csv.fileName(), QStringLiteral("--dry-run")});
        QCOMPARE(import.exitCode, 0);
        QVERIFY2(import.err.contains("column \"\\u202etxt.exe\""), import.err.constData());
        QVERIFY(clean(import.err));

        // clip's message names the site.
        const std::optional<Desktop> desktop = startX11();
        QVERIFY2(desktop, "Xvfb did not start");
        // --seconds 1 keeps the run short, since only the message is of interest here.
        const ToolRun clip = qvault({QStringLiteral("clip"), v, QStringLiteral("1"),
                                     QStringLiteral("--seconds"), QStringLiteral("1")},
                                    {}, desktop->environment);
        QCOMPARE(clip.exitCode, 0);
        QVERIFY2(clip.out.startsWith("The password of account 1 (" + escaped + ") is on"),
                 clip.out.constData());
        QVERIFY(clean(clip.out));
    }

    void clipHoldsThePasswordThenClears_data() {
        QTest::addColumn<bool>("wayland");
        QTest::addColumn<QByteArray>("copiedMeanwhile");
        QTest::addColumn<QByteArray>("clipboardAfter");
        // Each desktop gets three rows: the clipboard left alone is cleared; other text copied
        // meanwhile is kept; the password itself copied again by another program is still cleared,
        // because the text is still the password.
        for (const bool wayland : {false, true}) {
            const char* on = wayland ? "Wayland" : "X11";
            QTest::addRow("%s, untouched: cleared", on) << wayland << QByteArray() << QByteArray();
            QTest::addRow("%s, something else copied: left alone", on)
                << wayland << QByteArray("copied meanwhile") << QByteArray("copied meanwhile");
            // As a clipboard manager does: another program now serves the same text.
            QTest::addRow("%s, the same text taken over: cleared", on)
                << wayland << QByteArray("Sw0rd-fish!/剑鱼") << QByteArray();
        }
    }
    void clipHoldsThePasswordThenClears() {
        QFETCH(bool, wayland);
        QFETCH(QByteArray, copiedMeanwhile);
        QFETCH(QByteArray, clipboardAfter);
        addAccounts(vault_, {{"Bank", "bob", "Sw0rd-fish!/剑鱼"}});
        const std::optional<Desktop> desktop = wayland ? startWayland() : startX11();
        QVERIFY2(desktop, wayland ? "sway did not start" : "Xvfb did not start");
        const QProcessEnvironment& environment = desktop->environment;
        const auto clipboard = [&] {
            return runTool(desktop->read.first(), desktop->read.mid(1), {}, environment).out;
        };

        // Started directly rather than through qvault(), so the test can inspect and change the
        // clipboard during the 3 seconds the tool holds it.
        QProcess clip;
        clip.setProcessEnvironment(environment);
        clip.start(tool_, {QStringLiteral("clip"), vault(), QStringLiteral("1"),
                           QStringLiteral("--seconds"), QStringLiteral("3")});
        QByteArray said;
        // Reads until the first line of the message arrives, giving up after 10 seconds without
        // output.
        while (!said.contains('\n') && clip.waitForReadyRead(10000)) {
            said += clip.readAllStandardOutput();
        }
        QVERIFY2(said.startsWith("The password of account 1 (Bank) is on the clipboard"),
                 (said + clip.readAllStandardError()).constData());
        QVERIFY(!said.contains("Sw0rd"));
        QCOMPARE(clipboard(), QByteArray("Sw0rd-fish!/剑鱼"));
        // No process shows the password on its command line.
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile commandLine(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
            if (commandLine.open(QIODevice::ReadOnly)) {
                QVERIFY2(!commandLine.readAll().contains("Sw0rd"), qPrintable(pid));
            }
        }
        // Copies while the tool is still waiting, so the tool must notice at clearing time what
        // the clipboard then holds.
        if (!copiedMeanwhile.isEmpty()) {
            const ToolRun copied =
                runTool(desktop->copy.first(), desktop->copy.mid(1), copiedMeanwhile, environment);
            QCOMPARE(copied.exitCode, 0);
        }
        QVERIFY(clip.waitForFinished(20000));
        QCOMPARE(clip.exitCode(), 0);
        QCOMPARE(clip.readAllStandardError(), QByteArray());
        // An empty clipboardAfter means the tool cleared it; otherwise the other program's text
        // must survive.
        QCOMPARE(clipboard(), clipboardAfter);
    }

    // A qvault killed with SIGKILL cannot clear the clipboard itself: the helper it started
    // must die with it, which releases the clipboard instead of serving the password on. Under
    // Wayland, wl-copy keeps the text in a file of its own in /tmp while it serves it, and
    // leaves that file behind when a signal ends it: no such file may hold the password once
    // qvault has cleared the clipboard or was killed.
    void clipHelperDiesWithAKilledQvault_data() {
        QTest::addColumn<bool>("wayland");
        QTest::newRow("X11") << false;
        QTest::newRow("Wayland") << true;
    }
    void clipHelperDiesWithAKilledQvault() {
        QFETCH(bool, wayland);
        // Of this run alone: other runs may leave their own files behind.
        const QByteArray password =
            "Kill-9/杀 " + QByteArray::number(QRandomGenerator::global()->generate64());
        addAccounts(vault_, {{"Bank", "bob", password.constData()}});
        const std::optional<Desktop> desktop = wayland ? startWayland() : startX11();
        QVERIFY2(desktop, wayland ? "sway did not start" : "Xvfb did not start");
        const auto clipboard = [&] {
            return runTool(desktop->read.first(), desktop->read.mid(1), {}, desktop->environment)
                .out;
        };
        // Lists the files under wl-copy's /tmp buffer directories whose whole content equals this
        // run's password. QDir::Hidden makes the listing include hidden entries too.
        const auto filesHoldingIt = [&] {
            QStringList holding;
            for (const QString& buffer :
                 QDir(QStringLiteral("/tmp"))
                     .entryList({QStringLiteral("wl-copy-buffer-*")}, QDir::Dirs | QDir::Hidden)) {
                QFile file(QStringLiteral("/tmp/") + buffer + QStringLiteral("/stdin"));
                if (file.open(QIODevice::ReadOnly) && file.readAll() == password) {
                    holding << file.fileName();
                }
            }
            return holding;
        };
        // QVERIFY and QCOMPARE inside this lambda return only from the lambda. That is why each
        // call is followed by a currentTestFailed check.
        const auto startClip = [&](QProcess& clip, const char* seconds) {
            clip.setProcessEnvironment(desktop->environment);
            clip.start(tool_, {QStringLiteral("clip"), vault(), QStringLiteral("1"),
                               QStringLiteral("--seconds"), QString::fromLatin1(seconds)});
            QByteArray said;
            while (!said.contains('\n') && clip.waitForReadyRead(10000)) {
                said += clip.readAllStandardOutput();
            }
            QVERIFY2(said.contains("is on the clipboard"),
                     (said + clip.readAllStandardError()).constData());
            QCOMPARE(clipboard(), password);
        };

        QProcess cleared;
        // One second: the tool clears the clipboard itself and then exits, leaving neither the
        // clipboard nor a buffer file holding the password.
        startClip(cleared, "1");
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(cleared.waitForFinished(20000));
        QCOMPARE(cleared.exitCode(), 0);
        QCOMPARE(clipboard(), QByteArray());
        QCOMPARE(filesHoldingIt(), QStringList());

        QProcess killed;
        // 600 seconds keeps the tool surely still holding the clipboard when it is killed.
        startClip(killed, "600");
        if (QTest::currentTestFailed()) {
            return;
        }
        // QProcess::kill sends SIGKILL, so the tool gets no chance to clean up, and Qt reports a
        // crash exit.
        killed.kill();
        QVERIFY(killed.waitForFinished(10000));
        QCOMPARE(killed.exitStatus(), QProcess::CrashExit);
        // The helper ends at once (under Wayland after taking the clipboard with nothing); the
        // display notices it gone.
        QByteArray held = clipboard();
        // Polls for up to 50 × 100 ms = 5 seconds for the clipboard to become empty.
        for (int i = 0; i < 50 && !held.isEmpty(); ++i) {
            QThread::msleep(100);
            held = clipboard();
        }
        QCOMPARE(held, QByteArray());
        QStringList left = filesHoldingIt();
        // Polls the same way for any buffer file still holding the password to disappear.
        for (int i = 0; i < 50 && !left.isEmpty(); ++i) {
            QThread::msleep(100);
            left = filesHoldingIt();
        }
        QCOMPARE(left, QStringList());
    }

    void clipFailsClearly() {
        addAccounts(vault_, {{"Bank", "bob", "secret"}, {"Notes", "gina", std::nullopt}});
        // With neither DISPLAY nor WAYLAND_DISPLAY set, the tool has no desktop to use.
        QProcessEnvironment noDisplay = QProcessEnvironment::systemEnvironment();
        noDisplay.remove(QStringLiteral("DISPLAY"));
        noDisplay.remove(QStringLiteral("WAYLAND_DISPLAY"));
        verifyFailure(qvault({QStringLiteral("clip"), vault(), QStringLiteral("1")}, {}, noDisplay),
                      1, "no display");
        QProcessEnvironment gone = noDisplay;
        // A DISPLAY that names :3999, where the test expects no server to answer. The error must
        // name that display.
        gone.insert(QStringLiteral("DISPLAY"), QStringLiteral(":3999"));
        verifyFailure(qvault({QStringLiteral("clip"), vault(), QStringLiteral("1")}, {}, gone), 1,
                      "could not put the password on the clipboard of the X display :3999");
        // An account without a password is reported as such even though the display would also
        // fail.
        verifyFailure(qvault({QStringLiteral("clip"), vault(), QStringLiteral("2")}, {}, gone), 1,
                      "account 2 has no password");
        QProcessEnvironment noCompositor = noDisplay;
        // The socket name does not exist in the test's directory, so the Wayland connection must
        // fail and the error must name it.
        noCompositor.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_->path());
        noCompositor.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-gone"));
        verifyFailure(
            qvault({QStringLiteral("clip"), vault(), QStringLiteral("1")}, {}, noCompositor), 1,
            "could not put the password on the clipboard of the Wayland display "
            "wayland-gone");
        // A zero timeout is bad usage (exit 2). This run uses the system environment, since the
        // argument check is what is tested.
        verifyFailure(qvault({QStringLiteral("clip"), vault(), QStringLiteral("1"),
                              QStringLiteral("--seconds"), QStringLiteral("0")}),
                      2, "--seconds takes a number");
    }
};

// Runs the test class under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(QvaultDailyTest)

#include "test_qvault_daily.moc"
