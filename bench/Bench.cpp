// qv_bench: how fast Quorvel is with 1,000 to 100,000 accounts, and how close that is to what the
// engine and the toolkit cost at the least. Runs the real windows and handlers on Qt's offscreen
// platform, answers message boxes through the shell's hook, and prints one table.
//
//   qv_bench [--records 1000,10000,100000] [--runs 7] [--smoke]
//
// Every figure is the median of the runs; the runs of different figures are interleaved, so a
// burst of load from other work on the machine spreads over all of them.
#include "bench/BenchVault.h"

#include "app/Shell.h"
#include "forms/ControlNames.h"
#include "store/Keys.h"
#include "store/Protection.h"
#include "store/Schema.h"
#include "store/Statements.h"
#include "store/VaultFile.h"
#include "store/VectorState.h"
#include "tests/support/GuiFixture.h"
#include "tests/support/ManagerDriver.h"
#include "tests/support/ProgramWindows.h"
#include "vault/Protection.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

using namespace qv;
using app::WindowKind;
namespace fs = std::filesystem;

using bench::fail;

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// ---------------------------------------------------------------------------------------------
// Floors

// The engine's floor: open the vault with the program's key, step through the statement and
// read every column of every row; no Qt, no record set. Returns the rows seen.
long engineFloor(const std::string& path, const std::string& sql) {
    // The floors are the engine at its best: with the vector registers as the store leaves them
    // before it reads or derives a key.
    store::clearUpperVectorHalves();
    sqlite3* raw = nullptr;
    // Opened as the store opens its connections.
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        fail("floor: cannot open " + path);
    }
    store::SqlitePtr db(raw);
    if (!store::applyKeyForFile(db.get(), path, store::kDatabasePassword)) {
        fail("floor: cannot key " + path);
    }
    sqlite3_stmt* rawStatement = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &rawStatement, nullptr) != SQLITE_OK) {
        fail("floor: " + std::string(sqlite3_errmsg(db.get())));
    }
    store::StatementPtr statement(rawStatement);
    const int columns = sqlite3_column_count(statement.get());
    long rows = 0;
    size_t bytes = 0;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            const unsigned char* text = sqlite3_column_text(statement.get(), c);
            bytes += text ? static_cast<size_t>(sqlite3_column_bytes(statement.get(), c)) : 0;
        }
        ++rows;
    }
    if (rc != SQLITE_DONE || bytes == 0) {
        fail("floor: " + std::string(sqlite3_errmsg(db.get())));
    }
    return rows;
}

// The least a change costs: one row written in one transaction on a connection that is open and
// keyed already, with the store's durability, as save (an update), add (an insert) and delete
// (a delete) each make one. Returns milliseconds for the chosen kind.
enum class WriteKind { Update, Insert, Delete };
double engineWriteFloor(const std::string& path, WriteKind kind) {
    store::clearUpperVectorHalves();
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK ||
        !store::applyKeyForFile(raw, path, store::kDatabasePassword) ||
        !store::applyDurability(raw)) {
        fail("write floor: cannot open " + path);
    }
    store::SqlitePtr db(raw);
    const char* sql = kind == WriteKind::Update
                          ? "update qvacct set 备注 = 'floor' || random() where 编号 = (select "
                            "max(编号) / 2 from qvacct)"
                      : kind == WriteKind::Insert
                          ? "insert into qvacct (网站名) values (NULL)"
                          : "delete from qvacct where 编号 = (select max(编号) from qvacct)";
    // The first read of the file is not part of a change: the program's connection is warm.
    sqlite3_exec(db.get(), "select count(*) from 密码", nullptr, nullptr, nullptr);
    const auto start = Clock::now();
    if (sqlite3_exec(db.get(), "begin immediate", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db.get(), "commit", nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail("write floor: " + std::string(sqlite3_errmsg(db.get())));
    }
    return millisecondsSince(start);
}

