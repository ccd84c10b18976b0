// Power lost at random moments while the vault is being changed. An engine file layer keeps, for
// every file, what the disk would still hold if the power went now: the contents as of its last
// sync, plus any subset of the writes made since. It cuts the power after a random number of
// writes, syncs and deletes, and then puts one such state on disk. After every loss the vault
// must open, pass the integrity check, hold every record whole, and hold every change that was
// reported done; the change in flight may be there or not, but whole. Backups reported done must
// be whole copies of the vault as it was. Syncs of two copies lose power the same way, the renames
// that put their files in place included: each copy is afterwards as it was or merged, and the
// base never ahead of the copies.
#include "WholeRecords.h"
#include "store/Keys.h"
#include "store/Protection.h"
#include "store/VaultRecordSet.h"
#include "tests/support/SeededRandom.h"
#include "tests/support/VaultFixture.h"
#include "tools/Commands.h"
#include "vault/Sync.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

using namespace qv;
using reliability::Stamp;

namespace {

constexpr int kPowerLosses = 200;
// Each of these derives a key or two from a password, on purpose slow.
constexpr int kPasswordLosses = 24;

// ---------------------------------------------------------------------------------------------
// The file layer

// A change to a file's contents not yet synced: a write, or a truncation to offset bytes.
struct Change {
    bool truncate = false;
    sqlite3_int64 offset = 0;
    std::string data;
};

void applyChange(std::string& contents, const Change& change) {
    if (change.truncate) {
        contents.resize(size_t(change.offset));
        return;
    }
    const size_t end = size_t(change.offset) + change.data.size();
    if (contents.size() < end) {
        contents.resize(end, '\0');
    }
    std::memcpy(contents.data() + change.offset, change.data.data(), change.data.size());
}

// What the disk holds of one file name.
struct FileImage {
    bool exists = false;         // as of the last sync
    std::string durable;         // the contents as of the last sync
    std::vector<Change> pending; // since then, in order
    bool deletePending = false;  // unlinked, and no sync since: the old file comes back
};

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class PowerLossLayer {
public:
    static PowerLossLayer& instance() {
        static PowerLossLayer layer;
        return layer;
    }

    // From now on the file names are tracked, and the power fails at the given operation
    // that would change the disk (a write, a truncation, a sync or a delete).
    void arm(long long operations) {
        files_.clear();
        renames_.clear();
        left_ = operations;
        lost_ = false;
        tracking_ = true;
    }
    bool lost() const { return lost_; }
    // Stops tracking without a loss: the disk holds what the system says.
    void disarm() {
        files_.clear();
        renames_.clear();
        tracking_ = false;
        left_ = -1;
    }
    // How many operations that change the disk are left before the power goes.
    long long left() const { return left_; }

    // The system's rename as the layer sees it: an operation like a write, lasting only once a
    // sync makes it so.
    int renameFile(const char* from, const char* to) {
        static const auto real =
            reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
        if (!tracking_) {
            return real(from, to);
        }
        if (!powerOn()) {
            errno = EIO;
            return -1;
        }
        const FileImage oldTo = imageOf(to);
        const FileImage moved = imageOf(from);
        const int rc = real(from, to);
        if (rc == 0) {
            files_[to] = moved;
            files_[from] = FileImage{};
            renames_.push_back({from, to, oldTo});
        }
        return rc;
    }

    // The system's fsync of a folder makes its renames and deletions lasting.
    int syncFile(int fd) {
        static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
        struct stat info {};
        if (!tracking_ || ::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) {
            return real(fd);
        }
        if (!powerOn()) {
            errno = EIO;
            return -1;
        }
        const int rc = real(fd);
        renames_.clear();
        for (auto& [name, image] : files_) {
            if (image.deletePending) {
                image = FileImage{};
            }
        }
        return rc;
    }

    // Takes what is on disk now as synced: after an operation that synced everything it wrote,
    // a finished file renamed into place and its folder included.
    void settle() {
        for (auto& [path, image] : files_) {
            std::error_code ignored;
            image.exists = std::filesystem::exists(path, ignored);
            image.durable = image.exists ? readWhole(path) : std::string();
            image.pending.clear();
            image.deletePending = false;
        }
    }

    // Puts on disk one state the disk may hold after the loss, and stops tracking.
    void reboot(std::mt19937_64& random) {
        // The renames since the last sync of their folder lasted in the order they were made,
        // up to some point: the later ones are undone.
        const size_t lasted = renames_.empty() ? 0 : size_t(random() % (renames_.size() + 1));
        for (size_t i = renames_.size(); i > lasted; --i) {
            Rename& undone = renames_[i - 1];
            files_[undone.from] = files_[undone.to];
            files_[undone.to] = undone.oldTo;
        }
        renames_.clear();
        for (const auto& [path, image] : files_) {
            std::string contents = image.durable;
            bool exists = image.exists;
            // A file unlinked since the last sync is still there, as it was synced.
            if (!image.deletePending) {
                for (const Change& change : image.pending) {
                    if (random() % 2 == 0) {
                        applyChange(contents, change);
                        exists = true;
                    }
                }
            }
            std::error_code ignored;
            if (exists) {
                std::ofstream out(path, std::ios::binary | std::ios::trunc);
                out.write(contents.data(), std::streamsize(contents.size()));
            } else {
                std::filesystem::remove(path, ignored);
            }
        }
        files_.clear();
        tracking_ = false;
        lost_ = false;
        left_ = -1;
    }

private:
    struct File {
        sqlite3_file base;
        sqlite3_file* real;
        const char* path; // valid until close, as the engine promises
        bool tracked;
    };
    static constexpr size_t kRealOffset = (sizeof(File) + 15) & ~size_t(15);

    PowerLossLayer() {
        base_ = sqlite3_vfs_find(nullptr);
        vfs_.iVersion = 2;
        vfs_.szOsFile = int(kRealOffset) + base_->szOsFile;
        vfs_.mxPathname = base_->mxPathname;
        vfs_.zName = "power-loss";
        vfs_.pAppData = this;
        vfs_.xOpen = &PowerLossLayer::open;
        vfs_.xDelete = &PowerLossLayer::remove;
        vfs_.xAccess = [](sqlite3_vfs* v, const char* name, int flags, int* out) {
            return layer(v).base_->xAccess(layer(v).base_, name, flags, out);
        };
        vfs_.xFullPathname = [](sqlite3_vfs* v, const char* name, int size, char* out) {
            return layer(v).base_->xFullPathname(layer(v).base_, name, size, out);
        };
        vfs_.xDlOpen = [](sqlite3_vfs* v, const char* name) {
            return layer(v).base_->xDlOpen(layer(v).base_, name);
        };
        vfs_.xDlError = [](sqlite3_vfs* v, int size, char* out) {
            layer(v).base_->xDlError(layer(v).base_, size, out);
        };
        vfs_.xDlSym = [](sqlite3_vfs* v, void* handle, const char* symbol) {
            return layer(v).base_->xDlSym(layer(v).base_, handle, symbol);
        };
        vfs_.xDlClose = [](sqlite3_vfs* v, void* handle) {
            layer(v).base_->xDlClose(layer(v).base_, handle);
        };
        vfs_.xRandomness = [](sqlite3_vfs* v, int size, char* out) {
            return layer(v).base_->xRandomness(layer(v).base_, size, out);
        };
        vfs_.xSleep = [](sqlite3_vfs* v, int micro) {
            return layer(v).base_->xSleep(layer(v).base_, micro);
        };
        vfs_.xCurrentTime = [](sqlite3_vfs* v, double* out) {
            return layer(v).base_->xCurrentTime(layer(v).base_, out);
        };
        vfs_.xGetLastError = [](sqlite3_vfs* v, int size, char* out) {
            return layer(v).base_->xGetLastError(layer(v).base_, size, out);
        };
        vfs_.xCurrentTimeInt64 = [](sqlite3_vfs* v, sqlite3_int64* out) {
            return layer(v).base_->xCurrentTimeInt64(layer(v).base_, out);
        };

        methods_.iVersion = 1;
        methods_.xClose = [](sqlite3_file* f) {
            sqlite3_file* real = file(f).real;
            return real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
        };
        methods_.xRead = [](sqlite3_file* f, void* out, int size, sqlite3_int64 offset) {
            if (instance().lost_) {
                return SQLITE_IOERR_READ;
            }
            return real(f)->pMethods->xRead(real(f), out, size, offset);
        };
        methods_.xWrite = [](sqlite3_file* f, const void* data, int size, sqlite3_int64 offset) {
            if (!instance().powerOn()) {
                return SQLITE_IOERR_WRITE;
            }
            const int rc = real(f)->pMethods->xWrite(real(f), data, size, offset);
            if (rc == SQLITE_OK && file(f).tracked) {
                instance().files_[file(f).path].pending.push_back(Change{
                    false, offset, std::string(static_cast<const char*>(data), size_t(size))});
            }
            return rc;
        };
        methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
            if (!instance().powerOn()) {
                return SQLITE_IOERR_TRUNCATE;
            }
            const int rc = real(f)->pMethods->xTruncate(real(f), size);
            if (rc == SQLITE_OK && file(f).tracked) {
                instance().files_[file(f).path].pending.push_back(Change{true, size, {}});
            }
            return rc;
        };
        methods_.xSync = [](sqlite3_file* f, int flags) {
            if (!instance().powerOn()) {
                return SQLITE_IOERR_FSYNC;
            }
            const int rc = real(f)->pMethods->xSync(real(f), flags);
            if (rc == SQLITE_OK && file(f).tracked) {
                instance().synced(file(f).path);
            }
            return rc;
        };
        methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
            return real(f)->pMethods->xFileSize(real(f), size);
        };
        methods_.xLock = [](sqlite3_file* f, int lock) {
            return real(f)->pMethods->xLock(real(f), lock);
        };
        methods_.xUnlock = [](sqlite3_file* f, int lock) {
            return real(f)->pMethods->xUnlock(real(f), lock);
        };
        methods_.xCheckReservedLock = [](sqlite3_file* f, int* out) {
            return real(f)->pMethods->xCheckReservedLock(real(f), out);
        };
        methods_.xFileControl = [](sqlite3_file* f, int op, void* arg) {
            return real(f)->pMethods->xFileControl(real(f), op, arg);
        };
        methods_.xSectorSize = [](sqlite3_file* f) {
            return real(f)->pMethods->xSectorSize(real(f));
        };
        methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
            return real(f)->pMethods->xDeviceCharacteristics(real(f));
        };
        // Every connection the store and the tool open from here on goes through this layer.
        sqlite3_vfs_register(&vfs_, 1);
    }

    static PowerLossLayer& layer(sqlite3_vfs* vfs) {
        return *static_cast<PowerLossLayer*>(vfs->pAppData);
    }
    static File& file(sqlite3_file* f) { return *reinterpret_cast<File*>(f); }
    static sqlite3_file* real(sqlite3_file* f) { return file(f).real; }

    // Counts an operation that changes the disk; false once the power is gone.
    bool powerOn() {
        if (lost_) {
            return false;
        }
        if (tracking_ && left_ > 0 && --left_ == 0) {
            lost_ = true;
            return false;
        }
        return true;
    }

    // What the disk holds under a name: as tracked, or, for a file the engine never opened,
    // what is there now (written and synced by the tool's own system calls).
    FileImage imageOf(const std::string& path) {
        const auto tracked = files_.find(path);
        if (tracked != files_.end()) {
            return tracked->second;
        }
        FileImage image;
        std::error_code ignored;
        image.exists = std::filesystem::exists(path, ignored);
        image.durable = image.exists ? readWhole(path) : std::string();
        return image;
    }

    void synced(const std::string& path) {
        // A sync makes every earlier rename lasting too.
        renames_.clear();
        // A sync also makes every earlier unlink lasting (the file system commits its metadata
        // in order).
        for (auto& [name, image] : files_) {
            if (image.deletePending) {
                image.deletePending = false;
                image.exists = false;
                image.durable.clear();
            }
        }
        FileImage& image = files_[path];
        for (const Change& change : image.pending) {
            applyChange(image.durable, change);
        }
        image.pending.clear();
        image.exists = true;
    }

    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* outFlags) {
        PowerLossLayer& self = layer(vfs);
        File& shim = file(f);
        shim.base.pMethods = nullptr;
        shim.real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + kRealOffset);
        shim.path = name;
        shim.tracked =
            self.tracking_ && name != nullptr && (flags & SQLITE_OPEN_DELETEONCLOSE) == 0;
        if (self.lost_) {
            return SQLITE_CANTOPEN;
        }
        int existed = 0;
        if (shim.tracked) {
            self.base_->xAccess(self.base_, name, SQLITE_ACCESS_EXISTS, &existed);
        }
        const int rc = self.base_->xOpen(self.base_, name, shim.real, flags, outFlags);
        if (rc != SQLITE_OK) {
            return rc;
        }
        shim.base.pMethods = &self.methods_;
        if (shim.tracked) {
            const auto [image, fresh] = self.files_.try_emplace(name);
            if (existed && fresh) {
                image->second.exists = true;
                image->second.durable = readWhole(name);
            } else if (!existed) {
                // A new file starts empty, whatever an unlinked one of that name held.
                image->second.pending.push_back(Change{true, 0, {}});
            }
        }
        return SQLITE_OK;
    }

    static int remove(sqlite3_vfs* vfs, const char* name, int syncDirectory) {
        PowerLossLayer& self = layer(vfs);
        if (!self.powerOn()) {
            return SQLITE_IOERR_DELETE;
        }
        const int rc = self.base_->xDelete(self.base_, name, syncDirectory);
        if (rc == SQLITE_OK && self.tracking_) {
            const auto image = self.files_.find(name);
            if (image != self.files_.end()) {
                image->second.pending.clear();
                if (syncDirectory) {
                    image->second = FileImage{};
                } else {
                    image->second.deletePending = true;
                }
            }
        }
        return rc;
    }

    sqlite3_vfs vfs_{};
    sqlite3_io_methods methods_{};
    sqlite3_vfs* base_ = nullptr;
    std::map<std::string, FileImage> files_;
    // A rename made outside the engine (a finished file put in place) that no sync has made
    // lasting yet, with what the target name held before.
    struct Rename {
        std::string from;
        std::string to;
        FileImage oldTo;
    };
    std::vector<Rename> renames_;
    long long left_ = -1;
    bool lost_ = false;
    bool tracking_ = false;
};

} // namespace

