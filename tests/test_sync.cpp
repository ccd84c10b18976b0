// Two copies of a vault made one again. The model test edits two copies at random from a common
// state, the way two machines do, syncs them and compares the outcome with an oracle of its own
// that knows every edit it made: each change that did not conflict is in both copies, each
// conflicting text is still in both, nothing else differs, and syncing again changes nothing.
// Most syncs run in process through the vault operation; some through the real qvault.

#include "store/Keys.h"
#include "store/Schema.h"
#include "store/VaultConnection.h"
#include "store/VaultRecordSet.h"
#include "tests/support/ToolRun.h"
#include "tests/support/VaultFixture.h"
#include "vault/Sync.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>

#include <unistd.h>

using qv::test::execSql;
using qv::test::querySql;

namespace {

constexpr int kTexts = 9; // the account texts after 编号

using Texts = std::array<std::string, kTexts>; // NULL read as ""
using Accounts = std::map<long long, Texts>;

const QString kTool = QStringLiteral(QV_QVAULT_PATH);

Accounts readAccounts(const std::string& vault) {
    Accounts accounts;
    for (const auto& row : querySql(vault, "select * from qvacct order by 编号")) {
        Texts& texts = accounts[std::stoll(row[0].value_or("0"))];
        for (int i = 0; i < kTexts; ++i) {
            texts[size_t(i)] = row[size_t(i) + 1].value_or("");
        }
    }
    return accounts;
}

std::string describe(const Texts& texts) {
    std::string text;
    for (const std::string& field : texts) {
        text += field + "|";
    }
    return text;
}

std::string describe(const Accounts& accounts) {
    std::string text;
    for (const auto& [number, texts] : accounts) {
        text += std::to_string(number) + ": " + describe(texts) + "\n";
    }
    return text;
}

QByteArray fileHash(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

std::string sqlText(const std::string& text) {
    return qv::store::quoteSqlText(text);
}

std::string column(int text) {
    return qv::store::quoteName(qv::store::kAccountColumns[size_t(text) + 1]);
}

long long sequenceOf(const std::string& vault) {
    const auto rows = querySql(vault, "select seq from sqlite_sequence where name = 'qvacct'");
    return rows.empty() ? 0 : std::stoll(rows[0][0].value_or("0"));
}

Texts marked(Texts texts) {
    texts[0] = std::string(qv::vault::kConflictMark) + texts[0];
    return texts;
}

// What one side did to one account of the common state.
struct Edit {
    bool deleted = false;
    std::map<int, std::string> changed; // text index -> new text
};

// One copy as the model sees it: the edits made to it since the common state, and the accounts
// it added, by the number the copy gave them.
struct Side {
    std::string path;
    std::map<long long, Edit> edits;
    Accounts added;
};

// Makes fresh texts, never seen before, of the kinds a vault holds.
class TextMaker {
public:
    explicit TextMaker(std::mt19937_64& random) : random_(random) {}
    std::string operator()() {
        static const char* const kStems[] = {"GitHub",      "邮箱",  "银行 卡", "it's \"quoted\"",
                                             "line\nbreak", "表情😀", "%_wild",  "tab\there"};
        return std::string(kStems[random_() % std::size(kStems)]) + " " + std::to_string(++made_);
    }

private:
    std::mt19937_64& random_;
    long long made_ = 0;
};

// Edits one copy at random, in its file and in the model: changes (including to an empty
// text, stored as NULL or as ''), an empty text stored the other way (no change at all),
// deletions and additions.
class Editor {
public:
    Editor(std::mt19937_64& random, TextMaker& fresh) : random_(random), fresh_(fresh) {}

    void change(Side& side, const Accounts& common, long long number,
                std::map<int, std::string> texts) {
        std::string sql;
        for (const auto& [index, text] : texts) {
            const std::string value = !text.empty()        ? sqlText(text)
                                      : random_() % 2 == 0 ? std::string("NULL")
                                                           : std::string("''");
            sql += (sql.empty() ? "" : ", ") + column(index) + " = " + value;
            if (common.at(number)[size_t(index)] != text) {
                side.edits[number].changed[index] = text;
            }
        }
        execSql(side.path, "update qvacct set " + sql + " where 编号 = " + std::to_string(number));
    }

    // New texts for one to three columns, sometimes an empty one where there was text.
    std::map<int, std::string> newTexts(const Texts& now) {
        std::map<int, std::string> texts;
        for (int n = 1 + int(random_() % 3); n > 0; --n) {
            const int index = int(random_() % kTexts);
            texts[index] = !now[size_t(index)].empty() && random_() % 5 == 0 ? "" : fresh_();
        }
        return texts;
    }

    void remove(Side& side, long long number) {
        side.edits[number].deleted = true;
        execSql(side.path, "delete from qvacct where 编号 = " + std::to_string(number));
    }

    // An empty text written the other way: NULL for '', '' for NULL. Not a change.
    void restoreEmpty(Side& side, long long number, const Texts& now) {
        for (int index = 0; index < kTexts; ++index) {
            if (now[size_t(index)].empty()) {
                execSql(side.path, "update qvacct set " + column(index) + " = (case when " +
                                       column(index) + " is null then '' else null end)" +
                                       " where 编号 = " + std::to_string(number));
                return;
            }
        }
    }

    void add(Side& side) {
        Texts texts;
        std::string values;
        for (int index = 0; index < kTexts; ++index) {
            texts[size_t(index)] = index == 0 || random_() % 3 != 0 ? fresh_() : std::string();
            values += (index ? ", " : "") +
                      (texts[size_t(index)].empty() ? "NULL" : sqlText(texts[size_t(index)]));
        }
        execSql(side.path, std::string("insert into qvacct (") + qv::store::accountTextColumns() +
                               ") values (" + values + ")");
        side.added[sequenceOf(side.path)] = texts;
    }

private:
    std::mt19937_64& random_;
    TextMaker& fresh_;
};

// What the sync must leave: the accounts under their numbers, and the other copy's versions
// that get numbers of their own, as a list of texts (their numbers are the sync's to choose).
struct Expected {
    Accounts numbered;
    std::multiset<std::string> separate;
    std::set<long long> conflicts;  // numbers whose account conflicted
    std::set<long long> renumbered; // the other copy's numbers of accounts that moved
};

Texts applied(Texts texts, const Edit& edit) {
    for (const auto& [index, text] : edit.changed) {
        texts[size_t(index)] = text;
    }
    return texts;
}

// The rules, from what each side did. With a base: a change on one side is taken, changes to
// different columns are both kept, the same column changed to different texts keeps the vault's
// and makes the other's version an account of its own (marked); a deletion stands unless the
// other side changed the account; accounts both sides added under one number are both kept.
Expected withBase(const Accounts& common, const Side& vault, const Side& other) {
    Expected expected;
    for (const auto& [number, texts] : common) {
        const Edit none;
        const auto v = vault.edits.find(number);
        const auto o = other.edits.find(number);
        const Edit& mine = v == vault.edits.end() ? none : v->second;
        const Edit& theirs = o == other.edits.end() ? none : o->second;
        if (mine.deleted && theirs.deleted) {
            continue;
        }
        if (mine.deleted || theirs.deleted) {
            const Edit& kept = mine.deleted ? theirs : mine;
            if (!kept.changed.empty()) {
                expected.numbered[number] = applied(texts, kept);
            }
            continue;
        }
        Texts merged = applied(applied(texts, theirs), mine);
        for (const auto& [index, text] : theirs.changed) {
            const auto same = mine.changed.find(index);
            if (same != mine.changed.end() && same->second != text) {
                expected.conflicts.insert(number);
            }
        }
        expected.numbered[number] = merged;
        if (expected.conflicts.contains(number)) {
            expected.separate.insert(describe(marked(applied(texts, theirs))));
        }
    }
    for (const auto& [number, texts] : vault.added) {
        expected.numbered[number] = texts;
    }
    for (const auto& [number, texts] : other.added) {
        if (vault.added.contains(number)) {
            expected.separate.insert(describe(texts));
            expected.renumbered.insert(number);
        } else {
            expected.numbered[number] = texts;
        }
    }
    return expected;
}

// The first sync: nothing is deleted, every account of either side is kept, and one number
// holding different texts on the two sides is a conflict.
Expected withoutBase(const Accounts& vault, const Accounts& other) {
    Expected expected;
    expected.numbered = other;
    for (const auto& [number, texts] : vault) {
        const auto theirs = other.find(number);
        if (theirs != other.end() && theirs->second != texts) {
            expected.conflicts.insert(number);
            expected.separate.insert(describe(marked(theirs->second)));
        }
        expected.numbered[number] = texts;
    }
    return expected;
}

struct Counts {
    size_t added = 0, changed = 0, deleted = 0;
    bool operator==(const Counts&) const = default;
};

Counts difference(const Accounts& before, const Accounts& after) {
    Counts counts;
    for (const auto& [number, texts] : after) {
        const auto old = before.find(number);
        if (old == before.end()) {
            ++counts.added;
        } else if (old->second != texts) {
            ++counts.changed;
        }
    }
    for (const auto& [number, texts] : before) {
        counts.deleted += after.contains(number) ? 0 : 1;
    }
    return counts;
}

Counts countsOf(const qv::vault::SyncChanges& changes) {
    return {changes.added, changes.changed, changes.deleted};
}

// The counts a report line of the real tool gives: "into A from B: added 1, changed 2, ...".
Counts countsIn(const QByteArray& line) {
    Counts counts;
    const QList<QByteArray> words = line.mid(line.lastIndexOf(": ") + 2).split(' ');
    counts.added = size_t(words.value(1).chopped(1).toULongLong());
    counts.changed = size_t(words.value(3).chopped(1).toULongLong());
    counts.deleted = size_t(words.value(5).toULongLong());
    return counts;
}

QStringList entries(const std::string& dir) {
    return QDir(QString::fromStdString(dir))
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                   QDir::Name);
}

void copyFile(const std::string& from, const std::string& to) {
    QFile::remove(QString::fromStdString(to));
    QVERIFY(QFile::copy(QString::fromStdString(from), QString::fromStdString(to)));
}

long long markOf(const std::string& vault) {
    return std::stoll(querySql(vault, "pragma user_version").at(0).at(0).value_or("0"));
}

std::set<std::string> textsOf(const Accounts& accounts) {
    std::set<std::string> texts;
    for (const auto& [number, account] : accounts) {
        texts.insert(describe(account));
    }
    return texts;
}

} // namespace

