// No core dumps of secrets. Both executables, started the way a user starts them but with core
// dumps allowed, are crashed for real while they hold the vault open: no core file may appear.
// Where the test runs as root the programs run as an ordinary user, so that the dumpable flag
// shows from outside too (the kernel gives the files under /proc/PID of a process that is not
// dumpable to root).
// A control program shows first that this system writes core files at all.
#include "tests/support/VaultFixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <vector>

#ifndef QV_QUORVEL
#error "QV_QUORVEL must name the program"
#endif
#ifndef QV_QVAULT
#error "QV_QVAULT must name the vault tool"
#endif

namespace {

constexpr uid_t kNobody = 65534;

bool runningAsRoot() {
    return ::geteuid() == 0;
}

// A started program with core dumps allowed, in dir, as an ordinary user when we are root.
// stdin is a pipe that stays open, so a command reading it waits.
struct Child {
    pid_t pid = -1;
    int input = -1;

    ~Child() {
        if (input >= 0) {
            ::close(input);
        }
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    bool start(const QString& dir, const std::vector<std::string>& arguments) {
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0) {
            return false;
        }
        const QByteArray where = dir.toLocal8Bit();
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        pid = ::fork();
        if (pid == 0) {
            ::dup2(pipeEnds[0], STDIN_FILENO);
            ::close(pipeEnds[0]);
            ::close(pipeEnds[1]);
            rlimit core{};
            ::getrlimit(RLIMIT_CORE, &core);
            core.rlim_cur = core.rlim_max;
            ::setrlimit(RLIMIT_CORE, &core);
            if (runningAsRoot() && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
                                    ::setuid(kNobody) != 0)) {
                ::_exit(126);
            }
            if (::chdir(where.constData()) != 0) {
                ::_exit(126);
            }
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            // Whatever Qt keeps at run time stays in the test's folder.
            ::setenv("XDG_RUNTIME_DIR", where.constData(), 1);
            ::setenv("HOME", where.constData(), 1);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(pipeEnds[0]);
        input = pipeEnds[1];
        return pid > 0;
    }

    // True once the process has the file open (it has read the vault by then).
    bool waitUntilItHolds(const QString& file) {
        const QString target = QFileInfo(file).canonicalFilePath();
        const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
        QDeadlineTimer patience(30000);
        while (!patience.hasExpired()) {
            if (!runningAsRoot() && !QFileInfo(fds).isReadable() &&
                QFile::exists(QStringLiteral("/proc/%1").arg(pid))) {
                // Not root: a process that is no longer dumpable hides its descriptors from its
                // own user. It turned so at its start; give it a moment to open the vault.
                QThread::msleep(1500);
                return true;
            }
            for (const QFileInfo& fd : QDir(fds).entryInfoList(QDir::System | QDir::Files)) {
                if (fd.symLinkTarget() == target) {
                    return true;
                }
            }
            QThread::msleep(20);
        }
        return false;
    }

    // The core limit as /proc shows it: "soft hard".
    QByteArray coreLimit() const {
        QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
        if (!limits.open(QIODevice::ReadOnly)) {
            return {};
        }
        for (const QByteArray& line : limits.readAll().split('\n')) {
            if (line.startsWith("Max core file size")) {
                const QList<QByteArray> parts = line.mid(18).simplified().split(' ');
                return parts.size() >= 2 ? parts[0] + ' ' + parts[1] : QByteArray();
            }
        }
        return {};
    }

    uid_t procOwner() const {
        struct stat status {};
        ::stat(QStringLiteral("/proc/%1/status").arg(pid).toLocal8Bit().constData(), &status);
        return status.st_uid;
    }

    // Crashes it; the wait status.
    int crash(int signal) {
        ::kill(pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
};

QStringList coreFiles(const QString& dir) {
    return QDir(dir).entryList({QStringLiteral("core*")}, QDir::Files | QDir::System);
}

} // namespace

class CoreDumpTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString vault_;

private Q_SLOTS:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        vault_ = QString::fromStdString(qv::test::makeVault(dir_->path().toStdString()));
        qv::test::execSql(vault_.toStdString(),
                          "insert into 密码 values ('the master password');"
                          "insert into qvacct (网站名, 密码) values ('site', 'a secret')");
        // The program finds its vault beside itself.
        QVERIFY(QFile::copy(QStringLiteral(QV_QUORVEL), dir_->filePath(QStringLiteral("quorvel"))));
        if (runningAsRoot()) {
            for (const QString& path : {dir_->path(), vault_}) {
                QVERIFY(::chown(path.toLocal8Bit().constData(), kNobody, kNobody) == 0);
            }
        }

        // The control: a program that does nothing about core dumps leaves one here.
        Child control;
        QVERIFY(control.start(dir_->path(), {"/bin/sleep", "60"}));
        QThread::msleep(200);
        if (runningAsRoot()) {
            QCOMPARE(control.procOwner(), kNobody);
        }
        const int status = control.crash(SIGSEGV);
        if (!WCOREDUMP(status) || coreFiles(dir_->path()).isEmpty()) {
            QSKIP("this system writes no core files into the working directory; nothing to show");
        }
        for (const QString& core : coreFiles(dir_->path())) {
            QVERIFY(QFile::remove(dir_->filePath(core)));
        }
    }
    void cleanup() { dir_.reset(); }

    void crashesWriteNoCore_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<int>("signal");
        QTest::newRow("quorvel, segmentation fault") << QStringLiteral("quorvel") << SIGSEGV;
        QTest::newRow("quorvel, abort") << QStringLiteral("quorvel") << SIGABRT;
        QTest::newRow("qvault import, segmentation fault") << QStringLiteral("qvault") << SIGSEGV;
        QTest::newRow("qvault import, abort") << QStringLiteral("qvault") << SIGABRT;
    }
    void crashesWriteNoCore() {
        QFETCH(QString, program);
        QFETCH(int, signal);
        Child child;
        // The import waits for its CSV on standard input with the vault open.
        const std::vector<std::string> arguments =
            program == QStringLiteral("quorvel")
                ? std::vector<std::string>{dir_->filePath(QStringLiteral("quorvel")).toStdString()}
                : std::vector<std::string>{QV_QVAULT, "import", vault_.toStdString(), "-"};
        QVERIFY(child.start(dir_->path(), arguments));
        QVERIFY2(child.waitUntilItHolds(vault_), "the program never opened its vault");
        QCOMPARE(child.coreLimit(), QByteArray("0 0"));
        if (runningAsRoot()) {
            // Its memory is not readable by other processes of its user either.
            QCOMPARE(child.procOwner(), uid_t(0));
        }
        // (Under AddressSanitizer the segmentation fault is caught and turned into an abort.)
        const int status = child.crash(signal);
        QVERIFY(WIFSIGNALED(status));
        QVERIFY(!WCOREDUMP(status));
        QCOMPARE(coreFiles(dir_->path()), QStringList());
    }
};

QTEST_MAIN(CoreDumpTest)

#include "test_core_dumps.moc"
