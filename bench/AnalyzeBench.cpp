// qv_bench_analyze: how long `qvault analyze` takes on a 100,000-account vault, and how much
// memory it needs with a 1 GB list of leaked-password hashes. Runs the real executable and
// prints one table; nothing is asserted.
//
//   qv_bench_analyze [--records N] [--list-mb M] [--runs R] [--smoke]
//
// The vault is the main benchmark's generated one (kept in the same cache folder), copied and
// given weak and reused passwords: every tenth account gets a common word with a number, and
// every twentieth the password of one of the first 500 accounts. The list is generated once
// into the cache folder: M megabytes of random sorted SHA-1 lines with counts, in the published
// format (CRLF), holding the hashes of one account's password in a hundred.
#include "bench/BenchVault.h"

#include "store/Keys.h"
#include "store/VaultConnection.h"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

using qv::bench::fail;

namespace {

// Raise when the list's contents change, so a cached list of the old kind is not used.
constexpr int kListVersion = 2;

std::vector<std::string> passwordsOf(const std::string& vault) {
    qv::store::VaultConnection connection;
    if (!connection.connect(vault, qv::store::kDatabasePassword)) {
        fail("cannot open " + vault);
    }
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(connection.handle(), "select 密码 from qvacct order by 编号", -1, &raw,
                       nullptr);
    qv::store::StatementPtr select(raw);
    std::vector<std::string> passwords;
    while (select && sqlite3_step(select.get()) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(select.get(), 0);
        passwords.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    return passwords;
}

std::string sha1Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned i = 0; i < size; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

// The vault with weak and reused passwords, made from a copy of the generated one.
std::string analysisVault(const std::string& cacheDir, int records) {
    const std::string source = qv::bench::cachedVault(cacheDir, records);
    const std::string path = cacheDir + "/analyze-" + std::to_string(records) + ".mdb";
    return qv::bench::cachedFile(path, [&](const std::string& partial) {
        fs::copy_file(source, partial);
        qv::bench::execOnVault(
            partial, "BEGIN;"
                     "UPDATE qvacct SET 密码 = (CASE 编号 % 4 WHEN 0 THEN 'dragon' WHEN 1 THEN "
                     "'sunshine' WHEN 2 THEN 'princess' ELSE 'monkey' END) || (编号 % 100) "
                     "WHERE 编号 % 10 = 0;"
                     "UPDATE qvacct SET 密码 = (SELECT o.密码 FROM qvacct o WHERE o.编号 = "
                     "qvacct.编号 % 500 + 1) WHERE 编号 % 20 = 5;"
                     "COMMIT;");
    });
}

// Megabytes of sorted random SHA-1 lines with counts, the vault's passwords' hashes among them.
std::string hashList(const std::string& cacheDir, const std::string& vault, long megabytes) {
    const std::string path = cacheDir + "/leaked-" + std::to_string(megabytes) + "mb-v" +
                             std::to_string(kListVersion) + ".txt";
    if (fs::exists(path)) {
        return path;
    }
    std::vector<std::string> listed;
    const std::vector<std::string> passwords = passwordsOf(vault);
    for (size_t i = 0; i < passwords.size(); i += 100) {
        listed.push_back(sha1Hex(passwords[i]));
    }
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());

    const std::string partial = path + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (file == nullptr) {
        fail("cannot write " + partial);
    }
    std::vector<char> buffer(1 << 20);
    std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
    // About 46 bytes a line: the first 64 bits rise evenly, the rest is random.
    const unsigned long long lines = static_cast<unsigned long long>(megabytes) * 1000000 / 46;
    const unsigned long long step = ~0ULL / lines;
    std::mt19937_64 random(20241212);
    static constexpr char kHex[] = "0123456789ABCDEF";
    size_t next = 0;
    char line[64];
    for (unsigned long long i = 0; i < lines; ++i) {
        const unsigned long long high = i * step + random() % step;
        const unsigned long long middle = random();
        const unsigned long long low = random();
        for (int d = 0; d < 16; ++d) {
            line[d] = kHex[(high >> (60 - 4 * d)) & 15];
            line[16 + d] = kHex[(middle >> (60 - 4 * d)) & 15];
        }
        for (int d = 0; d < 8; ++d) {
            line[32 + d] = kHex[(low >> (60 - 4 * d)) & 15];
        }
        const std::string hash(line, 40);
        while (next < listed.size() && listed[next] < hash) {
            std::fprintf(file, "%s:%llu\r\n", listed[next++].c_str(),
                         static_cast<unsigned long long>(random() % 100000 + 1));
        }
        std::fprintf(file, "%s:%llu\r\n", hash.c_str(),
                     static_cast<unsigned long long>(random() % 1000 + 1));
    }
    while (next < listed.size()) {
        std::fprintf(file, "%s:%llu\r\n", listed[next++].c_str(),
                     static_cast<unsigned long long>(random() % 100000 + 1));
    }
    if (std::fclose(file) != 0) {
        fail("cannot write " + partial);
    }
    fs::rename(partial, path);
    return path;
}

struct Run {
    qv::bench::ProgramRun measured;
    std::string summary; // the last line it printed
};

Run analyze(const std::vector<std::string>& arguments) {
    Run run{qv::bench::runProgram(QV_BENCH_QVAULT, arguments), {}};
    std::string_view printed = run.measured.output;
    while (!printed.empty() && printed.back() == '\n') {
        printed.remove_suffix(1);
    }
    run.summary = printed.substr(printed.find_last_of('\n') + 1);
    return run;
}

} // namespace

