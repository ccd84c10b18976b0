/*
 * Holds the shared checks and per-test setup of the tool tests: initTestCase checks once that the
 * tool exists, and init gives every test function a new temporary directory with an empty vault.
 */
#include "tests/support/ToolTest.h"

#include "tests/support/VaultFixture.h"

#include <QFile>
#include <QTest>

namespace qv::test {

void ToolTest::verifyFailure(const ToolRun& run, int exitCode, const QByteArray& expected) {
    QVERIFY2(run.exitCode == exitCode, run.err.constData());
    // Exactly one newline is allowed on stderr, so the failure must be reported as a single line.
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY2(run.err.contains(expected), run.err.constData());
    QCOMPARE(run.out, QByteArray());
}

void ToolTest::initTestCase() {
    QVERIFY2(QFile::exists(tool_), "the qvault tool is not built next to this test");
}

void ToolTest::init() {
    // Replacing dir_ deletes the previous test's directory along with its vault.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    vault_ = makeVault(dir_->path().toStdString());
}

} // namespace qv::test