// One passphrase-to-key derivation, as the cipher does it for this vault's settings.
double keyDerivationMs() {
    const std::string password = store::kDatabasePassword;
    const unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    unsigned char key[32];
    store::clearUpperVectorHalves();
    const auto start = Clock::now();
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, sizeof salt, 64000,
                      EVP_sha1(), sizeof key, key);
    return millisecondsSince(start);
}

// One derivation of a protected vault's key from its master password, with the settings its
// salt names, as the login window makes it.
double argon2Ms(const store::CipherSalt& salt) {
    const store::SecretBytes password = store::SecretBytes::copyOf(bench::kMasterPassword);
    store::clearUpperVectorHalves();
    const auto start = Clock::now();
    if (!store::deriveVaultKey(salt, password.bytes()).valid()) {
        fail("cannot derive a protected vault's key");
    }
    return millisecondsSince(start);
}

// A protected copy of a generated vault, keyed by its master password, made as qvault protect
// makes it and kept beside it in the cache.
std::string cachedProtectedVault(const std::string& pristine) {
    const fs::path dir = fs::path(pristine).parent_path() / "protected";
    return bench::cachedFile(dir / store::kVaultFileName, [&](const std::string& partial) {
        fs::copy_file(pristine, partial);
        vault::VaultCounts counts;
        std::string error;
        if (!vault::protectVault(partial, store::SecretBytes::copyOf(bench::kMasterPassword),
                                 counts, error)) {
            fail("cannot protect the benchmark's vault: " + error);
        }
    });
}

// Runs a program until the probe ends it after the first paint of the window titled `title`.
double timedStartUp(const std::string& program, const std::string& title,
                    const char* argument = nullptr) {
    std::vector<std::string> variables{
        "QT_QPA_PLATFORM=offscreen",
        "QT_QPA_GENERIC_PLUGINS=qvshownprobe",
        std::string("QT_PLUGIN_PATH=") + QV_BENCH_PLUGIN_DIR,
        "QV_PROBE_TITLE=" + title,
    };
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with("QT_QPA_PLATFORM=") && !text.starts_with("QT_PLUGIN_PATH=") &&
            !text.starts_with("QT_QPA_GENERIC_PLUGINS=") && !text.starts_with("QV_PROBE_")) {
            variables.emplace_back(text);
        }
    }
    std::vector<char*> environment;
    for (auto& variable : variables) {
        environment.push_back(variable.data());
    }
    environment.push_back(nullptr);
    std::string path = program;
    std::string extra = argument ? argument : "";
    char* arguments[] = {path.data(), argument ? extra.data() : nullptr, nullptr};
    // The toolkit's notes about the offscreen platform are not part of the table.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);

    const auto start = Clock::now();
    pid_t child = 0;
    const int spawned =
        posix_spawn(&child, path.c_str(), &quiet, nullptr, arguments, environment.data());
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) {
        fail("cannot start " + program);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) {
        fail("lost " + program);
    }
    const double elapsed = millisecondsSince(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail(program + " did not reach its window '" + title + "' (status " +
             std::to_string(status) + ")");
    }
    return elapsed;
}

// ---------------------------------------------------------------------------------------------
// Driving the real windows

// Counts paints of one widget, so every timed step can wait for the frame it causes.
class PaintCounter : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++count;
        }
        return false;
    }
};

// Lets the step's repaint happen; the figure includes drawing what the grid shows.
void flushPaint(const PaintCounter& counter, int before) {
    QElapsedTimer waited;
    waited.start();
    // Until the repaint, or until nothing is left to do: a change that shows nothing new (the
    // list reloaded just as it was) is done when its handler is and the queue is empty.
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    while (counter.count == before && waited.elapsed() < 2000) {
        QCoreApplication::sendPostedEvents();
        if (!dispatcher->processEvents(QEventLoop::AllEvents) && counter.count == before) {
            break;
        }
    }
}

