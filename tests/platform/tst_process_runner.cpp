#include <qcoro/qcorotask.h>
#include <QtTest>

#include "platform/process_runner.h"
#include "support/platform_doubles.h"

using namespace std::chrono_literals;
using qvarn::OutputDecoding;
using qvarn::ProcessStartError;
using qvarn::QtProcessRunner;
namespace test = qvarn::test;

class ProcessRunnerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void runCollectsExitCodeAndBothOutputs() {
        QtProcessRunner runner;
        const auto result =
            test::await(runner.run("sh", {"-c", "printf 'out\\320\\270'; printf 'err' >&2; exit 3"},
                                   {.decoding = OutputDecoding::Utf8}));
        QCOMPARE(result.exitCode, 3);
        QCOMPARE(result.standardOutput, QString("out") + QChar(0x0438));
        QCOMPARE(result.standardError, QString("err"));
        QVERIFY(!result.timedOut);
    }

    void aProgramThatIsNotThereFailsToStart() {
        QtProcessRunner runner;
        QVERIFY_THROWS_EXCEPTION(ProcessStartError,
                                 test::await(runner.run("qvarn-no-such-program", {})));
    }

    void aProgramThatNeverAnswersIsKilledAtTheLimit() {
        QtProcessRunner runner;
        const auto result =
            test::await(runner.run("sleep", {"30"}, {.timeout = std::chrono::milliseconds(50)}));
        QVERIFY(result.timedOut);
        QCOMPARE(result.exitCode, -1);
    }

    void childDeliversWholeLinesAndItsExit() {
        QtProcessRunner runner;
        auto child = test::await(
            runner.start("sh", {"-c", "printf 'a\\r\\nb'; sleep 0.05; printf 'c\\nlast'"},
                         {.decoding = OutputDecoding::Utf8, .splitLines = true}));
        QStringList lines;
        connect(child.get(), &qvarn::ChildProcess::standardOutputText,
                [&lines](const QString& line) { lines.append(line); });
        QCOMPARE(test::await(child->waitForExit()), 0);
        QCOMPARE(lines, QStringList({"a", "bc", "last"}));
        QVERIFY(!child->isRunning());
    }

    void killedChildReportsItsEnd() {
        QtProcessRunner runner;
        auto child = test::await(runner.start("sleep", {"30"}));
        QVERIFY(child->isRunning());
        child->kill();
        test::await(child->waitForExit());
        QVERIFY(!child->isRunning());
        child->kill();  // harmless once ended
    }
};

QTEST_GUILESS_MAIN(ProcessRunnerTest)
#include "tst_process_runner.moc"
