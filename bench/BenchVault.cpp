/*
 * Builds the benchmark's vaults and runs its child programs. cachedVault picks a folder named by
 * generator version and record count, and cachedFile reuses a file already there or has generate
 * write it under a partial name and then renames it. generate creates and keys the vault, then
 * stores the master password and the generated accounts in one transaction, drawing every text
 * from a generator seeded by the record count. runProgram spawns a program with its stdout sent to
 * a temporary file, waits for it, and returns wall time, CPU time, peak memory and what it
 * printed. fail and execOnVault end the benchmark process on any error.
 */
#include "bench/BenchVault.h"

#include "store/Keys.h"
#include "store/Schema.h"
#include "store/Sqlite.h"
#include "store/VaultConnection.h"
#include "store/VaultFile.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unistd.h>

// posix_spawn is given this process's environment, so the child inherits it unchanged.
extern char** environ;

namespace qv::bench {

namespace {

// Raise when the generated texts change, so cached vaults of the old kind are not measured.
constexpr int kGeneratorVersion = 1;

// Common characters, three UTF-8 bytes each.
constexpr std::string_view kHanzi =
    "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子"
    "说产种面而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机"
    "当"
    "使点从业本去把性好应开它合还因由其些然前外天政四日那社义事平形相全表间样与关各重新线内数正心反"
    "你"
    "明看原又么利比或但质气第向道命此变条只没结解问意建月公无系军很情者最立代想已通并提直题党程展五"
    "果"
    "料象员革位入常文总次品式活设及管特件长求老头基资边流路级少图山统接知较将组见计别她手角期根论运"
    "农"
    "指几九区强放决西被干做必战先回则任取据处理世车";

// A hundred site-name stems, half Chinese and half Latin; only one holds kSearchText.
constexpr std::array<std::string_view, 100> kSiteStems{
    "京东商城",   "淘宝",         "天猫",       "支付宝",     "微信",      "新浪微博",
    "百度网盘",   "招商银行",     "工商银行",   "建设银行",   "中国银行",  "农业银行",
    "交通银行",   "12306铁路",    "携程旅行",   "美团外卖",   "饿了么",    "大众点评",
    "拼多多",     "唯品会",       "苏宁易购",   "网易邮箱",   "QQ邮箱",    "腾讯视频",
    "爱奇艺",     "优酷",         "哔哩哔哩",   "知乎",       "豆瓣",      "小红书",
    "抖音",       "快手",         "滴滴出行",   "高德地图",   "中国移动",  "中国联通",
    "中国电信",   "国家电网",     "个人所得税", "社保查询",   "公积金",    "学信网",
    "智联招聘",   "前程无忧",     "猎聘",       "钉钉",       "飞书",      "企业微信",
    "阿里云",     "腾讯云",       "GitHub",     "Gmail",      "Outlook",   "Steam",
    "Netflix",    "Spotify",      "Dropbox",    "Apple ID",   "Amazon",    "PayPal",
    "LinkedIn",   "Twitter",      "Facebook",   "Instagram",  "Reddit",    "Stack Overflow",
    "Docker Hub", "npm",          "PyPI",       "GitLab",     "Bitbucket", "Jira",
    "Confluence", "Slack",        "Zoom",       "Notion",     "Evernote",  "Trello",
    "Figma",      "Adobe",        "Microsoft",  "Office 365", "Azure",     "AWS Console",
    "Cloudflare", "DigitalOcean", "Namecheap",  "GoDaddy",    "Booking",   "Airbnb",
    "Uber",       "eBay",         "AliExpress", "Coursera",   "Udemy",     "Duolingo",
    "Kindle",     "Epic Games",   "Nintendo",   "PlayStation"};

// Syllables shared by account names, mail names and address host names.
constexpr std::array<std::string_view, 16> kPinyin{"zhang", "wang",  "li",  "zhao", "chen", "liu",
                                                   "yang",  "huang", "wei", "fang", "xiao", "ming",
                                                   "jun",   "hong",  "lin", "hui"};
constexpr std::array<std::string_view, 6> kMailDomains{"qq.com",  "163.com",     "gmail.com",
                                                       "126.com", "outlook.com", "sina.com"};
constexpr std::array<std::string_view, 10> kNoteWords{"VPN", "2FA",   "backup", "PIN", "SMS",
                                                      "U盾", "token", "Wi-Fi",  "App", "recovery"};
constexpr std::array<std::string_view, 4> kNotePunctuation{"，", "。", "；", "："};

// SplitMix64: tiny, fast and the same on every platform.
class Random {
public:
    // Equal seeds give equal sequences, which is what makes a generated vault repeatable.
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        // The state only advances by a fixed step; all the mixing is done on the copy z.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform in [low, high].
    int between(int low, int high) {
        // Needs high >= low. For example, between(9, 15) is 9 + next() % 7, so it is one of 9 to
        // 15.
        return low + static_cast<int>(next() % static_cast<std::uint64_t>(high - low + 1));
    }
    // True for percent of the hundred equally likely values. chance(40) holds when the draw is 1
    // to 40.
    bool chance(int percent) { return between(1, 100) <= percent; }
    // Returns a reference into items, which must not be empty.
    template <typename Container> const auto& pick(const Container& items) {
        return items[next() % items.size()];
    }

private:
    std::uint64_t state_;
};

// Characters, not bytes: what the user sees.
int length(std::string_view utf8) {
    int count = 0;
    for (const char c : utf8) {
        // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). For example, two
        // three-byte characters, a dash and a digit make 8 bytes but a length of 4.
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

void appendHanzi(Random& random, std::string& text, int count) {
    for (int i = 0; i < count; ++i) {
        // Because every entry is three bytes, size / 3 is the number of characters and 3 * index
        // is always the start of a character. Any other offset would split one.
        text += kHanzi.substr(3 * (random.next() % (kHanzi.size() / 3)), 3);
    }
}

void appendDigits(Random& random, std::string& text, int count) {
    for (int i = 0; i < count; ++i) {
        text += static_cast<char>('0' + random.between(0, 9));
    }
}

// The stem and a separator come first, then Chinese characters or digits are added until the name
// has 9 to 15 characters. A stem already longer than the target gets no padding, so a 14-character
// stem with target 9 ends at 15 characters.
std::string siteName(Random& random) {
    std::string text(random.pick(kSiteStems));
    const int target = random.between(9, 15);
    text += random.chance(50) ? " " : "-";
    while (length(text) < target) {
        if (random.chance(70)) {
            appendHanzi(random, text, 1);
        } else {
            appendDigits(random, text, 1);
        }
    }
    return text;
}

// An optional Chinese prefix with an underscore comes first, then syllables until the name is
// within four of the target, then digits. For example, with target 12, "zhangwang" (9) stops the
// loop, and 3 digits bring it to 12.
std::string account(Random& random) {
    std::string text;
    const int target = random.between(12, 18);
    if (random.chance(30)) {
        appendHanzi(random, text, random.between(2, 3));
        text += '_';
    }
    while (length(text) < target - 4) {
        text += random.pick(kPinyin);
    }
    // At least one digit is always added, even when the syllables have already passed the target.
    appendDigits(random, text, std::max(1, target - length(text)));
    return text;
}

std::string note(Random& random) {
    // A few users paste whole recovery sheets or instructions into the note.
    const bool longNote = random.chance(1);
    // About one note in a hundred is long, 1000 to 3000 characters; the rest are 30 to 50.
    const int target = longNote ? random.between(1000, 3000) : random.between(30, 50);
    std::string text;
    while (length(text) < target) {
        appendHanzi(random, text, random.between(3, 8));
        if (random.chance(40)) {
            text += ' ';
            text += random.pick(kNoteWords);
            text += ' ';
        }
        // Line breaks appear only in long notes, at about one segment end in ten. Every other
        // segment ends with a full-width punctuation mark.
        text +=
            longNote && random.chance(10) ? std::string_view("\n") : random.pick(kNotePunctuation);
    }
    return text;
}

std::string address(Random& random) {
    std::string text = random.chance(80) ? "https://www." : "http://";
    text += random.pick(kPinyin);
    text += random.pick(kPinyin);
    text += random.chance(50) ? ".com" : ".com.cn";
    text += random.chance(50) ? "/login" : "/account/signin";
    return text;
}

// All symbols are ASCII, so the 12 to 20 characters are also 12 to 20 bytes.
std::string password(Random& random) {
    constexpr std::string_view kSymbols = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
                                          "23456789!@#$%^&*()-_=+[]{};:,.<>?'\"";
    std::string text;
    const int size = random.between(12, 20);
    for (int i = 0; i < size; ++i) {
        text += random.pick(kSymbols);
    }
    return text;
}

std::string mail(Random& random) {
    std::string text(random.pick(kPinyin));
    text += random.pick(kPinyin);
    appendDigits(random, text, random.between(2, 4));
    text += '@';
    text += random.pick(kMailDomains);
    return text;
}

std::string answer(Random& random) {
    std::string text;
    appendHanzi(random, text, random.between(4, 12));
    return text;
}

// SQLITE_DONE also counts as success, so the same check serves the results of sqlite3_step. Any
// other code throws with SQLite's message.
void check(sqlite3* db, int rc, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
    }
}

void generate(const std::string& path, int records) {
    std::string error;
    if (!store::createVault(path, store::kDatabasePassword, error)) {
        throw std::runtime_error(error);
    }
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // The handle gets an owner before check can throw, so a failed open does not leak it.
    store::SqlitePtr db(raw);
    check(db.get(), opened, "open");
    // The key is applied before BEGIN or any other statement touches the file.
    if (!store::applyKey(db.get(), store::kDatabasePassword)) {
        throw std::runtime_error("cannot key " + path);
    }
    // All rows go into one transaction. If anything throws, nothing is committed, and the
    // exception keeps cachedFile from renaming the partial file.
    check(db.get(), sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr), "begin");
    sqlite3_stmt* rawMaster = nullptr;
    check(db.get(),
          sqlite3_prepare_v2(db.get(),
                             (std::string("insert into ") + store::kMasterTable + " (" +
                              store::kMasterColumn + ") values (?)")
                                 .c_str(),
                             -1, &rawMaster, nullptr),
          "prepare");
    store::StatementPtr master(rawMaster);
    // SQLITE_STATIC is enough here because the bound text is a string literal that lives as long
    // as the program.
    check(db.get(), sqlite3_bind_text(master.get(), 1, kMasterPassword, -1, SQLITE_STATIC), "bind");
    check(db.get(), sqlite3_step(master.get()), "password");
    // Releases the master statement before the account statement is prepared.
    master.reset();

    sqlite3_stmt* rawInsert = nullptr;
    check(db.get(),
          sqlite3_prepare_v2(db.get(), store::insertAccountStatement(), -1, &rawInsert, nullptr),
          "prepare");
    store::StatementPtr insert(rawInsert);
    // The seed depends on the record count, so a 1,000-record vault is not simply the first 1,000
    // rows of a larger one.
    Random random(0x51A7E5EEDULL + static_cast<std::uint64_t>(records));
    for (int i = 0; i < records; ++i) {
        // Empty texts are stored as NULL, as the program itself stores them.
        const std::array<std::string, 9> values{
            siteName(random),
            account(random),
            random.chance(10) ? std::string() : note(random),
            random.chance(15) ? std::string() : address(random),
            password(random),
            random.chance(20) ? std::string() : mail(random),
            random.chance(30) ? std::string() : answer(random),
            random.chance(40) ? std::string() : answer(random),
            random.chance(50) ? std::string() : answer(random),
        };
        for (int k = 0; k < 9; ++k) {
            const std::string& value = values[static_cast<size_t>(k)];
            // SQLITE_TRANSIENT makes SQLite copy the text, because values is destroyed at the end
            // of each iteration.
            check(db.get(),
                  value.empty()
                      ? sqlite3_bind_null(insert.get(), k + 1)
                      : sqlite3_bind_text(insert.get(), k + 1, value.data(),
                                          static_cast<int>(value.size()), SQLITE_TRANSIENT),
                  "bind");
        }
        check(db.get(), sqlite3_step(insert.get()), "insert");
        // Reset lets the statement run again. All nine parameters are bound afresh for every row.
        sqlite3_reset(insert.get());
    }
    insert.reset();
    check(db.get(), sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr), "commit");
}

} // namespace