// The message boxes a step showed, answered as a user would, through the tests' recorder.
struct Boxes {
    test::MessageRecorder recorder;
    // Only the welcome box belongs to a normal run.
    void expectOnly(const QStringList& expected, const char* step) {
        const QStringList texts = recorder.texts();
        if (texts != expected) {
            std::string shown;
            for (const auto& text : texts) {
                shown += " [" + text.toStdString() + "]";
            }
            fail(std::string(step) + ": unexpected message boxes:" + shown);
        }
        recorder.clear();
    }
};

class Session {
public:
    explicit Session(Boxes& boxes) : boxes_(boxes) {}

    // Start-up as the program does it: the start-up window finds a stored password and hands
    // over to the login window.
    forms::FormWindow& startUp() {
        app::LoadWindow(WindowKind::SetPassword);
        test::turnEventLoop();
        forms::FormWindow* login = app::LoadedWindow(WindowKind::Login);
        if (!login || app::LoadedWindow(WindowKind::SetPassword)) {
            fail("start-up did not reach the login window");
        }
        boxes_.expectOnly({}, "start-up");
        return *login;
    }

    // Confirms the password in the login window; returns the time to a painted, filled manager.
    double logIn(forms::FormWindow& login) {
        login.setText(forms::login::kPasswordBox, QString::fromUtf8(bench::kMasterPassword));
        const auto start = Clock::now();
        login.control(forms::login::kOkButton)->click();
        if (!manager_.attach()) {
            fail("login did not open the account manager");
        }
        manager_.grid->viewport()->installEventFilter(&painted_);
        flushPaint(painted_, 0);
        const double elapsed = millisecondsSince(start);
        if (painted_.count == 0) {
            fail("the account list was never drawn");
        }
        test::turnEventLoop();
        boxes_.expectOnly({QStringLiteral("欢迎使用")}, "login");
        return elapsed;
    }

    // The button's own click(), without the pointer's press and release: the figure is the
    // handler and the repaint it causes.
    double click(forms::Control<QPushButton> button, const char* step) {
        const int before = painted_.count;
        const auto start = Clock::now();
        manager_.window->control(button)->click();
        flushPaint(painted_, before);
        const double elapsed = millisecondsSince(start);
        boxes_.expectOnly({}, step);
        return elapsed;
    }

    // Makes a row current the way a user does, so the selection handler fills the boxes.
    void select(int row) {
        if (!manager_.selectByKey(row)) {
            fail("cannot select row " + std::to_string(row));
        }
    }

    // A key in the grid: the selection handler refills the detail boxes, the view repaints.
    double key(Qt::Key key) {
        const int before = painted_.count;
        const auto start = Clock::now();
        QTest::keyClick(manager_.grid, key);
        flushPaint(painted_, before);
        return millisecondsSince(start);
    }

    int rows() const { return manager_.grid->rowCount() - 1; }
    const test::ManagerWindow& manager() const { return manager_; }

private:
    Boxes& boxes_;
    test::ManagerWindow manager_;
    PaintCounter painted_;
};

// ---------------------------------------------------------------------------------------------
// The table

struct SizeResult {
    int records = 0;
    std::map<std::string, std::vector<double>> runs;
    int searchMatches = 0;
    double peakRssMb = 0;
    int derivationsPerStart = -1;
    int derivationsPerProtectedLogin = -1;
};

std::string copyProgramDir(const QTemporaryDir& dir, const std::string& vault) {
    const fs::path target(dir.path().toStdString());
    fs::copy_file(vault, target / store::kVaultFileName, fs::copy_options::overwrite_existing);
    fs::copy_file(QV_BENCH_QUORVEL, target / "quorvel", fs::copy_options::overwrite_existing);
    return (target / store::kVaultFileName).string();
}

// The peak resident set size of this process, in kB, since the last resetPeakRss. (Not
// getrusage: a process started by another carries that one's peak in its own from the start,
// and the benchmark's own process holds a protected vault's 256 MiB derivation.)
long peakRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