class SyncTest : public QObject {
    Q_OBJECT

    std::mt19937_64 random_{20240601};

    std::unique_ptr<QTemporaryDir> dir_;

    std::string inDir(const char* name) const {
        return dir_->filePath(QString::fromUtf8(name)).toStdString();
    }

    // A vault with a master password and count accounts of fresh texts.
    std::string makeVault(const char* folder, int count, TextMaker& fresh) {
        const std::string path = inDir(folder);
        QDir().mkpath(QString::fromStdString(path));
        const std::string vault = qv::test::makeVault(path);
        std::string sql = "BEGIN; insert into 密码 values ('主密码');";
        for (int i = 0; i < count; ++i) {
            sql += std::string("insert into qvacct (网站名, 账号, 密码) values (") +
                   sqlText(fresh()) + ", " + sqlText(fresh()) + ", " + sqlText(fresh()) + ");";
        }
        execSql(vault, sql + "COMMIT;");
        return vault;
    }

    // Syncs in process, or through the real tool, and checks the report against what the files
    // show changed.
    bool sync(const std::string& vault, const std::string& other, bool realTool,
              qv::vault::SyncResult& result) {
        const Accounts vaultBefore = readAccounts(vault);
        const Accounts otherBefore = readAccounts(other);
        Counts intoVault;
        Counts intoOther;
        if (realTool) {
            const qv::test::ToolRun run =
                qv::test::runTool(kTool, {QStringLiteral("sync"), QString::fromStdString(vault),
                                          QString::fromStdString(other)});
            if (run.exitCode != 0) {
                qWarning("qvault sync: %s", run.err.constData());
                return false;
            }
            const QList<QByteArray> lines = run.out.split('\n');
            intoVault = countsIn(lines.value(0));
            intoOther = countsIn(lines.value(1));
            result.replaced = !run.out.contains("already in step");
        } else {
            std::string error;
            if (!qv::vault::syncVaults(vault, other, result, error)) {
                qWarning("sync: %s", error.c_str());
                return false;
            }
            intoVault = countsOf(result.vault);
            intoOther = countsOf(result.other);
        }
        const bool reported = intoVault == difference(vaultBefore, readAccounts(vault)) &&
                              intoOther == difference(otherBefore, readAccounts(other));
        if (!reported) {
            qWarning("the report's counts do not match what changed");
        }
        return reported;
    }

