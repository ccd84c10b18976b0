#include "app/VaultHome.h"

#include "store/VaultFile.h"
#include "vault/Create.h"
#include "vault/Files.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace qv::app {

namespace {

QString systemText(int code) {
    return QString::fromStdString(std::generic_category().message(code));
}

QString homeDirectory() {
    const QString home = qEnvironmentVariable("HOME");
    if (QDir::isAbsolutePath(home)) {
        return home;
    }
    // A session without HOME (started by some service managers) still has a password entry.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
        return QFile::decodeName(found->pw_dir);
    }
    return QString();
}

// mkdir -p, each new folder owner-only from its first moment.
bool makeFolders(const std::string& path, int& code) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0700) != 0) {
            const int refused = errno;
            struct stat info {};
            if (::stat(prefix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                code = refused == EEXIST ? ENOTDIR : refused;
                return false;
            }
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

// The folder holds the vault, whose key is built into the program: others must not even list it.
// Only a real folder of the user's own is narrowed; a link the user made to a folder elsewhere
// is followed but its target's mode is the user's business.
void narrowFolder(const std::string& path) {
    const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        return;
    }
    struct stat info {};
    if (::fstat(folder, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0) {
        ::fchmod(folder, info.st_mode & 0700);
    }
    ::close(folder);
}

// The empty vault is made whole under a name of its own and only then given the vault's name, so
// a start killed midway never leaves half a vault where the program looks; a vault another start
// placed there meanwhile is never replaced.
bool placeEmptyVault(const std::string& vaultPath, QString& error) {
    const std::string temporary = vaultPath + ".new-" + std::to_string(::getpid());
    // A leftover of a killed start that had this process's number.
    ::unlink((temporary + "-journal").c_str());
    ::unlink(temporary.c_str());
    vault::CreatedFile made(temporary, vault::CreatedFile::Database);
    std::string failure;
    if (!vault::createEmptyVault(temporary, failure)) {
        error = QStringLiteral("无法创建空的保险库：") + QString::fromStdString(failure);
        return false;
    }
    if (!vault::moveInto(temporary, vaultPath, false, failure) && !vault::pathExists(vaultPath)) {
        error = QStringLiteral("无法创建空的保险库：") + QString::fromStdString(failure);
        return false;
    }
    return true;
}

} // namespace

QString InstalledVaultDirectory() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (!QDir::isAbsolutePath(base)) {
        const QString home = homeDirectory();
        if (home.isEmpty()) {
            return QString();
        }
        base = home + QStringLiteral("/.local/share");
    }
    return QDir::cleanPath(base) + QStringLiteral("/quorvel");
}

bool PrepareVaultDirectory(const QString& directory, QString& error) {
    if (directory.isEmpty()) {
        error = QStringLiteral("找不到您的主文件夹，无法确定保险库的位置");
        return false;
    }
    const std::string folder = QFile::encodeName(directory).toStdString();
    int code = 0;
    if (!makeFolders(folder, code)) {
        error = QStringLiteral("无法创建保险库文件夹 %1：%2").arg(directory, systemText(code));
        return false;
    }
    narrowFolder(folder);
    const std::string vaultPath = folder + "/" + store::kVaultFileName;
    struct stat info {};
    // Whatever is there (a vault, a damaged file, a dangling link) is the user's: the windows
    // open it and say what they find, exactly as in a folder of the program's own.
    if (::lstat(vaultPath.c_str(), &info) == 0 || errno != ENOENT) {
        return true;
    }
    return placeEmptyVault(vaultPath, error);
}

} // namespace qv::app