void resetPeakRss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The separate process that reports the program's peak memory: start-up, login, a filled
// manager, then one of each change, each ending in the reload of the whole list.
int peakRssMain(const std::string& dir) {
    resetPeakRss();
    Boxes boxes;
    app::SetExecutablePath(QString::fromStdString(dir + "/quorvel"));
    Session session(boxes);
    forms::FormWindow& login = session.startUp();
    session.logIn(login);
    session.click(forms::manager::kLoadAllButton, "load all");
    session.select(session.rows() / 2);
    session.click(forms::manager::kSaveButton, "save");
    session.click(forms::manager::kAddButton, "add");
    session.select(session.rows());
    session.click(forms::manager::kDeleteButton, "delete");
    std::printf("peak_rss_kb %ld\nkey_derivations %d\nrows %d\n", peakRssKb(),
                store::keyDerivationCount(), session.rows());
    return 0;
}

// The separate process that reports what one Argon2id derivation adds to peak memory.
int derivationMemoryMain() {
    resetPeakRss();
    const long before = peakRssKb();
    argon2Ms(store::newProtectedSalt());
    std::printf("%ld\n", peakRssKb() - before);
    return 0;
}

double derivationMemoryMb() {
    QProcess process;
    process.setProgram(QCoreApplication::applicationFilePath());
    process.setArguments({QStringLiteral("--derivation-memory")});
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start();
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        fail("the derivation-memory run failed");
    }
    return process.readAllStandardOutput().trimmed().toDouble() / 1024.0;
}

void measurePeakRss(const std::string& programDir, SizeResult& result) {
    QProcess process;
    process.setProgram(QCoreApplication::applicationFilePath());
    process.setArguments({QStringLiteral("--peak-rss"), QString::fromStdString(programDir)});
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start();
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        fail("the peak-memory run failed");
    }
    std::istringstream out(process.readAllStandardOutput().toStdString());
    std::string key;
    long value = 0;
    while (out >> key >> value) {
        if (key == "peak_rss_kb") {
            result.peakRssMb = static_cast<double>(value) / 1024.0;
        } else if (key == "key_derivations") {
            result.derivationsPerStart = static_cast<int>(value);
        } else if (key == "rows" && value != result.records) {
            fail("the peak-memory run ended with " + std::to_string(value) + " rows");
        }
    }
}