    // Both copies hold exactly what is expected; the other copy's separate versions have new
    // numbers, beyond every number either copy had given before.
    void verifyOutcome(const Expected& expected, const std::string& vault, const std::string& other,
                       long long highestBefore, const qv::vault::SyncResult* result) {
        const Accounts merged = readAccounts(vault);
        QCOMPARE(QString::fromStdString(describe(readAccounts(other))),
                 QString::fromStdString(describe(merged)));
        std::multiset<std::string> separate;
        for (const auto& [number, texts] : merged) {
            const auto want = expected.numbered.find(number);
            if (want == expected.numbered.end()) {
                QVERIFY2(number > highestBefore, "a separate version took a number in use");
                separate.insert(describe(texts));
                continue;
            }
            QCOMPARE(QString::fromStdString(describe(texts)),
                     QString::fromStdString(describe(want->second)));
        }
        for (const auto& [number, texts] : expected.numbered) {
            QVERIFY2(merged.contains(number), qPrintable(QStringLiteral("%1 is gone").arg(number)));
        }
        QCOMPARE(separate, expected.separate);
        if (result == nullptr) {
            return;
        }
        std::set<long long> conflicts;
        for (const qv::vault::SyncConflict& conflict : result->conflicts) {
            conflicts.insert(conflict.number);
            QVERIFY(merged.contains(conflict.otherVersion));
            QVERIFY(merged.at(conflict.otherVersion)[0].starts_with(qv::vault::kConflictMark));
        }
        QCOMPARE(conflicts, expected.conflicts);
        std::set<long long> renumbered;
        for (const qv::vault::SyncRenumbered& moved : result->renumbered) {
            renumbered.insert(moved.otherNumber);
            QVERIFY(moved.number > highestBefore && merged.contains(moved.number));
        }
        QCOMPARE(renumbered, expected.renumbered);
    }

private Q_SLOTS:
    void init() {
        // The model is about what a sync keeps, not about the disk: in memory where the system
        // has a memory file system, so hundreds of syncs do not wait for the disk's syncs.
        const QString memory = QStringLiteral("/dev/shm");
        dir_ = QFileInfo(memory).isWritable()
                   ? std::make_unique<QTemporaryDir>(memory + QStringLiteral("/qv-sync-XXXXXX"))
                   : std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }
    void cleanup() { dir_.reset(); }

