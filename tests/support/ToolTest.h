// What the tests of the vault tool share: the tool the build made, a throw-away directory with a
// fresh empty vault for every test function, and the tool run on them as a user runs it.
#pragma once

#include "tests/support/ToolRun.h"

#include <QObject>
#include <QTemporaryDir>
#include <memory>
#include <string>

namespace qv::test {

class ToolTest : public QObject {
    Q_OBJECT

protected:
    explicit ToolTest(QString tool) : tool_(std::move(tool)) {}

    QString tool_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::string vault_;

    QString inDir(const QString& name) const { return dir_->filePath(name); }
    std::string inDirStd(const QString& name) const { return inDir(name).toStdString(); }
    QString vault() const { return QString::fromStdString(vault_); }

    ToolRun qvault(
        const QStringList& arguments, const QByteArray& input = {},
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) const {
        return runTool(tool_, arguments, input, environment);
    }

    // A failure: the exit code, one line on stderr naming the problem, nothing on stdout.
    static void verifyFailure(const ToolRun& run, int exitCode, const QByteArray& expected);
    static void verifyFailure(const ToolRun& run, const QByteArray& expected) {
        verifyFailure(run, 1, expected);
    }

    // QTest finds these by name in the derived test too.
private Q_SLOTS:
    void initTestCase();
    void init();
};

} // namespace qv::test
