// Detached starts: a program that starts is left to run on its own; one that cannot start
// says why, in the system's own words.

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/process_runner.h"
#include "support/platform_doubles.h"

using qvarn::ProcessStartError;
using qvarn::QtProcessRunner;

class DetachedStartTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aStartedProgramRunsOnItsOwn() {
        QTemporaryDir dir;
        const QString marker = dir.filePath("started");
        QtProcessRunner runner;
        runner.launchDetached("sh", {"-c", "echo started > \"$0\"", marker});
        QVERIFY(qvarn::test::spinUntil([&] { return QFile::exists(marker); }));
    }

    void aFailedStartNamesTheReason_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("not on the search path") << "qvarn-no-such-program";
        QTest::newRow("not executable") << "not-executable";
    }
    void aFailedStartNamesTheReason() {
        QFETCH(QString, program);
        QTemporaryDir dir;
        QFile plain(dir.filePath("not-executable"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        if (QFile::exists(dir.filePath(program))) {
            program = dir.filePath(program);
        }
        // What the system says about the same start.
        QProcess probe;
        probe.setProgram(program);
        QVERIFY(!probe.startDetached());
        const QString reason = probe.errorString();
        QVERIFY(!reason.isEmpty());

        QtProcessRunner runner;
        try {
            runner.launchDetached(program, {"-NoProfile"});
            QFAIL("the start did not fail");
        } catch (const ProcessStartError& failure) {
            QCOMPARE(QString::fromUtf8(failure.what()), program + ": " + reason);
        }
        // The plain yes-or-no start agrees.
        QVERIFY(!runner.startDetached(program, {}));
    }
};

QTEST_GUILESS_MAIN(DetachedStartTest)
#include "tst_detached_start.moc"