int main(int argc, char** argv) {
    int records = 100000;
    long megabytes = 1000;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--records" && i + 1 < argc) {
            records = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--list-mb" && i + 1 < argc) {
            megabytes = std::max(1L, std::atol(argv[++i]));
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--smoke") {
            // A check that the benchmark still runs the tool; its figures mean nothing.
            records = 1000;
            megabytes = 2;
            runs = 1;
        } else {
            fail("usage: qv_bench_analyze [--records N] [--list-mb M] [--runs R] [--smoke]");
        }
    }
    const std::string cacheDir = QV_BENCH_CACHE_DIR;
    fs::create_directories(cacheDir);
    std::string vault;
    std::string list;
    try {
        vault = analysisVault(cacheDir, records);
        list = hashList(cacheDir, vault, megabytes);
    } catch (const std::exception& error) {
        fail(error.what());
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::vector<double> plainTimes, listTimes, plainCpu, listCpu, plainRss, listRss;
    std::vector<double> wholeTimes, wholeCpu, wholeRss;
    Run plain, withList, wholeList;
    // Interleaved, so load from other work spreads over all three.
    for (int r = 0; r < runs; ++r) {
        plain = analyze({"analyze", vault});
        withList = analyze({"analyze", vault, "--hibp", list});
        // The same list read once, whole, as a list in any order is.
        wholeList = analyze({"analyze", vault, "--hibp-unsorted", list});
        plainTimes.push_back(plain.measured.seconds);
        listTimes.push_back(withList.measured.seconds);
        wholeTimes.push_back(wholeList.measured.seconds);
        plainCpu.push_back(plain.measured.cpuSeconds);
        listCpu.push_back(withList.measured.cpuSeconds);
        wholeCpu.push_back(wholeList.measured.cpuSeconds);
        plainRss.push_back(static_cast<double>(plain.measured.peakRssKb));
        listRss.push_back(static_cast<double>(withList.measured.peakRssKb));
        wholeRss.push_back(static_cast<double>(wholeList.measured.peakRssKb));
    }
    std::printf("qvault analyze, %d accounts, median of %d runs\n", records, runs);
    std::printf("%-36s %10s %10s %14s\n", "", "wall", "cpu", "peak RSS");
    std::printf("%-36s %8.2f s %8.2f s %11.1f MB\n", "without a hash list", median(plainTimes),
                median(plainCpu), median(plainRss) / 1024);
    char listName[64];
    std::snprintf(listName, sizeof listName, "--hibp, %.0f MB hash list",
                  static_cast<double>(fs::file_size(list)) / 1e6);
    std::printf("%-36s %8.2f s %8.2f s %11.1f MB\n", listName, median(listTimes), median(listCpu),
                median(listRss) / 1024);
    std::printf("%-36s %8.2f s %8.2f s %11.1f MB\n", "--hibp-unsorted, the same list",
                median(wholeTimes), median(wholeCpu), median(wholeRss) / 1024);
    std::printf("summary without the list: %s\nsummary with the list:    %s\n"
                "summary, read whole:      %s\n",
                plain.summary.c_str(), withList.summary.c_str(), wholeList.summary.c_str());
    return 0;
}
