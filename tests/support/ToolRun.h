// Runs a command-line program as a user runs it and collects what it printed.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace qv::test {

struct ToolRun {
    int exitCode = -1; // -1 also when it did not start or did not end normally (then err says)
    QByteArray out;
    QByteArray err;
};

// Starts program with arguments, writes input to its standard input and closes it, and waits
// up to two minutes for it to end.
ToolRun runTool(const QString& program, const QStringList& arguments, const QByteArray& input = {},
                const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

// This process's environment for a program run under strace: a sanitizer build's leak checker
// cannot work under ptrace (it would end every run that finishes with an error), so it is off
// there; leaks are looked for in every other run.
QProcessEnvironment tracedEnvironment();

} // namespace qv::test
