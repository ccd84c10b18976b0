// The import of the old program's Access vault beside the import of the same accounts from our
// own CSV export: each is the real qvault executable adding every account to a new vault, timed
// as a whole process from start to exit.
//   qv_bench_import [--records 100000] [--runs 5] [--smoke]
// --smoke: one run with 1,000 records that checks both imports add every account; no time is
// checked. The Access file comes from the test writer (tests/jet/).

#include "tests/jet/SampleVault.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "qv_bench_import: %s\n", message.c_str());
    std::exit(1);
}

// Runs qvault; returns the milliseconds it took and its standard output.
double runQvault(const QStringList& arguments, QByteArray* out = nullptr) {
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral(QV_BENCH_QVAULT), arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        fail("qvault " + arguments.join(QLatin1Char(' ')).toStdString() +
             " failed: " + process.readAllStandardError().toStdString());
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (out) {
        *out = process.readAllStandardOutput();
    }
    return ms;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString newVault(const QTemporaryDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    QFile::remove(path);
    runQvault({QStringLiteral("init"), path});
    return path;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    int records = 100000;
    int runs = 5;
    bool smoke = false;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QStringLiteral("--records") && i + 1 < arguments.size()) {
            records = arguments[++i].toInt();
        } else if (arguments[i] == QStringLiteral("--runs") && i + 1 < arguments.size()) {
            runs = arguments[++i].toInt();
        } else if (arguments[i] == QStringLiteral("--smoke")) {
            smoke = true;
        } else {
            fail("usage: qv_bench_import [--records N] [--runs R] [--smoke]");
        }
    }
    if (smoke) {
        records = 1000;
        runs = 1;
    }
    if (records < 1 || runs < 1) {
        fail("--records and --runs need a positive number");
    }

    QTemporaryDir dir;
    const QString old = dir.filePath(QStringLiteral("old.mdb"));
    {
        const std::string bytes = qv::test::jet::sampleVault(size_t(records));
        QFile file(old);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size())) {
            fail("cannot write " + old.toStdString());
        }
    }
    // Our own CSV export of exactly these accounts.
    const QString csv = dir.filePath(QStringLiteral("export.csv"));
    {
        const QString vault = newVault(dir, QStringLiteral("source.mdb"));
        runQvault({QStringLiteral("import"), vault, old});
        runQvault({QStringLiteral("export"), vault, QStringLiteral("-o"), csv});
    }

    std::vector<double> fromAccess;
    std::vector<double> fromCsv;
    for (int run = 0; run < runs; ++run) {
        // Interleaved, so load from other work on the machine falls on both alike.
        QByteArray out;
        const QString a = newVault(dir, QStringLiteral("a.mdb"));
        fromAccess.push_back(runQvault({QStringLiteral("import"), a, old}, &out));
        if (!out.contains("added " + QByteArray::number(records) + " account")) {
            fail("the Access import did not add every account");
        }
        const QString b = newVault(dir, QStringLiteral("b.mdb"));
        fromCsv.push_back(runQvault({QStringLiteral("import"), b, csv}, &out));
        if (!out.contains("added " + QByteArray::number(records) + " account")) {
            fail("the CSV import did not add every account");
        }
    }
    const double access = median(fromAccess);
    const double own = median(fromCsv);
    std::printf(
        "records   figure                                  median  floor                    "
        "floor   ratio  target\n");
    std::printf(
        "%-9d import of the old Access vault  %11.1f ms  import of our CSV %10.1f ms  %6.2f  "
        "<= 2.0  %s\n",
        records, access, own, access / own, access / own <= 2.0 ? "met" : "MISSED");
    return 0;
}
