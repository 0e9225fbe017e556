// The administrator check runs "net session" through the command interpreter of the simulated
// Windows host; only a clean exit counts as administrator, and no failure escapes.

#include <QtTest>

#include "platform/process_runner.h"
#include "support/platform_doubles.h"
#include "support/scripted_process_runner.h"
#include "support/winhost/winhost.h"
#include "vpn/admin_check.h"

using namespace qvarn;
using namespace qvarn::test;

class TestAdminCheck : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void exitCodeOfNetSessionDecides_data() {
        // Any code other than 0 counts as a refusal, so 1 and 2 lead to the same answer.
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("admin");
        QTest::newRow("allowed") << 0 << true;
        QTest::newRow("access denied") << 2 << false;
        QTest::newRow("other failure") << 1 << false;
    }

    void exitCodeOfNetSessionDecides() {
        QFETCH(int, exitCode);
        QFETCH(bool, admin);
        WinHost host;
        QVERIFY(host.isValid());
        // The rule is set on net, not on cmd: the interpreter has to pass the inner exit code on
        // for the rows to differ.
        host.addRule({.tool = "net", .args = {"session"}, .exitCode = exitCode});
        QtProcessRunner processes;
        QCOMPARE(await(isWindowsAdmin(processes)), admin);
        // Two entries for one call: the interpreter and the command it started in turn.
        QCOMPARE(host.commandLines(), (QStringList{"cmd /c net session", "net session"}));
        QCOMPARE(host.invocations().last().via, QString("cmd"));
    }

    void noAnswerInTimeIsNotAdmin() {
        WinHost host;
        QVERIFY(host.isValid());
        // Without an exit there is no code to judge, so the time limit decides; 200 ms keeps the
        // test short.
        host.addRule({.tool = "net", .hang = true});
        QtProcessRunner processes;
        QCOMPARE(await(isWindowsAdmin(processes, std::chrono::milliseconds(200))), false);
    }

    void interpreterThatCannotStartIsNotAdmin() {
        ScriptedProcessRunner processes;
        // The start itself fails here. The error must become false instead of reaching the caller,
        // and "net session" is not recorded because nothing ran it.
        processes.missing = {"cmd"};
        QCOMPARE(await(isWindowsAdmin(processes)), false);
        QCOMPARE(processes.commandLines(), QStringList{"cmd /c net session"});
    }
};

// Processes and timeouts need the event loop of a core application, but no display.
QTEST_GUILESS_MAIN(TestAdminCheck)
#include "tst_admin_check.moc"
