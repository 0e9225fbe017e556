// The scheduled start at log-on, through schtasks of the simulated Windows host: what the task
// says, that a path stays data, and how failures of schtasks reach the caller.

#include <QTest>

#include "base/state_error.h"
#include "platform/autostart_task.h"
#include "platform/process_runner.h"
#include "support/platform_doubles.h"
#include "support/task_runner.h"
#include "support/winhost/winhost.h"
#include "support/winhost/winhost_tasks.h"

using namespace qvarn;
using namespace qvarn::test;

namespace {

const QString kTaskName = QStringLiteral("Qvarn (ann)");

struct Host {
    Host() : system(host.systemInfo()) { system->account = QStringLiteral("QVARN-PC\\ann"); }

    AutostartTask task() { return AutostartTask(processes, *system); }
    qsizetype schtasksRuns() const { return host.invocationsOf("schtasks").size(); }

    WinHost host;
    std::shared_ptr<FixedSystemInfo> system;
    QtProcessRunner processes;
};

// The failure's message; the call is made inside, as a failure may come before its first wait.
QString failureOf(const std::function<QCoro::Task<>()>& call) {
    try {
        awaitTask(call());
    } catch (const StateError& error) {
        return error.message();
    }
    return QString();
}

}  // namespace

class TestAutostartTask : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theTaskIsNamedAfterTheUser_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("name");
        QTest::newRow("domain account") << "QVARN-PC\\ann"
                                        << "Qvarn (ann)";
        QTest::newRow("bare user") << "Анна Л"
                                   << "Qvarn (Анна Л)";
        QTest::newRow("no account") << ""
                                    << "";
        QTest::newRow("no user after the domain") << "QVARN-PC\\"
                                                  << "";
        QTest::newRow("a quote") << "ann\"x"
                                 << "";
        QTest::newRow("a folder") << "ann/x"
                                  << "";
        QTest::newRow("a line break") << "ann\nx"
                                      << "";
    }
    void theTaskIsNamedAfterTheUser() {
        QFETCH(QString, account);
        QFETCH(QString, name);
        QCOMPARE(AutostartTask::taskNameFor(account).value_or(QString()), name);
    }

    void onlyAPlainAbsolutePathCanBeStarted_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("program files") << "C:\\Program Files\\Qvarn\\qvarn.exe" << true;
        QTest::newRow("network share") << "\\\\server\\apps\\qvarn.exe" << true;
        QTest::newRow("ampersand and brackets") << "D:\\Tom & Jerry <x>\\qvarn.exe" << true;
        QTest::newRow("relative") << "Qvarn\\qvarn.exe" << false;
        QTest::newRow("quote") << "C:\\Q\"\\qvarn.exe" << false;
        QTest::newRow("environment variable") << "C:\\%APPDATA%\\qvarn.exe" << false;
        QTest::newRow("line break") << "C:\\Qvarn\n\\qvarn.exe" << false;
    }
    void onlyAPlainAbsolutePathCanBeStarted() {
        QFETCH(QString, path);
        QFETCH(bool, accepted);
        QCOMPARE(!AutostartTask::pathProblem(path).has_value(), accepted);
    }

    // Registered, the task starts this very program with the start argument at the user's
    // log-on, elevated, without a time limit and on battery too; the path stays data.
    void theTaskStartsThisProgramAtLogOn() {
        Host h;
        QVERIFY(h.host.isValid());
        h.system->exePath = h.host.exeFolder() + "/Tom & Jerry <build>/qvarn.exe";
        awaitTask(h.task().registerTask());

        const std::optional<WinHostTask> task = scheduledTask(h.host, kTaskName);
        QVERIFY(task);
        QCOMPARE(task->name, kTaskName);
        QCOMPARE(task->value("Actions/Exec/Command"), h.system->exePath);
        QCOMPARE(task->value("Actions/Exec/Arguments"), QString("--autostart"));
        QCOMPARE(task->value("Actions/Exec/WorkingDirectory"),
                 h.host.exeFolder() + "/Tom & Jerry <build>");
        QCOMPARE(task->value("Triggers/LogonTrigger/UserId"), QString("QVARN-PC\\ann"));
        QCOMPARE(task->value("Principals/Principal/UserId"), QString("QVARN-PC\\ann"));
        QCOMPARE(task->value("Principals/Principal/RunLevel"), QString("HighestAvailable"));
        QCOMPARE(task->value("Principals/Principal/LogonType"), QString("InteractiveToken"));
        QCOMPARE(task->value("Settings/DisallowStartIfOnBatteries"), QString("false"));
        QCOMPARE(task->value("Settings/StopIfGoingOnBatteries"), QString("false"));
        QCOMPARE(task->value("Settings/ExecutionTimeLimit"), QString("PT0S"));
        QCOMPARE(awaitTask(h.task().isRegistered()), std::optional<bool>(true));

        // Registering again replaces the task rather than failing on it.
        awaitTask(h.task().registerTask());
        QCOMPARE(scheduledTasks(h.host).size(), 1);
        // No temporary task document is left behind.
        const QString documentPath = h.host.invocationsOf("schtasks").first().args.value(4);
        QVERIFY(documentPath.endsWith(".xml"));
        QVERIFY(!QFile::exists(documentPath));
    }

    void removingIsIdempotentAndFollowsAHandRemoval() {
        Host h;
        QVERIFY(h.host.isValid());
        AutostartTask task = h.task();
        awaitTask(h.task().registerTask());
        awaitTask(h.task().removeTask());
        QVERIFY(scheduledTasks(h.host).isEmpty());
        QCOMPARE(awaitTask(h.task().isRegistered()), std::optional<bool>(false));
        // Nothing to remove is not a failure.
        QCOMPARE(failureOf([&] { return task.removeTask(); }), QString());

        awaitTask(h.task().registerTask());
        QVERIFY(removeScheduledTaskByHand(h.host, kTaskName));
        QCOMPARE(awaitTask(h.task().isRegistered()), std::optional<bool>(false));
    }

    void failuresSayWhy() {
        Host h;
        QVERIFY(h.host.isValid());
        AutostartTask task = h.task();
        h.host.addRule({.tool = "schtasks",
                        .argsContain = "/Create",
                        .exitCode = 1,
                        .standardError = "ERROR: Access is denied.\r\n"});
        QCOMPARE(failureOf([&] { return task.registerTask(); }),
                 QString("schtasks: ERROR: Access is denied."));
        h.host.clearScenario();

        // A path the scheduler would read as more than a path never reaches schtasks.
        const qsizetype runs = h.schtasksRuns();
        h.system->exePath = "C:\\%TEMP%\\qvarn.exe";
        QVERIFY(failureOf([&] { return task.registerTask(); }).contains("«%»"));
        h.system->account = "";
        QCOMPARE(failureOf([&] { return task.registerTask(); }),
                 QString("не удалось определить учётную запись Windows"));
        QCOMPARE(h.schtasksRuns(), runs);

        // A schtasks that cannot tell leaves the answer open.
        h.system->account = "QVARN-PC\\ann";
        h.system->exePath = h.host.clientExecutablePath();
        h.host.addRule({.tool = "schtasks", .exitCode = 5});
        QCOMPARE(awaitTask(task.isRegistered()), std::optional<bool>());
        h.host.clearScenario();
        h.host.addRule({.tool = "schtasks", .argsContain = "/Delete", .exitCode = 1});
        awaitTask(task.registerTask());
        QCOMPARE(failureOf([&] { return task.removeTask(); }),
                 QString("schtasks завершился с кодом 1"));
        QVERIFY(scheduledTask(h.host, kTaskName));
    }
};

QTEST_GUILESS_MAIN(TestAutostartTask)
#include "tst_autostart_task.moc"
