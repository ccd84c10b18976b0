// What the window tests share: a recorder that stands in for the user at every message box, a
// throw-away program directory with a real vault, and a way to let queued destructions run.
#pragma once

#include "app/Shell.h"

#include <QList>
#include <QTemporaryDir>
#include <functional>
#include <string>

namespace qv::test {

// Records every box the program shows and answers OK at once, without a modal loop.
class MessageRecorder {
public:
    MessageRecorder();
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    const QList<app::MessageBoxRequest>& shown() const { return shown_; }
    QStringList texts() const;
    void clear() { shown_.clear(); }
    // Runs while the box is "up", before it is answered.
    std::function<void(const app::MessageBoxRequest&)> whileShown;

private:
    QList<app::MessageBoxRequest> shown_;
};

// A directory that plays the executable's directory, with a fresh empty vault in it.
class ProgramDir {
public:
    ProgramDir();
    QString path() const { return dir_.path(); }
    std::string vault() const { return vault_; }
    // Makes this directory the executable's and the current one, as start-up does.
    void enter() const;

private:
    QTemporaryDir dir_;
    std::string vault_;
};

// Lets queued destructions and deferred deletes run, as the next turn of the event loop would.
void turnEventLoop();

// Destroys every loaded window, so each test starts with none.
void destroyAllWindows();

} // namespace qv::test