// The tool's own renames and folder syncs go through the layer as well (these definitions take
// the C library's place in this program).
extern "C" int rename(const char* from, const char* to) {
    return PowerLossLayer::instance().renameFile(from, to);
}
extern "C" int fsync(int fd) {
    return PowerLossLayer::instance().syncFile(fd);
}

namespace {

// ---------------------------------------------------------------------------------------------
// What the vault must hold

// Each record by the salt it was made with (salts are unique), with its generation.
using Records = std::map<std::uint64_t, std::uint64_t>;

// The records of a vault state, or nothing when two records claim one salt.
std::optional<Records> bySalt(const reliability::VaultState& state) {
    Records records;
    for (const auto& [id, stamp] : state) {
        if (!records.emplace(stamp.salt, stamp.generation).second) {
            return std::nullopt;
        }
    }
    return records;
}

std::string describe(const Records& records) {
    std::string text;
    for (const auto& [salt, generation] : records) {
        text += std::to_string(salt) + ":" + std::to_string(generation) + " ";
    }
    return text;
}

void writeRecord(store::VaultRecordSet& records, const Stamp& stamp) {
    for (int k = 1; k <= 9; ++k) {
        records.writeField(k, reliability::payload(k, stamp));
    }
}

std::optional<Stamp> currentStamp(const store::VaultRecordSet& records) {
    std::string text;
    records.readField(1.0, text);
    return reliability::stampOf(text);
}

// Standard input read from a file for as long as it lives, as the vault tool reads its
// passwords.
class InputFrom {
public:
    InputFrom(const QString& file, const QByteArray& text) : saved_(::dup(STDIN_FILENO)) {
        QFile input(file);
        if (input.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            input.write(text);
        }
        input.close();
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY);
        ::dup2(fd, STDIN_FILENO);
        ::close(fd);
    }
    ~InputFrom() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }
    InputFrom(const InputFrom&) = delete;
    InputFrom& operator=(const InputFrom&) = delete;