    // Every refusal is one line, exit code 1, and leaves both copies, the base and both folders
    // exactly as they were.
    void refusalsChangeNothing_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QByteArray>("message");
        const auto row = [](const char* fault, const char* message) {
            QTest::newRow(fault) << QString::fromUtf8(fault) << QByteArray(message);
        };
        row("the same file twice", "are the same file");
        row("the same file through a link", "are the same file");
        row("the same file through a hard link", "are the same file");
        row("the vault open in the program", "is open in Quorvel or another qvault command");
        row("the other copy open in the program", "is open in Quorvel or another qvault command");
        row("different master passwords", "have different master passwords; give them the same "
                                          "one first (qvault passwd)");
        row("no master password in one", "have different master passwords");
        row("more password rows in one", "differ; nothing synced");
        row("the other is no vault", "is not a vault");
        row("the other is damaged", "damaged");
        row("the other is missing", "no such file");
        row("different account columns", "have different account columns");
        row("binary data in an account", "holds binary data, not text");
        row("a base that is no vault", "remove it to sync without it");
    }
    void refusalsChangeNothing() {
        QFETCH(QString, fault);
        QFETCH(QByteArray, message);
        TextMaker fresh(random_);
        const std::string vault = makeVault("a", 6, fresh);
        // Notes that fill pages, so a damaged page lies beyond the first.
        execSql(vault, "update qvacct set 备注 = printf('%.3000c', 'n')");
        const std::string other = inDir("b/qv.mdb");
        QDir().mkpath(dir_->filePath(QStringLiteral("b")));
        copyFile(vault, other);
        qv::vault::SyncResult result;
        QVERIFY(sync(vault, other, false, result));
        execSql(other, "insert into qvacct (网站名) values ('only in the other copy')");
        const std::string base = qv::vault::syncBasePath(vault);

        QString second = QString::fromStdString(other);
        std::unique_ptr<qv::store::VaultConnection> program;
        if (fault == QStringLiteral("the same file twice")) {
            second = QString::fromStdString(vault);
        } else if (fault == QStringLiteral("the same file through a link")) {
            second = dir_->filePath(QStringLiteral("b/link.mdb"));
            QVERIFY(QFile::link(QString::fromStdString(vault), second));
        } else if (fault == QStringLiteral("the same file through a hard link")) {
            second = dir_->filePath(QStringLiteral("b/hard.mdb"));
            QVERIFY(::link(vault.c_str(), second.toUtf8().constData()) == 0);
        } else if (fault.endsWith(QStringLiteral("open in the program"))) {
            program = std::make_unique<qv::store::VaultConnection>();
            QVERIFY(program->connect(fault.contains(QStringLiteral("other")) ? other : vault,
                                     qv::store::kDatabasePassword));
        } else if (fault == QStringLiteral("different master passwords")) {
            execSql(other, "update 密码 set 密码1 = 'another'");
        } else if (fault == QStringLiteral("no master password in one")) {
            execSql(other, "delete from 密码");
        } else if (fault == QStringLiteral("more password rows in one")) {
            execSql(other, "insert into 密码 values ('second row')");
        } else if (fault == QStringLiteral("the other is no vault")) {
            QFile file(second);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("just text\n");
        } else if (fault == QStringLiteral("the other is damaged")) {
            QFile file(second);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(3 * 4096 + 200));
            const char byte = file.read(1).at(0);
            QVERIFY(file.seek(3 * 4096 + 200));
            file.write(QByteArray(1, char(byte ^ 0x20)));
        } else if (fault == QStringLiteral("the other is missing")) {
            QVERIFY(QFile::remove(second));
        } else if (fault == QStringLiteral("different account columns")) {
            execSql(other, "alter table qvacct add column 标签 text");
        } else if (fault == QStringLiteral("binary data in an account")) {
            execSql(other, "update qvacct set 备注 = x'00ff' where 编号 = 2");
        } else if (fault == QStringLiteral("a base that is no vault")) {
            QFile file(QString::fromStdString(base));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("not a base\n");
        }
        const QByteArray hashes = fileHash(vault) + fileHash(other) + fileHash(base);
        const QStringList listings = entries(inDir("a")) + entries(inDir("b"));

        const qv::test::ToolRun run = qv::test::runTool(
            kTool, {QStringLiteral("sync"), QString::fromStdString(vault), second});
        QVERIFY2(run.exitCode == 1, run.err.constData());
        QCOMPARE(run.err.count('\n'), 1);
        QVERIFY2(run.err.contains(message), run.err.constData());
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(fileHash(vault) + fileHash(other) + fileHash(base), hashes);
        QCOMPARE(entries(inDir("a")) + entries(inDir("b")), listings);
    }

    // The base counts only for copies that both took part in the sync it records. A copy older
    // than that sync, or a vault put back from a backup, is merged as on a first sync: nothing is
    // deleted, although the base would say that the accounts it lacks were deleted.
    void aBaseOfOtherCopiesDeletesNothing_data() {
        QTest::addColumn<bool>("restored");
        QTest::newRow("the other copy is older than the last sync") << false;
        QTest::newRow("the vault was restored from an older backup") << true;
    }
    void aBaseOfOtherCopiesDeletesNothing() {
        QFETCH(bool, restored);
        TextMaker fresh(random_);
        const std::string vault = makeVault("a", 5, fresh);
        const std::string other = inDir("b/qv.mdb");
        QDir().mkpath(dir_->filePath(QStringLiteral("b")));
        copyFile(vault, other);
        qv::vault::SyncResult result;
        QVERIFY(sync(vault, other, false, result));
        const std::string older = inDir("older.mdb");
        const QString backup = dir_->filePath(QStringLiteral("backup.mdb"));
        if (restored) {
            QCOMPARE(qv::test::runTool(
                         kTool, {QStringLiteral("backup"), QString::fromStdString(vault), backup})
                         .exitCode,
                     0);
        } else {
            copyFile(other, older);
        }
        // An account added after the older state, synced into both copies and the base.
        execSql(vault, "insert into qvacct (网站名) values ('added later')");
        execSql(other, "delete from qvacct where 编号 = 1");
        QVERIFY(sync(vault, other, false, result));
        QCOMPARE(result.base, qv::vault::SyncResult::Base::Used);
        const Accounts later = readAccounts(vault);

        if (restored) {
            const qv::test::ToolRun run = qv::test::runTool(
                kTool, {QStringLiteral("restore"), backup, QString::fromStdString(vault)});
            QVERIFY2(run.exitCode == 0, run.err.constData());
        } else {
            copyFile(older, other);
        }
        std::set<std::string> before = textsOf(readAccounts(vault));
        before.merge(textsOf(readAccounts(other)));
        QVERIFY(sync(vault, other, false, result));
        QCOMPARE(result.base, qv::vault::SyncResult::Base::OtherCopies);
        QCOMPARE(readAccounts(vault), readAccounts(other));
        QCOMPARE(textsOf(readAccounts(vault)), before);
        for (const auto& [number, texts] : later) {
            QVERIFY(readAccounts(vault).contains(number));
        }
        // The copies are of one sync again: the next one uses the base.
        execSql(other, "delete from qvacct where 编号 = 2");
        QVERIFY(sync(vault, other, false, result));
        QCOMPARE(result.base, qv::vault::SyncResult::Base::Used);
        QVERIFY(!readAccounts(vault).contains(2));
    }

    // A sync cut short after the vault was replaced and before the other copy was: run again,
    // it ends with both copies exactly as the whole sync would have left them, no conflict
    // version or renumbered account added twice, nothing deleted brought back.
    void aSyncCutShortIsFinishedByTheNextOne() {
        TextMaker fresh(random_);
        const std::string vault = makeVault("a", 6, fresh);
        const std::string other = inDir("b/qv.mdb");
        QDir().mkpath(dir_->filePath(QStringLiteral("b")));
        copyFile(vault, other);
        qv::vault::SyncResult result;
        QVERIFY(sync(vault, other, false, result));
        execSql(vault, "update qvacct set 账号 = 'mine' where 编号 = 1;"
                       "update qvacct set 备注 = 'mine' where 编号 = 2; delete from qvacct "
                       "where 编号 = 3; insert into qvacct (网站名) values ('added here')");
        execSql(other, "update qvacct set 账号 = 'theirs' where 编号 = 1;"
                       "update qvacct set 网址 = 'theirs' where 编号 = 4;"
                       "insert into qvacct (网站名) values ('added there')");

        // The whole sync, on copies of all three files elsewhere.
        const std::string whole = inDir("whole");
        QDir().mkpath(QString::fromStdString(whole));
        const std::string base = qv::vault::syncBasePath(vault);
        copyFile(vault, whole + "/qv.mdb");
        copyFile(other, whole + "/other.mdb");
        copyFile(base, qv::vault::syncBasePath(whole + "/qv.mdb"));
        QVERIFY(sync(whole + "/qv.mdb", whole + "/other.mdb", false, result));
        QCOMPARE(result.conflicts.size(), size_t(1));
        QCOMPARE(result.renumbered.size(), size_t(1));
        const Accounts merged = readAccounts(whole + "/qv.mdb");

        // Cut short: the vault replaced and the new mark noted, the other copy and the base not.
        copyFile(whole + "/qv.mdb", vault);
        {
            QFile next(QString::fromStdString(base + ".next"));
            QVERIFY(next.open(QIODevice::WriteOnly));
            next.write(QByteArray::number(markOf(vault)) + "\n");
        }
        QVERIFY(sync(vault, other, false, result));
        QCOMPARE(result.base, qv::vault::SyncResult::Base::Used);
        QCOMPARE(QString::fromStdString(describe(readAccounts(vault))),
                 QString::fromStdString(describe(merged)));
        QCOMPARE(readAccounts(other), merged);
        QVERIFY(!QFile::exists(QString::fromStdString(base + ".next")));
    }

    // Columns a vault has after its ten travel like the others, and a text that differs only in
    // being NULL on one side and '' on the other is no change.
    void extraColumnsAndEmptyTextsAreSyncedLikeTheOthers() {
        TextMaker fresh(random_);
        const std::string vault = makeVault("a", 3, fresh);
        execSql(vault, "alter table qvacct add column 标签 text; update qvacct set 邮箱账号 = ''");
        const std::string other = inDir("b/qv.mdb");
        QDir().mkpath(dir_->filePath(QStringLiteral("b")));
        copyFile(vault, other);
        qv::vault::SyncResult result;
        QVERIFY(sync(vault, other, false, result));
        execSql(vault, "update qvacct set 标签 = '工作' where 编号 = 1");
        execSql(other, "update qvacct set 标签 = '家' where 编号 = 2; update qvacct set 邮箱账号 = "
                       "NULL; insert into qvacct (网站名, 标签) values ('新', '新标签')");
        std::string error;
        QVERIFY2(qv::vault::syncVaults(vault, other, result, error), error.c_str());
        QCOMPARE(result.vault.changed, size_t(1));
        QCOMPARE(result.other.changed, size_t(1));
        const char* query = "select 编号, 网站名, 标签 from qvacct order by 编号";
        const auto rows = querySql(vault, query);
        QCOMPARE(qv::test::dumpRows(querySql(other, query)), qv::test::dumpRows(rows));
        QCOMPARE(rows.size(), size_t(4));
        QCOMPARE(rows[0][2].value_or(""), std::string("工作"));
        QCOMPARE(rows[1][2].value_or(""), std::string("家"));
        QCOMPARE(rows[3][2].value_or(""), std::string("新标签"));
    }

    // Protected copies open only with their master password, which both must share: it is
    // asked once (one line of standard input), opens both, and the other copy takes the vault's
    // salt and key. Copies with other master passwords, or of two kinds, are refused untouched.
    void protectedCopiesSyncWithOnePassword_data() {
        QTest::addColumn<QString>("other");
        QTest::addColumn<QByteArray>("refusal");
        QTest::newRow("a copy of the protected vault") << QStringLiteral("copy") << QByteArray();
        QTest::newRow("another protected vault with the same password")
            << QStringLiteral("same password") << QByteArray();
        QTest::newRow("another master password")
            << QStringLiteral("other password") << QByteArray("have different master passwords");
        QTest::newRow("an ordinary vault")
            << QStringLiteral("ordinary") << QByteArray("is a protected vault and");
    }
    void protectedCopiesSyncWithOnePassword() {
        QFETCH(QString, other);
        QFETCH(QByteArray, refusal);
        const std::string password = "口令 1";
        QDir().mkpath(dir_->filePath(QStringLiteral("a")));
        QDir().mkpath(dir_->filePath(QStringLiteral("b")));
        const std::string vault = qv::test::makeProtectedVault(inDir("a"), password);
        execSql(vault, "insert into qvacct (网站名, 账号) values ('one', 'a'), ('two', 'b')");
        std::string copy = inDir("b/qv.mdb");
        if (other == QStringLiteral("copy")) {
            copyFile(vault, copy);
        } else if (other == QStringLiteral("same password")) {
            copy = qv::test::makeProtectedVault(inDir("b"), password);
            execSql(copy, "insert into qvacct (网站名) values ('only there')");
        } else if (other == QStringLiteral("other password")) {
            copy = qv::test::makeProtectedVault(inDir("b"), "口令 2");
        } else {
            copy = qv::test::makeVault(inDir("b"));
            execSql(copy, std::string("insert into 密码 values (") + sqlText(password) + ")");
        }
        const QByteArray hashes = fileHash(vault) + fileHash(copy);
        const auto run = [&] {
            return qv::test::runTool(kTool,
                                     {QStringLiteral("sync"), QString::fromStdString(vault),
                                      QString::fromStdString(copy)},
                                     QByteArray::fromStdString(password + "\n"));
        };
        const qv::test::ToolRun synced = run();
        if (!refusal.isEmpty()) {
            QCOMPARE(synced.exitCode, 1);
            QVERIFY2(synced.err.contains(refusal), synced.err.constData());
            QCOMPARE(synced.err.count('\n'), 1);
            QCOMPARE(fileHash(vault) + fileHash(copy), hashes);
            return;
        }
        QVERIFY2(synced.exitCode == 0, synced.err.constData());
        QCOMPARE(readAccounts(copy), readAccounts(vault));
        QCOMPARE(qv::test::fileBytes(copy).substr(0, 16), qv::test::fileBytes(vault).substr(0, 16));
        // Of one sync now: a deletion on one side is taken, still with one password.
        execSql(copy, "delete from qvacct where 编号 = 1");
        const qv::test::ToolRun again = run();
        QVERIFY2(again.exitCode == 0, again.err.constData());
        QVERIFY2(!again.out.contains("nothing was deleted"), again.out.constData());
        QVERIFY(!readAccounts(vault).contains(1));
        QCOMPARE(readAccounts(copy), readAccounts(vault));
    }

    void randomEditsOnTwoCopiesMergeAsTheRulesSay_data() {
        QTest::addColumn<quint64>("seed");
        const quint64 chosen = qEnvironmentVariableIsSet("QV_SYNC_SEED")
                                   ? qEnvironmentVariable("QV_SYNC_SEED").toULongLong()
                                   : QRandomGenerator::global()->generate64();
        for (quint64 seed : {quint64(1), quint64(2), chosen}) {
            QTest::addRow("seed %llu", seed) << seed;
        }
    }
    void randomEditsOnTwoCopiesMergeAsTheRulesSay() {
        QFETCH(quint64, seed);
        qInfo("seed %llu (set QV_SYNC_SEED to repeat a run)", seed);
        constexpr int kSteps = 200;
        std::mt19937_64 random(seed);
        TextMaker fresh(random);
        Editor editor(random, fresh);
        Side vault{makeVault("a", 24, fresh), {}, {}};
        Side other{inDir("b/qv.mdb"), {}, {}};
        QDir().mkpath(dir_->filePath(QStringLiteral("b")));
        QVERIFY(
            QFile::copy(QString::fromStdString(vault.path), QString::fromStdString(other.path)));

        // Edits one side: independent edits of accounts the other side may edit too, additions.
        const auto editSide = [&](Side& side, const Accounts& common) {
            std::vector<long long> numbers;
            for (const auto& [number, texts] : common) {
                numbers.push_back(number);
            }
            for (int n = int(random() % 4); n > 0 && !numbers.empty(); --n) {
                const long long number = numbers[random() % numbers.size()];
                if (side.edits.contains(number)) {
                    continue;
                }
                const auto dice = random() % 10;
                if (dice < 6) {
                    editor.change(side, common, number, editor.newTexts(common.at(number)));
                } else if (dice < 8) {
                    editor.remove(side, number);
                } else {
                    editor.restoreEmpty(side, number, common.at(number));
                }
            }
            for (int n = int(random() % 3); n > 0; --n) {
                editor.add(side);
            }
        };

        // The first sync of the two copies: both edited, no base yet.
        Accounts common = readAccounts(vault.path);
        editSide(vault, common);
        editSide(other, common);
        {
            const Accounts mine = readAccounts(vault.path);
            const Accounts theirs = readAccounts(other.path);
            const long long highest = std::max(sequenceOf(vault.path), sequenceOf(other.path));
            qv::vault::SyncResult result;
            QVERIFY(sync(vault.path, other.path, false, result));
            QCOMPARE(result.base, qv::vault::SyncResult::Base::None);
            verifyOutcome(withoutBase(mine, theirs), vault.path, other.path, highest, &result);
            if (QTest::currentTestFailed()) {
                return;
            }
        }

        int conflicts = 0;
        int renumbered = 0;
        int resurrected = 0;
        for (int step = 0; step < kSteps; ++step) {
            common = readAccounts(vault.path);
            vault.edits.clear();
            vault.added.clear();
            other.edits.clear();
            other.added.clear();
            // The same account on both sides, the way two machines meet it.
            if (!common.empty() && random() % 2 == 0) {
                auto at = common.begin();
                std::advance(at, long(random() % common.size()));
                const long long number = at->first;
                const int index = int(random() % kTexts);
                switch (random() % 5) {
                case 0: // the same text changed differently: a conflict
                    editor.change(vault, common, number, {{index, fresh()}});
                    editor.change(other, common, number, {{index, fresh()}});
                    break;
                case 1: // different texts changed: both kept
                    editor.change(vault, common, number, {{index, fresh()}});
                    editor.change(other, common, number, {{(index + 1) % kTexts, fresh()}});
                    break;
                case 2: { // the same change on both sides
                    const std::string text = fresh();
                    editor.change(vault, common, number, {{index, text}});
                    editor.change(other, common, number, {{index, text}});
                    break;
                }
                case 3: // deleted on one side, changed on the other: kept with the change
                    editor.remove(random() % 2 ? vault : other, number);
                    editor.change(vault.edits.contains(number) ? other : vault, common, number,
                                  {{index, fresh()}});
                    break;
                default: // deleted on both
                    editor.remove(vault, number);
                    editor.remove(other, number);
                }
            }
            editSide(vault, common);
            editSide(other, common);

            const Expected expected = withBase(common, vault, other);
            const long long highest = std::max(sequenceOf(vault.path), sequenceOf(other.path));
            qv::vault::SyncResult result;
            // Now and then the real tool, on the same copies.
            const bool realTool = step % 50 == 25;
            QVERIFY2(sync(vault.path, other.path, realTool, result),
                     qPrintable(QStringLiteral("step %1").arg(step)));
            verifyOutcome(expected, vault.path, other.path, highest, realTool ? nullptr : &result);
            if (QTest::currentTestFailed()) {
                qWarning("step %d", step);
                return;
            }
            if (!realTool) {
                QCOMPARE(result.base, qv::vault::SyncResult::Base::Used);
            }
            conflicts += int(expected.conflicts.size());
            renumbered += int(expected.renumbered.size());
            for (const auto& [number, edit] : vault.edits) {
                resurrected += edit.deleted && expected.numbered.contains(number) ? 1 : 0;
            }

            // A second sync right after changes nothing, not a byte.
            const std::string base = qv::vault::syncBasePath(vault.path);
            const QByteArray hashes = fileHash(vault.path) + fileHash(other.path) + fileHash(base);
            qv::vault::SyncResult again;
            QVERIFY(sync(vault.path, other.path, step % 50 == 40, again));
            QVERIFY(!again.replaced);
            QCOMPARE(fileHash(vault.path) + fileHash(other.path) + fileHash(base), hashes);
        }
        qInfo("%d conflicts, %d renumbered, %d deletions undone by a change", conflicts, renumbered,
              resurrected);
        // A run that never met the interesting cases would prove little.
        QVERIFY(conflicts > 0 && renumbered > 0 && resurrected > 0);
        // The master password is the same as before in both.
        for (const std::string& path : {vault.path, other.path}) {
            QCOMPARE(querySql(path, "select 密码1 from 密码").at(0).at(0).value_or(""),
                     std::string("主密码"));
        }
    }
};

QTEST_GUILESS_MAIN(SyncTest)
#include "test_sync.moc"