// The result is cacheDir/v<generator version>/<records>/<vault file name>.
std::string cachedVault(const std::string& cacheDir, int records) {
    namespace fs = std::filesystem;
    std::string version = "v";
    version += std::to_string(kGeneratorVersion);
    const fs::path dir = fs::path(cacheDir) / version / std::to_string(records);
    return cachedFile(dir / store::kVaultFileName,
                      [&](const std::string& partial) { generate(partial, records); });
}

std::string cachedFile(const std::filesystem::path& path,
                       const std::function<void(const std::string& partial)>& make) {
    namespace fs = std::filesystem;
    // An existing file is reused without opening it. Only complete files ever reach this name,
    // because they arrive by rename.
    if (fs::exists(path)) {
        return path.string();
    }
    fs::create_directories(path.parent_path());
    // What an interrupted run left is made again from nothing, its journal included.
    const std::string partial = path.string() + ".partial";
    std::error_code ignored;
    // Errors are ignored because these leftovers are usually absent. "-journal" is the name of
    // SQLite's rollback journal for the partial file.
    fs::remove(partial, ignored);
    fs::remove(partial + "-journal", ignored);
    make(partial);
    // Reached only when make returns normally. If it throws, the real name is never created.
    fs::rename(partial, path);
    return path.string();
}

void fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, message.c_str());
    std::exit(1);
}

void execOnVault(const std::string& path, const std::string& sql) {
    store::VaultConnection connection;
    if (!connection.connect(path, store::kDatabasePassword)) {
        fail("cannot open " + path);
    }
    // sqlite3_exec runs every statement in sql in turn and stops at the first one that fails.
    if (sqlite3_exec(connection.handle(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail(std::string("statement failed: ") + sqlite3_errmsg(connection.handle()));
    }
}

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments) {
    namespace fs = std::filesystem;
    // The process id in the name keeps benchmark processes running at the same time from sharing
    // one output file.
    const std::string output =
        (fs::temp_directory_path() / ("qv_bench-" + std::to_string(getpid()) + ".out")).string();
    // argv needs non-const char*, so it points into these writable copies, which live until the
    // spawn is done.
    std::vector<std::string> copies(arguments);
    std::string name = program;
    std::vector<char*> argv{name.data()};
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout (descriptor 1) is opened on the output file, truncated, with mode 0600.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // The clock starts before the spawn, so seconds includes creating the process.
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned =
        posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        fail("cannot start " + program);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the resource usage of this child alone. A signal or a non-zero exit ends the
    // benchmark.
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::string command = fs::path(program).filename().string();
        for (const std::string& argument : arguments) {
            command += " " + argument;
        }
        fail(command + " failed");
    }
    ProgramRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakRssKb = usage.ru_maxrss;
    // Adds user and system time, with seconds and microseconds taken separately. For example, 1 s
    // 500000 µs user plus 0 s 250000 µs system gives 1.75.
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::ifstream printed(output, std::ios::binary);
    // Reads the whole file byte for byte, without newline translation.
    run.output.assign(std::istreambuf_iterator<char>(printed), std::istreambuf_iterator<char>());
    printed.close();
    std::error_code ignored;
    fs::remove(output, ignored);
    return run;
}

} // namespace qv::bench
