// What the reliability tests share: fingerprints of files and directories, a second program on
// the same vault (the vault agent), and a guard that makes a file immutable.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>

namespace qv::reliability {

// SHA-256 of the file's bytes; empty when there is no readable file.
QByteArray fileHash(const QString& path);

// The directory's entries with their kinds and sizes, to see anything appear, vanish or grow.
QStringList listing(const QString& dir);

// The vault agent: another process with its own connection to the vault (see vault_agent.cpp).
class Agent {
public:
    explicit Agent(const QString& vault);
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // True once the agent has the vault open.
    bool ready() const { return ready_; }
    // Sends one command and waits for its reply line ("" when the agent is gone).
    QString send(const QString& command);

    QString open(const std::string& statement);
    QString write(int column, const std::string& text);
    QString exec(const std::string& sql);
    // The text of a column of the agent's current row, or nullopt when the read fails.
    std::optional<std::string> read(int column);

private:
    QProcess process_;
    bool ready_ = false;
};

QString hex(const std::string& bytes);

// Makes a file immutable while it lives: even root can then neither write, replace nor delete
// it. active() is false where the file system or the process's capabilities refuse.
class ImmutableFile {
public:
    explicit ImmutableFile(const QString& path);
    ~ImmutableFile();
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;
    bool active() const { return active_; }

private:
    bool setImmutable(bool on);
    QString path_;
    bool active_ = false;
};

} // namespace qv::reliability