SizeResult measure(int records, int runs, const std::string& cacheDir, Boxes& boxes) {
    SizeResult result;
    result.records = records;
    std::fprintf(stderr, "%d records: preparing the vault...\n", records);
    const std::string pristine = bench::cachedVault(cacheDir, records);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        fail("no temporary directory");
    }
    const std::string vault = copyProgramDir(dir, pristine);
    const std::string programDir = dir.path().toStdString();
    app::SetExecutablePath(QString::fromStdString(programDir + "/quorvel"));
    const std::string allSql = store::selectAllStatement(store::kAccountTable);
    const std::string searchSql = store::searchStatement(bench::kSearchText);
    // The process derives this vault's key once; the floors are timed after that, as every
    // connection of the program is.
    engineFloor(vault, allSql);
    QTemporaryDir protectedDir;
    if (!protectedDir.isValid()) {
        fail("no temporary directory");
    }
    const std::string protectedVault = copyProgramDir(protectedDir, cachedProtectedVault(pristine));
    const std::string protectedProgramDir = protectedDir.path().toStdString();
    const store::CipherSalt protectedSalt = *store::protectedSaltOf(protectedVault);

    for (int run = 0; run < runs; ++run) {
        std::fprintf(stderr, "%d records: run %d of %d\n", records, run + 1, runs);
        auto& r = result.runs;
        // Start-up is short and mostly one key derivation, whose time wanders with the
        // processor's clock: more samples, each beside its floors and a derivation.
        for (int sample = 0; sample < 3; ++sample) {
            r["start-up"].push_back(timedStartUp(programDir + "/quorvel", "登陆"));
            r["empty Qt start-up"].push_back(timedStartUp(QV_BENCH_EMPTY_QT, "empty"));
            r["Qt start-up with text"].push_back(
                timedStartUp(QV_BENCH_EMPTY_QT, "empty", "--label"));
            r["key derivation"].push_back(keyDerivationMs());
        }

        auto start = Clock::now();
        if (engineFloor(vault, allSql) != records) {
            fail("the vault does not hold " + std::to_string(records) + " records");
        }
        r["floor: all rows"].push_back(millisecondsSince(start));
        start = Clock::now();
        const long matches = engineFloor(vault, searchSql);
        r["floor: search"].push_back(millisecondsSince(start));
        // An insert and a delete of the same blank row keep the vault at its size.
        r["floor: update"].push_back(engineWriteFloor(vault, WriteKind::Update));
        r["floor: insert"].push_back(engineWriteFloor(vault, WriteKind::Insert));
        r["floor: delete"].push_back(engineWriteFloor(vault, WriteKind::Delete));

        Session session(boxes);
        forms::FormWindow& login = session.startUp();
        r["login"].push_back(session.logIn(login));
        if (session.rows() != records) {
            fail("the grid shows " + std::to_string(session.rows()) + " rows");
        }
        r["load all"].push_back(session.click(forms::manager::kLoadAllButton, "load all"));

        session.select(records / 2);
        for (int i = 0; i < 5; ++i) {
            r["arrow key"].push_back(session.key(Qt::Key_Down));
            r["page down"].push_back(session.key(Qt::Key_PageDown));
        }

        session.select(records / 2 + 1);
        session.manager().window->setText(forms::manager::kNoteBox,
                                          QStringLiteral("基准测试 run %1 的备注").arg(run));
        r["save"].push_back(session.click(forms::manager::kSaveButton, "save"));

        r["add"].push_back(session.click(forms::manager::kAddButton, "add"));
        // Deleting the blank record just added keeps the vault at its size for the next run.
        session.select(session.rows());
        if (!session.manager().grid->cellText(session.rows(), 1).isEmpty()) {
            fail("the added record is not the last row");
        }
        r["delete"].push_back(session.click(forms::manager::kDeleteButton, "delete"));
        if (session.rows() != records) {
            fail("add and delete changed the record count");
        }

        session.manager().window->setText(forms::manager::kSearchBox,
                                          QString::fromUtf8(bench::kSearchText));
        r["search"].push_back(session.click(forms::manager::kSearchButton, "search"));
        result.searchMatches = session.rows();
        if (result.searchMatches != matches || matches == 0) {
            fail("the search found " + std::to_string(result.searchMatches) + " rows, the engine " +
                 std::to_string(matches));
        }
        test::destroyAllWindows();

        // The same vault protected: nothing in the process knows its key, as at a real start,
        // and the login's confirm derives it.
        const double argonBefore = argon2Ms(protectedSalt);
        store::forgetUnlockedKey(protectedSalt);
        app::SetExecutablePath(QString::fromStdString(protectedProgramDir + "/quorvel"));
        {
            Session locked(boxes);
            forms::FormWindow& protectedLogin = locked.startUp();
            const int before = store::keyDerivationCount();
            const double login = locked.logIn(protectedLogin);
            result.derivationsPerProtectedLogin = store::keyDerivationCount() - before;
            // The derivation's time wanders with the machine's load: the login is compared with
            // derivations just before and just after it.
            const double argonAfter = argon2Ms(protectedSalt);
            r["protected login"].push_back(login);
            r["argon2id"].push_back(argonBefore);
            r["argon2id"].push_back(argonAfter);
            r["protected login less argon2id"].push_back(login - (argonBefore + argonAfter) / 2);
            if (locked.rows() != records) {
                fail("the protected vault's grid shows " + std::to_string(locked.rows()) + " rows");
            }
            test::destroyAllWindows();
        }
        app::SetExecutablePath(QString::fromStdString(programDir + "/quorvel"));
    }
    measurePeakRss(programDir, result);
    return result;
}