private:
    int saved_;
};

// Temporary files a cut-off operation left beside the vault, removed.
void removeLeftovers(const QTemporaryDir& dir) {
    for (const QString& name :
         QDir(dir.path()).entryList({QStringLiteral("qv.mdb.rewrite.qvault-*")}, QDir::Files)) {
        QFile::remove(dir.filePath(name));
    }
}

} // namespace

class PowerLossTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyReportedChangeSurvivesPowerLoss() {
        std::mt19937_64 random = test::seededRandom("QV_POWER_SEED");
        PowerLossLayer& layer = PowerLossLayer::instance();

        QTemporaryDir dir;
        const std::string vault = test::makeVault(dir.path().toStdString());
        Records expected;
        std::uint64_t nextSalt = 1;
        std::map<std::string, int> kinds;
        int backupCount = 0;

        for (int loss = 0; loss < kPowerLosses; ++loss) {
            // The change in flight when the power went: its effect may or may not be there.
            Records ifDone;
            bool inFlight = false;
            std::vector<std::pair<std::string, Records>> backups; // reported done, and of what
            layer.arm(1 + static_cast<long long>(random() % 120));
            {
                store::VaultConnection connection;
                store::VaultRecordSet records;
                bool open = connection.connect(vault, store::kDatabasePassword) &&
                            records.bindConnection(&connection);
                QVERIFY2(open || layer.lost(), connection.lastError().c_str());
                open = open && records.openQuery("select * from qvacct");
                while (open && !layer.lost()) {
                    const int count = records.recordCount();
                    const auto dice = random() % 100;
                    ifDone = expected;
                    inFlight = true;
                    bool done = false;
                    std::string kind;
                    std::string refusal;
                    if (count < 3 || (dice < 25 && count < 16)) {
                        kind = "add";
                        const std::uint64_t salt = nextSalt++;
                        records.addNew();
                        writeRecord(records, Stamp{1, salt});
                        ifDone[salt] = 1;
                        done = records.update();
                        refusal = records.lastError();
                    } else if (dice < 40) {
                        kind = "delete";
                        records.moveTo(int(random() % unsigned(count)));
                        const auto stamp = currentStamp(records);
                        QVERIFY(stamp);
                        ifDone.erase(stamp->salt);
                        done = records.deleteCurrent();
                        refusal = records.lastError();
                    } else if (dice < 50) {
                        kind = "import";
                        const std::string csv =
                            dir.filePath(QStringLiteral("in.csv")).toStdString();
                        std::ofstream out(csv, std::ios::binary | std::ios::trunc);
                        out << "编号,网站名,账号,备注,网址,密码,邮箱账号,密保1,密保2,密保3\n";
                        for (int row = 0; row < 3; ++row) {
                            const std::uint64_t salt = nextSalt++;
                            for (int k = 1; k <= 9; ++k) {
                                out << ',' << reliability::payload(k, Stamp{1, salt});
                            }
                            out << '\n';
                            ifDone[salt] = 1;
                        }
                        out.close();
                        done = tool::runCommand(*tool::findCommand("import"), {vault, csv}) ==
                               tool::kSuccess;
                        // The list is read anew to see the imported records.
                        open = layer.lost() || records.openQuery("select * from qvacct");
                    } else if (dice < 55) {
                        kind = "backup";
                        const std::string dest =
                            dir.filePath(QStringLiteral("backup-%1.mdb").arg(backupCount++))
                                .toStdString();
                        done = tool::runCommand(*tool::findCommand("backup"), {vault, dest}) ==
                               tool::kSuccess;
                        if (done) {
                            backups.emplace_back(dest, expected);
                        }
                    } else {
                        kind = "save";
                        records.moveTo(int(random() % unsigned(count)));
                        const auto stamp = currentStamp(records);
                        QVERIFY(stamp);
                        writeRecord(records, Stamp{stamp->generation + 1, stamp->salt});
                        ifDone[stamp->salt] = stamp->generation + 1;
                        done = records.update();
                        refusal = records.lastError();
                    }
                    if (!done) {
                        QVERIFY2(layer.lost(),
                                 qPrintable(QStringLiteral("%1 refused with the power on: %2")
                                                .arg(QString::fromStdString(kind),
                                                     QString::fromStdString(refusal))));
                        ++kinds[kind];
                        break;
                    }
                    expected = ifDone;
                    inFlight = false;
                }
            }
            layer.reboot(random);

            reliability::VaultState state;
            std::string problem;
            QVERIFY2(
                reliability::readVault(vault, state, problem),
                qPrintable(
                    QStringLiteral("loss %1: %2").arg(loss).arg(QString::fromStdString(problem))));
            const auto found = bySalt(state);
            QVERIFY2(found, "two records claim one salt");
            const bool asReported = *found == expected;
            const bool withInFlight = inFlight && *found == ifDone;
            QVERIFY2(asReported || withInFlight,
                     qPrintable(QStringLiteral("loss %1: found %2, reported %3")
                                    .arg(loss)
                                    .arg(QString::fromStdString(describe(*found)),
                                         QString::fromStdString(describe(expected)))));
            for (const auto& [dest, copied] : backups) {
                reliability::VaultState copy;
                QVERIFY2(reliability::readVault(dest, copy, problem), problem.c_str());
                QCOMPARE(QString::fromStdString(describe(bySalt(copy).value_or(Records{}))),
                         QString::fromStdString(describe(copied)));
            }
            expected = *found;
        }
        QString counts;
        for (const auto& [kind, count] : kinds) {
            counts += QStringLiteral("%1 %2, ").arg(QString::fromStdString(kind)).arg(count);
        }
        qInfo("power lost during: %s", qPrintable(counts));
        // Without losses inside every kind of change the run would prove little.
        for (const char* kind : {"add", "delete", "save", "import", "backup"}) {
            QVERIFY2(kinds[kind] > 0, kind);
        }
    }
    void syncSurvivesPowerLoss() {
        std::mt19937_64 random = test::seededRandom("QV_POWER_SEED");
        PowerLossLayer& layer = PowerLossLayer::instance();
        constexpr int kSyncLosses = 120;

        // Two copies of a vault, synced once, then changed on both sides.
        QTemporaryDir dir;
        const QString templates = dir.filePath(QStringLiteral("templates"));
        QVERIFY(QDir().mkpath(templates));
        const std::string vault = test::makeVault(templates.toStdString());
        const std::string other = templates.toStdString() + "/other.mdb";
        {
            std::string sql = "BEGIN; insert into 密码 values ('master');";
            for (int i = 0; i < 40; ++i) {
                sql += "insert into qvacct (网站名, 账号, 备注) values ('site " +
                       std::to_string(i) + "', 'account', printf('%.900c', 'n'));";
            }
            test::execSql(vault, sql + "COMMIT;");
        }
        std::filesystem::copy_file(vault, other);
        qv::vault::SyncResult result;
        std::string error;
        QVERIFY2(qv::vault::syncVaults(vault, other, result, error), error.c_str());
        test::execSql(vault, "update qvacct set 账号 = 'mine' where 编号 % 3 = 0;"
                             "delete from qvacct where 编号 % 7 = 0;"
                             "insert into qvacct (网站名) values ('added here');");
        test::execSql(other, "update qvacct set 账号 = 'theirs' where 编号 % 4 = 0;"
                             "update qvacct set 网址 = 'theirs' where 编号 % 5 = 0;"
                             "insert into qvacct (网站名) values ('added there');");
        const std::string base = qv::vault::syncBasePath(vault);
        const auto accountsOf = [](const std::string& path) {
            return test::dumpRows(test::querySql(path, "select * from qvacct order by 编号"));
        };
        const std::string before[] = {accountsOf(vault), accountsOf(other), accountsOf(base)};

        const std::string work = dir.filePath(QStringLiteral("work")).toStdString();
        const std::string files[] = {work + "/qv.mdb", work + "/other.mdb",
                                     work + "/qv.mdb.sync-base"};
        const auto lay = [&] {
            std::filesystem::remove_all(work);
            std::filesystem::create_directories(work);
            std::filesystem::copy_file(vault, files[0]);
            std::filesystem::copy_file(other, files[1]);
            std::filesystem::copy_file(base, files[2]);
        };
        // The whole sync once: its result, and how many operations on the disk it makes.
        lay();
        constexpr long long kPlenty = 1000000;
        layer.arm(kPlenty);
        QVERIFY2(qv::vault::syncVaults(files[0], files[1], result, error), error.c_str());
        const long long operations = kPlenty - layer.left();
        layer.disarm();
        const std::string merged = accountsOf(files[0]);
        QCOMPARE(accountsOf(files[1]), merged);
        QVERIFY(!result.conflicts.empty() && merged != before[0] && merged != before[1]);

        std::map<std::string, int> outcomes;
        for (int loss = 0; loss < kSyncLosses; ++loss) {
            lay();
            // Half the losses anywhere, half at each of the last operations in turn, where the
            // files are put in place: the very last one, the base's folder sync, comes up
            // several times, so that its rename lasts in some of them.
            const long long at =
                loss % 2 == 0
                    ? 1 + static_cast<long long>(random() % static_cast<quint64>(operations))
                    : std::max(1LL, operations - (loss / 2) % 9);
            layer.arm(at);
            // A sync cut short says so, even when only the last folder sync failed.
            QVERIFY(!qv::vault::syncVaults(files[0], files[1], result, error));
            QVERIFY(layer.lost());
            layer.reboot(random);

            // Each file opens whole, and is as it was or merged.
            bool isMerged[3] = {};
            for (int i = 0; i < 3; ++i) {
                const auto check = test::querySql(files[i], "pragma integrity_check");
                QCOMPARE(check.at(0).at(0).value_or(""), std::string("ok"));
                const std::string now = accountsOf(files[i]);
                isMerged[i] = now == merged;
                QVERIFY2(isMerged[i] || now == before[i],
                         qPrintable(QStringLiteral("loss %1: file %2 is neither old nor merged")
                                        .arg(loss)
                                        .arg(i)));
            }
            QVERIFY2(!isMerged[1] || isMerged[0], "the other copy was replaced before the vault");
            QVERIFY2(!isMerged[2] || (isMerged[0] && isMerged[1]),
                     "the base is ahead of the copies");
            ++outcomes[std::string(isMerged[0] ? "merged" : "old") + "/" +
                       (isMerged[1] ? "merged" : "old") + "/" + (isMerged[2] ? "merged" : "old")];

            // Synced again, both end exactly merged.
            QVERIFY2(
                qv::vault::syncVaults(files[0], files[1], result, error),
                qPrintable(
                    QStringLiteral("loss %1: %2").arg(loss).arg(QString::fromStdString(error))));
            QCOMPARE(accountsOf(files[0]), merged);
            QCOMPARE(accountsOf(files[1]), merged);
        }
        for (const auto& [outcome, count] : outcomes) {
            qInfo("vault/other/base %s: %d losses", outcome.c_str(), count);
        }
        // Losses before the swap, between the copies' swaps and after them.
        QVERIFY(outcomes["old/old/old"] > 0);
        QVERIFY(outcomes["merged/old/old"] > 0);
        QVERIFY(outcomes["merged/merged/merged"] > 0);
    }

    // Power lost while a vault is made protected, made ordinary again, or given a new master
    // password, by the vault tool: afterwards the vault opens with exactly its old password or
    // exactly its new one, and holds every record whole and unchanged.
    void passwordChangesSurvivePowerLoss() {
        std::mt19937_64 random = test::seededRandom("QV_POWER_SEED");
        PowerLossLayer& layer = PowerLossLayer::instance();

        QTemporaryDir dir;
        const std::string vault = test::makeVault(dir.path().toStdString());
        std::string master = "pw 0";
        {
            store::VaultConnection connection;
            store::VaultRecordSet records;
            QVERIFY(connection.connect(vault, store::kDatabasePassword));
            records.bindConnection(&connection);
            QVERIFY(records.openQuery("select * from qvacct"));
            for (std::uint64_t salt = 1; salt <= 4; ++salt) {
                records.addNew();
                writeRecord(records, Stamp{1, salt});
                QVERIFY(records.update());
            }
        }
        test::execSql(vault, "insert into 密码 values ('" + master + "');");
        reliability::VaultState records;
        std::string problem;
        QVERIFY2(reliability::readVault(vault, records, problem), problem.c_str());
        const QString input = dir.filePath(QStringLiteral("input.txt"));
        int nextPassword = 1;
        std::map<std::string, int> kinds;

        for (int loss = 0; loss < kPasswordLosses; ++loss) {
            layer.arm(1 + static_cast<long long>(random() % 80));
            std::string next = master;
            while (!layer.lost()) {
                const bool isProtected = store::protectedSaltOf(vault).has_value();
                std::string kind = isProtected ? "unprotect" : "protect";
                QByteArray lines = QByteArray::fromStdString(master + "\n");
                next = master;
                // An ordinary vault's password changes in place, with few writes: protecting
                // it comes first more often, so that losses fall into unprotecting as well.
                if (random() % 10 < (isProtected ? 5u : 3u)) {
                    kind = "passwd";
                    next = "pw " + std::to_string(nextPassword++);
                    lines += QByteArray::fromStdString(next + "\n");
                }
                int code = tool::kFailed;
                {
                    const InputFrom stdinFrom(input, lines);
                    code = tool::runCommand(*tool::findCommand(kind), {vault});
                }
                if (code != tool::kSuccess) {
                    QVERIFY2(layer.lost(), (kind + " refused with the power on").c_str());
                    ++kinds[kind];
                    break;
                }
                layer.settle();
                master = next;
            }
            layer.reboot(random);
            removeLeftovers(dir);

            std::vector<std::string> candidates{master};
            if (next != master) {
                candidates.push_back(next);
            }
            QVERIFY2(
                reliability::masterPasswordAmong(vault, candidates, master, problem),
                qPrintable(
                    QStringLiteral("loss %1: %2").arg(loss).arg(QString::fromStdString(problem))));
            reliability::VaultState found;
            QVERIFY2(reliability::readVault(vault, found, problem), problem.c_str());
            QVERIFY2(found == records,
                     qPrintable(QStringLiteral("loss %1: records changed").arg(loss)));
        }
        QString counts;
        for (const auto& [kind, count] : kinds) {
            counts += QStringLiteral("%1 %2, ").arg(QString::fromStdString(kind)).arg(count);
        }
        qInfo("power lost during: %s", qPrintable(counts));
        for (const char* kind : {"protect", "unprotect", "passwd"}) {
            QVERIFY2(kinds[kind] > 0, kind);
        }
    }
};

QTEST_GUILESS_MAIN(PowerLossTest)
#include "test_power_loss.moc"
