/*
 * Runs an external program synchronously through QProcess, with time limits, and collects its exit
 * code and both output streams; also builds an environment with the sanitizer's leak detection
 * switched off for traced runs.
 */
#include "tests/support/ToolRun.h"

#include <QProcess>

namespace qv::test {

ToolRun runTool(const QString& program, const QStringList& arguments, const QByteArray& input,
                const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ToolRun run;
    // The program gets 30 s to start; if it does not, exitCode stays -1 and err names the program.
    if (!process.waitForStarted(30000)) {
        run.err = program.toUtf8() + " did not start";
        return run;
    }
    process.write(input);
    // Closing standard input lets a program that reads to end of file go on and finish.
    process.closeWriteChannel();
    // On a timeout or a crash the process is killed and reaped, its output is dropped, and
    // exitCode stays -1.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        run.err = program.toUtf8() + " did not finish normally";
        return run;
    }
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QProcessEnvironment tracedEnvironment() {
    QProcessEnvironment traced = QProcessEnvironment::systemEnvironment();
    const QString sanitizer = traced.value(QStringLiteral("ASAN_OPTIONS"));
    // Existing options are kept and joined with ':'; for example "halt_on_error=1" becomes
    // "halt_on_error=1:detect_leaks=0".
    traced.insert(QStringLiteral("ASAN_OPTIONS"),
                  (sanitizer.isEmpty() ? QString() : sanitizer + QStringLiteral(":")) +
                      QStringLiteral("detect_leaks=0"));
    return traced;
}

} // namespace qv::test