std::string formatMs(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, ms < 10 ? "%.2f ms" : "%.1f ms", ms);
    return text;
}

std::string processorName() {
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line)) {
        if (line.starts_with("model name")) {
            const size_t colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "unknown processor";
}

// The targets hold for 100,000 and for 1,000,000 records (opt-in: --records 1000000); smaller
// vaults are shown for the trend.
constexpr int kTargetRecords = 100000;
constexpr int kLargeTargetRecords = 1000000;

void printTable(const std::vector<SizeResult>& results, int runs) {
    std::printf("\nQuorvel benchmark: medians of %d runs; %u cores (%s); Qt %s, SQLCipher %s, "
                "offscreen\n\n",
                runs, std::thread::hardware_concurrency(), processorName().c_str(), qVersion(),
                store::cipherVersion().c_str());
    std::printf("%-8s  %-34s  %10s  %-18s  %10s  %6s  %s\n", "records", "figure", "median", "floor",
                "floor", "ratio", "target (100,000 / 1,000,000 records)");
    for (const SizeResult& result : results) {
        const bool large = result.records == kLargeTargetRecords;
        const bool targeted = result.records == kTargetRecords || large;
        const auto m = [&](const char* name) { return median(result.runs.at(name)); };
        const double all = m("floor: all rows");
        const double search = m("floor: search");
        const double empty = m("empty Qt start-up");
        const double text = m("Qt start-up with text");
        const double kdf = m("key derivation");
        const double startUp = m("start-up");
        const auto verdict = [&](bool met, const std::string& target) {
            return targeted ? target + (met ? "  met" : "  MISSED") : std::string();
        };
        const auto ratioRow = [&](const std::string& figure, double value, const char* floorName,
                                  double floor, double ratio, const std::string& target) {
            std::printf("%-8d  %-34s  %10s  %-18s  %10s  %6.2f  %s\n", result.records,
                        figure.c_str(), formatMs(value).c_str(), floorName, formatMs(floor).c_str(),
                        ratio, target.c_str());
        };
        const auto row = [&](const std::string& figure, double value, const char* floorName,
                             double floor, double limit) {
            char target[16];
            std::snprintf(target, sizeof target, "<= %.1f", limit);
            ratioRow(figure, value, floorName, floor, value / floor,
                     verdict(value / floor <= limit, target));
        };
        const auto plain = [&](const std::string& figure, const std::string& value,
                               const std::string& target) {
            std::printf("%-8d  %-34s  %10s  %-18s  %10s  %6s  %s\n", result.records, figure.c_str(),
                        value.c_str(), "", "", "", target.c_str());
        };
        // Start-up may add one key derivation to the toolkit's floor: the ratio compares what is
        // left once the KDF is taken off with the floor.
        // The floor that counts is a Qt program showing Chinese text: any window with text pays
        // for the toolkit's font loading.
        const double overText = (startUp - kdf) / text;
        ratioRow("start-up to LoginWindow shown", startUp, "Qt showing text", text, overText,
                 verdict(overText <= 1.5, "(x - KDF) / floor <= 1.5"));
        ratioRow("start-up to LoginWindow shown", startUp, "empty Qt", empty,
                 (startUp - kdf) / empty, targeted ? "(x - KDF) / floor, for reference" : "");
        row("login confirm to filled grid", m("login"), "engine: all rows", all, 1.3);
        row("load all", m("load all"), "engine: all rows", all, 1.3);
        row("search, " + std::to_string(result.searchMatches) + " found", m("search"),
            "engine: search", search, 1.5);
        // A change costs what it changes: the click to the repaint beside the one write it makes.
        const double changeLimit = large ? 60 : 20;
        const auto change = [&](const char* figure, const char* floorName, const char* floor) {
            const double value = m(figure);
            char target[24];
            std::snprintf(target, sizeof target, "<= %.0f ms", changeLimit);
            ratioRow(figure, value, floorName, m(floor), value / m(floor),
                     verdict(value <= changeLimit, target));
        };
        change("save", "engine: one update", "floor: update");
        change("add", "engine: one insert", "floor: insert");
        change("delete", "engine: one delete", "floor: delete");
        plain("arrow key in the grid", formatMs(m("arrow key")),
              targeted ? "smooth: under one 60 Hz frame (16.7 ms)" : "");
        plain("page down in the grid", formatMs(m("page down")),
              targeted ? "smooth: under one 60 Hz frame (16.7 ms)" : "");
        plain("key derivations per start", std::to_string(result.derivationsPerStart),
              verdict(result.derivationsPerStart <= 1, "<= 1"));
        plain("one key derivation (KDF)", formatMs(kdf), "");
        // A protected vault's login may add one Argon2id derivation to the reading of the table.
        const double argon = m("argon2id");
        const double lockedOver = m("protected login less argon2id") / all;
        ratioRow("protected: login to filled grid", m("protected login"), "engine: all rows", all,
                 lockedOver, verdict(lockedOver <= 1.3, "(x - Argon2id) / floor <= 1.3"));
        plain("protected: derivations per login",
              std::to_string(result.derivationsPerProtectedLogin),
              verdict(result.derivationsPerProtectedLogin == 1, "1"));
        plain("one Argon2id derivation", formatMs(argon), "");
        char memory[32];
        std::snprintf(memory, sizeof memory, "%.1f MB", result.peakRssMb);
        const double memoryLimit = large ? 400 : 90;
        plain("peak RSS, manager open", memory,
              verdict(result.peakRssMb <= memoryLimit,
                      "<= " + std::to_string(static_cast<int>(memoryLimit)) + " MB"));
        std::printf("\n");
    }
}

std::vector<int> parseSizes(const std::string& text) {
    std::vector<int> sizes;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        const int size = std::atoi(item.c_str());
        // The steps pick rows in the middle of the list and page through it.
        if (size < 100) {
            fail("bad record count: " + item);
        }
        sizes.push_back(size);
    }
    return sizes;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The offscreen platform notes every window call it cannot honour; they are not results.
    static const QtMessageHandler previous = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (!message.startsWith(QStringLiteral("This plugin does not support"))) {
                previous(type, context, message);
            }
        });
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    test::startProgramShell();

    std::vector<int> sizes{1000, 10000, 100000};
    int runs = 7;
    bool smoke = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--peak-rss" && i + 1 < argc) {
            return peakRssMain(argv[i + 1]);
        } else if (arg == "--derivation-memory") {
            return derivationMemoryMain();
        } else if (arg == "--records" && i + 1 < argc) {
            sizes = parseSizes(argv[++i]);
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--smoke") {
            // A check that the benchmark still drives the program; its times mean nothing.
            sizes = {1000};
            runs = 1;
            smoke = true;
        } else {
            fail("usage: qv_bench [--records N[,N...]] [--runs R] [--smoke]");
        }
    }

    Boxes boxes;
    std::vector<SizeResult> results;
    for (const int size : sizes) {
        try {
            results.push_back(measure(size, runs, QV_BENCH_CACHE_DIR, boxes));
        } catch (const std::exception& error) {
            fail(error.what());
        }
    }
    printTable(results, runs);
    const store::ProtectionFormat& format = store::newestProtectionFormat();
    std::printf("Argon2id of a protected vault: %llu passes over %zu MiB, one lane; the memory a "
                "derivation takes: %.0f MB more peak RSS\n",
                format.passes, format.memory >> 20, derivationMemoryMb());
    // Not a time: a second derivation per start is a fault the smoke run reports.
    for (const SizeResult& result : results) {
        if (smoke && result.derivationsPerStart != 1) {
            fail("start-up derived the key " + std::to_string(result.derivationsPerStart) +
                 " times");
        }
        if (smoke && result.derivationsPerProtectedLogin != 1) {
            fail("the login of a protected vault derived its key " +
                 std::to_string(result.derivationsPerProtectedLogin) + " times");
        }
    }
    return 0;
}
