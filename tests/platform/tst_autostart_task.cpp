// The scheduled start at log-on, through schtasks of the simulated Windows host: what the task
// says, whose it is, that a path stays data, and how failures of schtasks reach the caller.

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

const QString kSid = QStringLiteral("S-1-5-21-1004336348-1177238915-682003330-1001");
const QString kTaskName = QStringLiteral("Qvarn (S-1-5-21-1004336348-1177238915-682003330-1001)");

struct Host {
    Host() : system(host.systemInfo()) {}

    AutostartTask task() { return AutostartTask(processes, *system, sid); }
    qsizetype schtasksRuns() const { return host.invocationsOf("schtasks").size(); }

    WinHost host;
    std::shared_ptr<FixedSystemInfo> system;
    QtProcessRunner processes;
    QString sid = kSid;
};

// The failure's message; the call is made inside, as a failure may come before its first wait.
QString failureOf(const std::function<QCoro::Task<>()>& call) {
    // An empty result means that the call succeeded. Only StateError becomes text; other
    // exceptions pass through to the test.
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
    void theTaskIsNamedAfterTheUsersSid_data() {
        QTest::addColumn<QString>("sid");
        QTest::addColumn<QString>("name");
        QTest::newRow("a domain user") << kSid << kTaskName;
        QTest::newRow("a built-in account") << "S-1-5-18"
                                            << "Qvarn (S-1-5-18)";
        QTest::newRow("none") << ""
                              << "";
        QTest::newRow("an account name") << "QVARN-PC\\ann"
                                         << "";
        QTest::newRow("a letter inside") << "S-1-5-21-12a4"
                                         << "";
        QTest::newRow("a doubled dash") << "S-1-5--21"
                                        << "";
        QTest::newRow("a quote") << "S-1-5-21\""
                                 << "";
        QTest::newRow("a line break at the end") << "S-1-5-21\n"
                                                 << "";
    }
    void theTaskIsNamedAfterTheUsersSid() {
        QFETCH(QString, sid);
        QFETCH(QString, name);
        QCOMPARE(AutostartTask::taskNameFor(sid).value_or(QString()), name);
    }

    void onlyAPlainAbsolutePathCanBeStarted_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("program files") << "C:\\Program Files\\Qvarn\\qvarn.exe" << true;
        QTest::newRow("network share") << "\\\\server\\apps\\qvarn.exe" << true;
        // These characters are markup in the XML task document, yet the path is accepted, so
        // registering has to escape them. The next test reads such a path back.
        QTest::newRow("ampersand and brackets") << "D:\\Tom & Jerry <x>\\qvarn.exe" << true;
        QTest::newRow("relative") << "Qvarn\\qvarn.exe" << false;
        QTest::newRow("quote") << "C:\\Q\"\\qvarn.exe" << false;
        QTest::newRow("environment variable") << "C:\\%APPDATA%\\qvarn.exe" << false;
        QTest::newRow("line break") << "C:\\Qvarn\n\\qvarn.exe" << false;
    }
    void onlyAPlainAbsolutePathCanBeStarted() {
        QFETCH(QString, path);
        QFETCH(bool, accepted);
        // pathProblem returns a value only when something is wrong, hence the negation.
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
        QCOMPARE(task->value("Triggers/LogonTrigger/UserId"), kSid);
        QCOMPARE(task->value("Principals/Principal/UserId"), kSid);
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

    // The same short name in two domains: each account keeps its own task, and neither's
    // switch replaces or removes the other's.
    void twoAccountsOfOneNameKeepTheirOwnTasks() {
        Host h;
        QVERIFY(h.host.isValid());
        const QString corpSid = QStringLiteral("S-1-5-21-3623811015-3361044348-30300820-1013");
        // QVARN-PC\ann and CORP\ann: the short name is the same, the SIDs are not.
        AutostartTask localTask(h.processes, *h.system, kSid);
        AutostartTask corporateTask(h.processes, *h.system, corpSid);

        awaitTask(localTask.registerTask());
        awaitTask(corporateTask.registerTask());
        QCOMPARE(scheduledTasks(h.host).size(), 2);
        QCOMPARE(scheduledTask(h.host, kTaskName)->value("Principals/Principal/UserId"), kSid);

        awaitTask(corporateTask.removeTask());
        QCOMPARE(awaitTask(localTask.isRegistered()), std::optional<bool>(true));
        QCOMPARE(awaitTask(corporateTask.isRegistered()), std::optional<bool>(false));
    }

    void removingIsIdempotentAndFollowsAHandRemoval() {
        Host h;
        QVERIFY(h.host.isValid());
        // The lambda below needs an object that outlives it. One made by h.task() inside the
        // lambda would be destroyed on return, while the coroutine it started could still be using
        // it.
        AutostartTask task = h.task();
        awaitTask(h.task().registerTask());
        awaitTask(h.task().removeTask());
        QVERIFY(scheduledTasks(h.host).isEmpty());
        QCOMPARE(awaitTask(h.task().isRegistered()), std::optional<bool>(false));
        // Nothing to remove is not a failure.
        QCOMPARE(failureOf([&] { return task.removeTask(); }), QString());

        awaitTask(h.task().registerTask());
        // The task goes away without AutostartTask taking part, so the next answer is right only
        // if isRegistered asks the host again.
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
        AutostartTask unknownUser(h.processes, *h.system, QString());
        QCOMPARE(failureOf([&] { return unknownUser.registerTask(); }),
                 QString("не удалось определить учётную запись Windows"));
        QCOMPARE(h.schtasksRuns(), runs);

        // A schtasks that cannot tell leaves the answer open.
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

// Provides a QCoreApplication without a GUI. The moc file is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestAutostartTask)
#include "tst_autostart_task.moc"
