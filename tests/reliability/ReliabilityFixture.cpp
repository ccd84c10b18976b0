/*
 * Puts the reliability tests' helpers into effect. Agent runs the vault agent as a child process
 * and talks to it one line at a time: each command goes to its stdin with hex-encoded arguments,
 * and each reply is one line read back from its stdout. The constructor only counts the agent as
 * ready once it has sent "ready" unasked. ImmutableFile sets the immutable flag through ioctl and
 * clears it again on destruction, but only if setting it succeeded.
 */
#include "ReliabilityFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#ifndef QV_VAULT_AGENT
#error "QV_VAULT_AGENT must name the vault agent executable"
#endif

namespace qv::reliability {

QByteArray fileHash(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

QStringList listing(const QString& dir) {
    QStringList entries;
    const QDir directory(dir);
    for (const QFileInfo& entry : directory.entryInfoList(
             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        // Directories get a trailing slash and files their byte size, e.g. "vault.db 8192", so a
        // new, vanished or grown entry changes the list.
        entries.append(entry.fileName() + (entry.isDir()
                                               ? QStringLiteral("/")
                                               : QStringLiteral(" %1").arg(entry.size())));
    }
    return entries;
}

QString hex(const std::string& bytes) {
    // Hex keeps any bytes, newlines included, inside a single command line.
    return QString::fromLatin1(QByteArray::fromStdString(bytes).toHex());
}

Agent::Agent(const QString& vault) {
    process_.setProgram(QStringLiteral(QV_VAULT_AGENT));
    process_.setArguments({vault});
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    // A null command writes nothing, so this only reads the agent's first line.
    ready_ = process_.waitForStarted() && send(QString()) == QStringLiteral("ready");
}

Agent::~Agent() {
    if (process_.state() != QProcess::NotRunning) {
        process_.write("quit\n");
        process_.closeWriteChannel();
        // "quit" lets the agent close its connection itself; only after 10 s without an exit is it
        // killed.
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }
}

QString Agent::send(const QString& command) {
    if (!command.isNull()) {
        process_.write(command.toUtf8() + '\n');
    }
    // Generous: a busy vault makes the agent wait up to its own timeout before it answers.
    while (!process_.canReadLine()) {
        // Each wait allows 30 s; if no full line arrives, the reply is empty.
        if (!process_.waitForReadyRead(30000)) {
            return QString();
        }
    }
    return QString::fromUtf8(process_.readLine()).trimmed();
}

QString Agent::open(const std::string& statement) {
    return send(QStringLiteral("open ") + hex(statement));
}

QString Agent::write(int column, const std::string& text) {
    return send(QStringLiteral("write %1 ").arg(column) + hex(text));
}

QString Agent::exec(const std::string& sql) {
    return send(QStringLiteral("exec ") + hex(sql));
}

std::optional<std::string> Agent::read(int column) {
    const QString answer = send(QStringLiteral("read %1").arg(column));
    if (!answer.startsWith(QStringLiteral("ok"))) {
        return std::nullopt;
    }
    // mid(3) skips "ok " and keeps the hex text after it.
    return QByteArray::fromHex(answer.mid(3).toLatin1()).toStdString();
}

ImmutableFile::ImmutableFile(const QString& path) : path_(path) {
    active_ = setImmutable(true);
}

ImmutableFile::~ImmutableFile() {
    if (active_) {
        setImmutable(false);
    }
}

bool ImmutableFile::setImmutable(bool on) {
    const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        // Only the immutable bit changes; the file's other flags are written back as they were.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

} // namespace qv::reliability
