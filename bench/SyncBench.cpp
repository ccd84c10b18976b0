// qv_bench_sync: how long `qvault sync` takes on two copies of a 100,000-account vault with 1,000
// changes on each side, and how much memory it needs, beside the engine's cost of reading both
// files. Runs the real executable and prints one table; nothing is asserted.
//
//   qv_bench_sync [--records N] [--changes C] [--runs R] [--smoke]
//
// The vault is the main benchmark's generated one (kept in the same cache folder). Its two copies
// are synced once, so that they have a base; then each side gets C changes: 60% of them texts
// changed in one or two columns, 20% new accounts, 20% accounts deleted, with a tenth of the
// changed accounts changed on both sides (some in the same column: conflicts). Every run syncs
// fresh copies of these two files and their base.
#include "bench/BenchVault.h"

#include "store/Keys.h"
#include "store/VaultConnection.h"
#include "store/VaultRecordSet.h"
#include "store/VectorState.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

using qv::bench::fail;

namespace {

using Run = qv::bench::ProgramRun;

Run runQvault(const std::vector<std::string>& arguments) {
    return qv::bench::runProgram(QV_BENCH_QVAULT, arguments);
}

// The engine's floor: both files opened with the vault key (each derivation paid, as a new
// process pays it) and every column of every account read; no merge, nothing written.
double engineFloor(const std::string& a, const std::string& b) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& path : {a, b}) {
        qv::store::clearUpperVectorHalves();
        sqlite3* raw = nullptr;
        if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            fail("floor: cannot open " + path);
        }
        qv::store::SqlitePtr db(raw);
        if (!qv::store::applyKey(db.get(), qv::store::kDatabasePassword)) {
            fail("floor: cannot key " + path);
        }
        sqlite3_stmt* rawStatement = nullptr;
        if (sqlite3_prepare_v2(db.get(), "select * from qvacct order by 1", -1, &rawStatement,
                               nullptr) != SQLITE_OK) {
            fail("floor: " + std::string(sqlite3_errmsg(db.get())));
        }
        qv::store::StatementPtr statement(rawStatement);
        const int columns = sqlite3_column_count(statement.get());
        size_t bytes = 0;
        while (sqlite3_step(statement.get()) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                const unsigned char* text = sqlite3_column_text(statement.get(), c);
                bytes += text ? static_cast<size_t>(sqlite3_column_bytes(statement.get(), c)) : 0;
            }
        }
        if (bytes == 0) {
            fail("floor: nothing read from " + path);
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// C changes to one copy: texts changed, accounts added and deleted. Both sides draw their
// accounts from the same generator, so some accounts are changed on both.
void change(const std::string& vault, int records, int changes, std::mt19937_64& random,
            const char* side) {
    static const char* const kColumns[] = {"账号", "备注", "网址", "密码", "邮箱账号"};
    std::string sql = "BEGIN;";
    for (int i = 0; i < changes; ++i) {
        const long long number = 1 + static_cast<long long>(random() % unsigned(records));
        const int kind = i % 10;
        if (kind < 6) {
            const char* column = kColumns[random() % std::size(kColumns)];
            sql += std::string("UPDATE qvacct SET ") + column + " = '" + side + " " +
                   std::to_string(i) + "' WHERE 编号 = " + std::to_string(number) + ";";
        } else if (kind < 8) {
            sql += std::string("INSERT INTO qvacct (网站名, 账号) VALUES ('new on ") + side +
                   "', '" + std::to_string(i) + "');";
        } else {
            sql += "DELETE FROM qvacct WHERE 编号 = " + std::to_string(number) + ";";
        }
    }
    qv::bench::execOnVault(vault, sql + "COMMIT;");
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    int records = 100000;
    int changes = 1000;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--records" && i + 1 < argc) {
            records = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--changes" && i + 1 < argc) {
            changes = std::max(0, std::atoi(argv[++i]));
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--smoke") {
            // A check that the benchmark still runs the tool; its figures mean nothing.
            records = 1000;
            changes = 50;
            runs = 1;
        } else {
            fail("usage: qv_bench_sync [--records N] [--changes C] [--runs R] [--smoke]");
        }
    }
    const std::string cacheDir = QV_BENCH_CACHE_DIR;
    fs::create_directories(cacheDir);
    std::string source;
    try {
        source = qv::bench::cachedVault(cacheDir, records);
    } catch (const std::exception& error) {
        fail(error.what());
    }
    const fs::path work = fs::temp_directory_path() / ("qv_bench_sync-" + std::to_string(getpid()));
    const fs::path templates = work / "templates";
    fs::create_directories(templates);
    const std::string vault = (templates / "qv.mdb").string();
    const std::string other = (templates / "other.mdb").string();
    fs::copy_file(source, vault);
    fs::copy_file(source, other);
    const Run first = runQvault({"sync", vault, other});
    std::mt19937_64 random(20241213);
    change(vault, records, changes, random, "here");
    change(other, records, changes, random, "there");

    const std::string a = (work / "qv.mdb").string();
    const std::string b = (work / "other.mdb").string();
    const auto lay = [&] {
        for (const char* name : {"qv.mdb", "other.mdb", "qv.mdb.sync-base"}) {
            fs::copy_file(templates / name, work / name, fs::copy_options::overwrite_existing);
        }
    };
    std::vector<double> times, cpu, rss, inStep, inStepCpu, inStepRss, floors;
    Run last;
    // Interleaved, so load from other work spreads over all of them.
    for (int r = 0; r < runs; ++r) {
        lay();
        last = runQvault({"sync", a, b});
        times.push_back(last.seconds);
        cpu.push_back(last.cpuSeconds);
        rss.push_back(static_cast<double>(last.peakRssKb));
        const Run again = runQvault({"sync", a, b});
        inStep.push_back(again.seconds);
        inStepCpu.push_back(again.cpuSeconds);
        inStepRss.push_back(static_cast<double>(again.peakRssKb));
        floors.push_back(engineFloor(a, b));
    }
    if (last.output.find("accounts: ") == std::string::npos) {
        fail("the sync's report is not as expected:\n" + last.output);
    }
    std::printf("qvault sync, two copies of %d accounts (%.0f MB each), %d changes on each "
                "side, median of %d runs\n",
                records, static_cast<double>(fs::file_size(a)) / 1e6, changes, runs);
    std::printf("%-44s %9s %9s %12s\n", "", "wall", "cpu", "peak RSS");
    std::printf("%-44s %7.2f s %7.2f s %9.1f MB\n", "sync", median(times), median(cpu),
                median(rss) / 1024);
    std::printf("%-44s %7.2f s %7.2f s %9.1f MB\n", "sync again (already in step)", median(inStep),
                median(inStepCpu), median(inStepRss) / 1024);
    std::printf("%-44s %7.2f s %19.1f MB\n", "first sync of two equal copies (once)", first.seconds,
                static_cast<double>(first.peakRssKb) / 1024);
    std::printf("%-44s %7.2f s   ratio %.1f\n", "floor: the engine reading both files",
                median(floors), median(times) / median(floors));
    std::printf("report of the last run:\n%s", last.output.c_str());
    fs::remove_all(work);
    return 0;
}
