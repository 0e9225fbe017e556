// The sing-box engine against the simulated Windows host: the check and run command lines, the
// staged files and their check against the shipped ones, the log, the 2.5 s survival rule with
// its tail, and the stop.

#include <qcoro/qcorotask.h>
#include <QtTest>
#include <nlohmann/json.hpp>

#include "../stelm/task_outcome.h"
#include "platform/debug_log.h"
#include "singbox_traffic_lines.h"
#include "support/platform_doubles.h"
#include "support/winhost/winhost.h"
#include "vpn/singbox/singbox_config.h"
#include "vpn/singbox/singbox_windows.h"
#include "vpn/tunnel_check.h"
#include "watching_process_runner.h"

using namespace qvarn;
using namespace qvarn::test;

namespace {

// The uuid is a marker: the adapter test looks for it in the debug log, where it must not turn up.
const QString kOutbound = "{\"type\":\"vless\",\"server\":\"127.0.0.5\",\"uuid\":\"SECRET-UUID\"}";

// sing-box sets its own routes and DNS on its adapter: auto_route.
const QString kDocument =
    "{\"inbounds\":[{\"interface_name\":\"qvarn0\",\"address\":[\"172.19.0."
    "1/30\"],\"auto_route\":true}]}";

// A task started now and left running on the event loop; the test looks at how it ended.
struct Running {
    // Set last, after failure has been stored, so a test that sees done can read the final
    // outcome.
    bool done = false;
    std::exception_ptr failure;
    // Declared after done and failure on purpose: the coroutine starts running while this member
    // is initialised and writes to both. Declared first, a task that ends at once would have its
    // result overwritten by their initialisers.
    QCoro::Task<> task;

    // The lambda captures nothing and takes its data as parameters, because these are copied into
    // the coroutine frame while the lambda object is gone after this expression. The frame keeps a
    // plain pointer to this object, so a Running must stay where it is until done is set.
    explicit Running(QCoro::Task<> inner)
        : task([](QCoro::Task<> inner, Running* self) -> QCoro::Task<> {
              try {
                  co_await std::move(inner);
              } catch (...) {
                  self->failure = std::current_exception();
              }
              self->done = true;
          }(std::move(inner), this)) {}

    // A StateError gives its bare message; any other standard exception is marked "(other)", so a
    // comparison with the expected text cannot mistake one for the other.
    QString failureMessage() const {
        try {
            if (failure) {
                std::rethrow_exception(failure);
            }
        } catch (const StateError& error) {
            return error.message();
        } catch (const std::exception& error) {
            return QStringLiteral("(other) ") + QString::fromUtf8(error.what());
        }
        return QStringLiteral("(no failure)");
    }
};

// The members depend on their order: host comes first because system is made from it, and engine
// last because it is built from runner, system and sleeper and has to be destroyed before them.
struct Fixture {
    Fixture() : system(host.systemInfo()), engine(runner, *system, sleeper) {}

    QString workDir() const { return host.supportFolder() + "/sing-box"; }
    QString work(const QString& name) const { return workDir() + "/" + name; }
    QString program() const { return host.exeFolder() + "/sing-box-windows-amd64.exe"; }
    // A file that cannot be opened reads as "(missing)", so it does not pass for an empty one in a
    // comparison.
    QByteArray read(const QString& path) const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }
    QStringList logFileLines() const {
        return QString::fromUtf8(read(work("sing-box.log"))).split('\n', Qt::SkipEmptyParts);
    }
    // Puts the shipped files next to the client's executable, not into the work folder; copying
    // them there is the engine's part. False means the set-up itself failed.
    bool install(bool withWintun = true) {
        if (withWintun) {
            QFile wintun(host.exeFolder() + "/wintun.dll");
            if (!wintun.open(QIODevice::WriteOnly) || wintun.write("WINTUN") != 6) {
                return false;
            }
        }
        return host.installEngine("sing-box-windows-amd64.exe");
    }
    // Null until the engine has started a process, so conditions polled while a start is under way
    // test the pointer first.
    std::shared_ptr<WatchedStart> started() const {
        return runner.starts().isEmpty() ? nullptr : runner.starts().last();
    }

    WinHost host;
    std::shared_ptr<FixedSystemInfo> system;
    WatchingProcessRunner runner;
    RecordingSleeper sleeper;
    DebugLogCapture log;
    SingBoxWindows engine;
};

// Staging that leaves whatever stands at the target, as Windows does while a file there is
// held open by someone else.
class LockedStaging final : public SingBoxWindows {
public:
    using SingBoxWindows::SingBoxWindows;

protected:
    // Doing nothing raises no error either, so the engine can only notice the wrong file by
    // comparing it with the shipped one.
    void _stageFile(const QString&, const QString&) override {}
};

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Lines as long as sing-box's own (80 to 100 characters).
QString numberedLine(int n) {
    return QString("line %1 ").arg(n).leftJustified(100, '-');
}

// Both ends are included and no line break follows the last line, so the result can be set
// straight into an expected message.
QString numberedLines(int from, int to) {
    QStringList lines;
    for (int n = from; n <= to; ++n) {
        lines.append(numberedLine(n));
    }
    return lines.join('\n');
}

}  // namespace

// Each test drives the engine's coroutines on the event loop against a simulated host. The host
// records the command lines, the runner the started process and its kills, and the sleeper the
// requested waits. Where the moment matters, the sleeper is put on hold, which keeps the engine
// inside a wait until the test releases it.
class TstSingBoxWindows : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Fixture> f;

private Q_SLOTS:
    // Qt Test calls this before each test and each data row, so files, recorded commands and log
    // lines do not carry over.
    void init() {
        f = std::make_unique<Fixture>();
        QVERIFY(f->host.isValid());
    }
    void cleanup() { f.reset(); }

    void missingProgramFailsBeforeAnythingRuns() {
        // The message gives the path of the client's executable, as the program is expected beside
        // it. The missing file is noticed before the config is written or the check is run.
        QCOMPARE(failureOf(f->engine.connect(kDocument)),
                 "sing-box-windows-amd64.exe не найден рядом с " + f->host.clientExecutablePath());
        QVERIFY(f->host.invocations().isEmpty());
        QVERIFY(!QFile::exists(f->work("config.json")));
    }

    void survivingProcessIsUp() {
        QVERIFY(f->install());
        WinHostEngine singBox;
        singBox.standardOutput = "INFO started\n";
        singBox.standardError = "WARN slow start\n";
        f->host.setEngine("sing-box", singBox);

        QCOMPARE(failureOf(f->engine.connect(kDocument)), QString("(no failure)"));

        const QString config = f->work("config.json");
        // Up means alive after the wait; the look-alike may still be starting.
        QVERIFY(spinUntil([&] { return f->host.invocations().size() == 3; }));
        // The check uses the shipped program under its own name, while the run uses the copy
        // staged as sing-box.exe. The PowerShell script comes last and asks about the tunnel once
        // the process has survived the wait.
        QCOMPARE(f->host.commandLines(),
                 (QStringList{
                     "sing-box-windows-amd64 check -c " + config,
                     "sing-box run -c " + config,
                     "powershell -NoProfile -NonInteractive -Command " +
                         tunnelCheckScript("qvarn0", kTunnelProbeDestinations),
                 }));
        // Running, and Windows sends the traffic into its adapter.
        QVERIFY(f->host.route("8.8.8.8")->tunnel);
        const WinHostInvocation run = f->host.invocations().at(1);
        QCOMPARE(run.program, QString("sing-box.exe"));
        // Canonical paths are compared because one folder can be spelled in two ways when a
        // symbolic link is part of the path.
        QCOMPARE(QDir(run.workingFolder).canonicalPath(), QDir(f->workDir()).canonicalPath());
        // Only the process that keeps running counts as a start here; the check and the PowerShell
        // script appear just among the host's invocations.
        QCOMPARE(f->runner.starts().size(), 1);
        QCOMPARE(f->started()->program, f->work("sing-box.exe"));

        QCOMPARE(f->read(config), kDocument.toUtf8());
        QCOMPARE(f->read(f->work("wintun.dll")), QByteArray("WINTUN"));
        // One wait of 2.5 seconds and no other; the sleeper records what was asked for.
        QCOMPARE(f->sleeper.durations(), QList<qint64>{2500});
        QVERIFY(f->engine.hasProcess());
        QVERIFY(spinUntil([&] { return f->host.adapter("qvarn0").has_value(); }));
        QCOMPARE(f->log.lines().mid(0, 3),
                 (QStringList{
                     "[singbox-win] sing-box=" + f->program() + ", wintun=" + f->host.exeFolder() +
                         "/wintun.dll, work=" + f->workDir(),
                     "[singbox-win] config written to " + config,
                     "[singbox-win] spawning " + f->work("sing-box.exe") + " (log → " +
                         f->work("sing-box.log") + ")",
                 }));

        // Output goes to the debug log, the log file and the tail as it arrives.
        QVERIFY(spinUntil([&] { return f->engine.tail().size() == 2; }));
        QVERIFY(f->log.lines().contains("[singbox/out] INFO started"));
        QVERIFY(f->log.lines().contains("[singbox/err] WARN slow start"));
        // Output and errors arrive on separate channels in no fixed order, so the lines are sorted
        // before they are compared.
        QStringList fileLines = f->logFileLines();
        fileLines.sort();
        QCOMPARE(fileLines, (QStringList{"[err] WARN slow start", "[out] INFO started"}));
#ifdef Q_OS_UNIX
        // The mask 0x0077 covers Qt's permission bits for the group and for others. None may be
        // set, since a real config holds the server's uuid.
        QCOMPARE(QFile::permissions(config) & 0x0077, QFileDevice::Permissions());
#endif
    }

    // The client does not log traffic: lines about single connections reach neither the debug
    // log nor sing-box.log nor the tail, and the colours go from the rest.
    void connectionLinesAreNeverKept() {
        QVERIFY(f->install());
        WinHostEngine singBox;
        singBox.standardOutput = singBoxOutput();
        // The error channel gets a traffic line as well, one without a connection number, so the
        // filter has to work on both channels and in both forms.
        singBox.standardError = singBoxTrafficLines.last() + '\n' + singBoxLastLine + '\n';
        f->host.setEngine("sing-box", singBox);
        QCOMPARE(failureOf(f->engine.connect(kDocument)), QString("(no failure)"));
        // Each channel ends with the same last line, and lines within a channel stay in order.
        // Once it has arrived on both, everything before it has been handled, and a missing trace
        // really means it was dropped.
        QVERIFY(
            spinUntil([&] { return f->log.lines().count("[singbox/err] " + singBoxLastLine); }));
        QVERIFY(
            spinUntil([&] { return f->log.lines().count("[singbox/out] " + singBoxLastLine); }));

        // The debug log, the log file and the tail are searched together, as a trace in one of
        // them is enough to fail.
        const QStringList kept = f->log.lines() + f->logFileLines() + f->engine.tail();
        for (const QString& trace : singBoxTrafficTraces) {
            for (const QString& line : kept) {
                QVERIFY2(!line.contains(trace), qPrintable(line));
            }
        }
        // The third line was sent with colour codes around INFO and is expected without them.
        const QStringList started{
            "+0300 2025-05-01 12:00:00 INFO network: updated default interface Ethernet, index 7",
            "+0300 2025-05-01 12:00:00 INFO inbound/tun[tun-in]: started at qvarn0",
            "+0300 2025-05-01 12:00:00 INFO sing-box started (0.31s)"};
        for (const QString& line : started) {
            QVERIFY(f->log.lines().contains("[singbox/out] " + line));
            QVERIFY(f->logFileLines().contains("[out] " + line));
        }
        // Three start lines and the last line from the output, plus the last line from the error
        // channel.
        QCOMPARE(f->engine.tail().size(), 5);
    }

    // The start-up clean-up ends the sing-box an earlier run left behind, and no other
    // program's sing-box.exe, such as another VPN client's core.
    void onlyOurOwnSingBoxIsStopped() {
        QVERIFY(f->install());
        QTemporaryDir otherClient;
        const QString theirs = otherClient.path() + "/sing-box.exe";
        QVERIFY(WinHost::installAs(theirs));
        QFile theirConfig(otherClient.path() + "/config.json");
        QVERIFY(theirConfig.open(QIODevice::WriteOnly));
        theirConfig.write(
            R"({"inbounds":[{"interface_name":"other0","address":["172.20.0.1/30"]}]})");
        theirConfig.close();
        QProcess theirCore;
        // Started by the test itself and not through the runner, with a config that names another
        // adapter and address.
        theirCore.start(theirs, {"run", "-c", theirConfig.fileName()});
        QVERIFY(theirCore.waitForStarted());

        QCOMPARE(failureOf(f->engine.connect(kDocument)), QString("(no failure)"));
        // The engine lets go of the process here without ending it, which makes it the leftover
        // for the next engine to find.
        f->engine.releaseOnExit();
        // The look-alike logs itself once it runs, which may be a moment after the start.
        qint64 ours = 0;
        QVERIFY(spinUntil([&] {
            // Both programs are called sing-box.exe and both were started with run, so the working
            // folder tells which process id is ours.
            for (const WinHostInvocation& invocation : f->host.invocations()) {
                if (invocation.program == "sing-box.exe" && invocation.args.value(0) == "run" &&
                    QDir(invocation.workingFolder).canonicalPath() ==
                        QDir(f->workDir()).canonicalPath()) {
                    ours = invocation.pid;
                }
            }
            return ours > 0;
        }));
        // Emptied so that the comparison below sees only the commands of the clean-up.
        f->host.clearLog();

        // A fresh engine stands for the next start of the client: it has not started the process
        // itself and has to find it.
        SingBoxWindows nextRun(f->runner, *f->system, f->sleeper);
        QCOMPARE(failureOf(nextRun.stopLeftover()), QString("(no failure)"));
        // Exactly one command, aimed at the process id. Ending by image name would take the other
        // client's process along.
        QCOMPARE(f->host.commandLines(), QStringList{"taskkill /F /PID " + QString::number(ours)});
        QVERIFY(spinUntil([&] { return !f->host.adapter("qvarn0"); }));
        QCOMPARE(theirCore.state(), QProcess::Running);
        QVERIFY(f->host.adapter("other0").has_value());
        theirCore.kill();
        theirCore.waitForFinished();
    }

    void failedCheckCarriesItsOutput_data() {
        QTest::addColumn<QString>("standardOutput");
        QTest::addColumn<QString>("standardError");
        QTest::addColumn<QString>("output");
        // The channels are joined with a line break first and trimmed as a whole afterwards. The
        // one that ends "found 1 problem" stays and the joining one follows it, hence the empty
        // line; the leading spaces and the final break go.
        QTest::newRow("both channels")
            << "  found 1 problem\n"
            << "FATAL[0000] outbound[0]: missing uuid\n"
            << "found 1 problem\n\nFATAL[0000] outbound[0]: missing uuid";
        // With nothing to quote, the message still ends with the line break after its heading.
        QTest::newRow("silent") << ""
                                << ""
                                << "";
    }
    void failedCheckCarriesItsOutput() {
        QFETCH(QString, standardOutput);
        QFETCH(QString, standardError);
        QFETCH(QString, output);
        QVERIFY(f->install());
        // The rule answers for the look-alike only when the arguments match exactly, so this also
        // fixes how the check is called.
        f->host.addRule({.tool = "sing-box-windows-amd64",
                         .args = {"check", "-c", f->work("config.json")},
                         .exitCode = 1,
                         .standardOutput = standardOutput,
                         .standardError = standardError});

        QCOMPARE(failureOf(f->engine.connect(kDocument)), "sing-box config invalid:\n" + output);
        // A refused config stops everything that would follow: no staged program, no log file, no
        // wait and no process.
        QCOMPARE(f->host.invocations().size(), 1);
        QVERIFY(!QFile::exists(f->work("sing-box.exe")));
        QVERIFY(!QFile::exists(f->work("sing-box.log")));
        QVERIFY(f->sleeper.durations().isEmpty());
        QVERIFY(!f->engine.hasProcess());
    }

    void documentTheProgramRejectsFailsTheCheck() {
        QVERIFY(f->install());
        // Valid JSON but not an object, and no rule is set: the look-alike reads the config file
        // and refuses it on its own.
        const QString failure = failureOf(f->engine.connect("[\"not an object\"]"));
        QVERIFY2(failure.startsWith("sing-box config invalid:\nFATAL[0000] decode config at " +
                                    f->work("config.json")),
                 qPrintable(failure));
    }

    void processEndingWithinTheWaitFailsWithTheLastSixtyLines() {
        QVERIFY(f->install());
        WinHostEngine singBox;
        // The last line runs away; it alone is shortened.
        const QString runaway(1000, 'x');
        singBox.standardOutput = numberedLines(1, 99) + "\n" + runaway + "\n";
        singBox.exitAfterMs = 0;
        singBox.exitCode = 1;
        f->host.setEngine("sing-box", singBox);
        // Holding the wait makes sure the process ends within it, however fast or slow the machine
        // is.
        f->sleeper.setHold(true);

        Running connect(f->engine.connect(kDocument));
        QVERIFY(spinUntil(
            [&] { return f->sleeper.waiting() == 1 && f->started() && f->started()->exitCode; }));
        // The exit alone does not end connect: the outcome is decided after the wait, which leaves
        // time for the last output to be read.
        QVERIFY(!connect.done);
        f->sleeper.release();
        QVERIFY(spinUntil([&] { return connect.done; }));

        // The runaway line appears as its first 300 characters and an ellipsis, so a single line
        // cannot flood the message.
        QCOMPARE(connect.failureMessage(),
                 "sing-box exited before tunnel was up.\nЛог: " + f->work("sing-box.log") +
                     "\n\nКонец вывода:\n" + numberedLines(41, 99) + "\n" + runaway.left(300) +
                     QChar(0x2026) +
                     "\n\nЧаще всего причина — нет прав администратора (нужны для wintun).\n"
                     "Запусти Qvarn от имени администратора.");
        QVERIFY(f->log.lines().contains("[singbox-win] already exited with 1"));
        QVERIFY(!f->engine.hasProcess());
        QCOMPARE(f->engine.tail().size(), 60);
        const QStringList fileLines = f->logFileLines();
        // The file is not cut like the message: it has all 100 lines, the runaway one at full
        // length.
        QCOMPARE(fileLines.size(), 100);
        QCOMPARE(fileLines.first(), "[out] " + numberedLine(1));
        QCOMPARE(fileLines.last(), "[out] " + runaway);
    }

    void laterExitIsOnlyLoggedAndTheNextRunStartsAFreshLog() {
        QVERIFY(f->install());
        WinHostEngine singBox;
        singBox.standardOutput = "INFO first run\n";
        f->host.setEngine("sing-box", singBox);
        QCOMPARE(failureOf(f->engine.connect(kDocument)), QString("(no failure)"));
        QVERIFY(spinUntil([&] { return f->engine.tail().size() == 1; }));

        // Ends the process from outside with code 3; the returned 1 is the number of processes
        // ended.
        QCOMPARE(f->host.endProcesses("sing-box.exe", 3), 1);
        QVERIFY(spinUntil(
            [&] { return f->log.lines().contains("[singbox-win] process exited with 3"); }));
        QVERIFY(!f->engine.hasProcess());
        // The engine took note of the exit and did not try to kill a process that was already
        // gone.
        QCOMPARE(f->started()->kills, 0);
        QCOMPARE(f->logFileLines(), QStringList{"[out] INFO first run"});

        singBox.standardOutput = "INFO second run\n";
        f->host.setEngine("sing-box", singBox);
        QCOMPARE(failureOf(f->engine.connect(kDocument)), QString("(no failure)"));
        // The tail holds the second run only, so a new start empties it along with the log file.
        QVERIFY(spinUntil([&] { return f->engine.tail() == QStringList{"INFO second run"}; }));
        QCOMPARE(f->logFileLines(), QStringList{"[out] INFO second run"});
        QCOMPARE(f->runner.starts().size(), 2);
    }

    void disconnectTerminatesTwiceWithAPause() {
        QVERIFY(f->install());
        // With no process there is nothing to end, so disconnect returns without the pause.
        QCOMPARE(failureOf(f->engine.disconnect()), QString("(no failure)"));
        QVERIFY(f->sleeper.durations().isEmpty());

        QCOMPARE(failureOf(f->engine.connect(kDocument)), QString("(no failure)"));
        // Drops the 2500 of the start, which leaves the 600 of the stop as the only recorded wait.
        f->sleeper.clear();
        f->sleeper.setHold(true);
        Running disconnect(f->engine.disconnect());
        QVERIFY(spinUntil([&] { return f->sleeper.waiting() == 1; }));
        QCOMPARE(f->sleeper.durations(), QList<qint64>{600});
        // The first kill comes before the pause, and the engine has already given up the process,
        // so hasProcess() is false while disconnect is still under way.
        QCOMPARE(f->started()->kills, 1);
        QVERIFY(!f->engine.hasProcess());

        f->sleeper.release();
        QVERIFY(spinUntil([&] { return disconnect.done; }));
        QCOMPARE(disconnect.failureMessage(), QString("(no failure)"));
        QCOMPARE(f->started()->kills, 2);
        QVERIFY(spinUntil([&] { return f->host.runningProcesses("sing-box.exe").isEmpty(); }));
        QVERIFY(spinUntil([&] { return f->log.contains("[singbox-win] process exited with"); }));
    }

    void disconnectDuringTheWaitFailsTheStart() {
        QVERIFY(f->install());
        // Keeps connect inside its survival wait, so disconnect is certain to come in the middle
        // of it.
        f->sleeper.setHold(true);
        Running connect(f->engine.connect(kDocument));
        QVERIFY(spinUntil([&] { return f->sleeper.waiting() == 1; }));

        Running disconnect(f->engine.disconnect());
        // Two waits are pending, that of connect and the 600 ms of disconnect. The exit has to be
        // known before both are released, or connect could still find the process alive.
        QVERIFY(spinUntil([&] { return f->sleeper.waiting() == 2 && f->started()->exitCode; }));
        f->sleeper.release();
        QVERIFY(spinUntil([&] { return connect.done && disconnect.done; }));

        // Only the first line is compared: the start fails just as it does when the process ends
        // by itself.
        QVERIFY2(connect.failureMessage().startsWith("sing-box exited before tunnel was up.\n"),
                 qPrintable(connect.failureMessage()));
        QCOMPARE(disconnect.failureMessage(), QString("(no failure)"));
        QVERIFY(!f->engine.hasProcess());
        // The exit code was already there before the pause ended, so the second kill is sent even
        // to a process that has gone.
        QCOMPARE(f->started()->kills, 2);
    }

    void missingWintunDoesNotStopTheConnection() {
        QVERIFY(f->install(false));

        QCOMPARE(failureOf(f->engine.connect(kDocument)), QString("(no failure)"));

        QVERIFY(f->engine.hasProcess());
        QVERIFY(f->log.lines().contains(
            "[singbox-win] WARN: wintun.dll not next to exe; TUN may fail"));
        QVERIFY(f->log.lines().contains("[singbox-win] sing-box=" + f->program() +
                                        ", wintun=null, work=" + f->workDir()));
    }

    // Whatever someone else put into the work folder: sing-box runs elevated, so only a staged
    // copy equal to the shipped file is ever started, and a library nothing shipped is removed.
    void aPlantedFileIsNeverStarted_data() {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("wintunShipped");
        // Names the file whose staged copy must be refused; the expected message is built from it.
        QTest::addColumn<QString>("refusedFile");  // empty: the connection goes on
        QTest::newRow("program, replaced") << "sing-box.exe" << false << true << "";
        QTest::newRow("program, held") << "sing-box.exe" << true << true << "sing-box.exe";
        QTest::newRow("program, a folder in its place")
            << "sing-box.exe/in-use" << false << true << "sing-box.exe";
        QTest::newRow("library, held") << "wintun.dll" << true << true << "wintun.dll";
        QTest::newRow("library, a folder in its place")
            << "wintun.dll/in-use" << false << true << "wintun.dll";
        QTest::newRow("library, none shipped") << "wintun.dll" << false << false << "";
    }
    void aPlantedFileIsNeverStarted() {
        QFETCH(QString, planted);
        QFETCH(bool, locked);
        QFETCH(bool, wintunShipped);
        QFETCH(QString, refusedFile);
        QVERIFY(f->install(wintunShipped));
        // For "sing-box.exe/in-use" this makes a folder with the program's own name, and the
        // folder added inside keeps it from being empty, so it cannot simply be removed or
        // overwritten.
        QVERIFY(QDir().mkpath(QFileInfo(f->work(planted)).absolutePath()));
        if (planted.endsWith("in-use")) {
            QVERIFY(QDir().mkpath(f->work(planted)));
        } else {
            // If it were run, the script would leave planted-ran in its working folder, which the
            // end of the test looks for.
            QVERIFY(writeFile(f->work(planted), "#!/bin/sh\ntouch planted-ran\n"));
            QFile::setPermissions(f->work(planted), QFileDevice::ReadOwner |
                                                        QFileDevice::WriteOwner |
                                                        QFileDevice::ExeOwner);
        }
        // In the held case staging copies nothing, so without a matching program already in place
        // the refusal would name sing-box.exe and the library would not be reached.
        if (planted.startsWith("wintun.dll")) {
            // The program as an earlier run staged it.
            QVERIFY(QFile::copy(f->program(), f->work("sing-box.exe")));
        }
        // Both engines share the same host, runner and sleeper, so the checks below hold for
        // whichever one is chosen.
        LockedStaging lockedEngine(f->runner, *f->system, f->sleeper);
        SingBoxWindows& engine = locked ? lockedEngine : f->engine;

        const QString failure = failureOf(engine.connect(kDocument));

        if (refusedFile.isEmpty()) {
            QCOMPARE(failure, QString("(no failure)"));
            // The planted program has been replaced by the bytes of the shipped one before the
            // start.
            QCOMPARE(f->read(f->work("sing-box.exe")), f->read(f->program()));
            if (wintunShipped) {
                QCOMPARE(f->read(f->work("wintun.dll")), QByteArray("WINTUN"));
            } else {
                QVERIFY(!QFileInfo::exists(f->work("wintun.dll")));
            }
            QCOMPARE(f->runner.starts().size(), 1);
        } else {
            const QString shipped =
                refusedFile == "wintun.dll" ? f->host.exeFolder() + "/wintun.dll" : f->program();
            QCOMPARE(failure, "Копия " + f->work(refusedFile) + " не совпадает с установленной " +
                                  shipped +
                                  " (другая сумма SHA-256): похоже, файл подменили, поэтому "
                                  "sing-box не запущен.\nПереустанови Qvarn.");
            // The refusal comes after the check and before the start: the config was tested, but
            // no process was launched from the work folder.
            QVERIFY(f->runner.starts().isEmpty());
            QCOMPARE(f->host.invocations().size(), 1);  // the check, with the shipped program
            QVERIFY(!engine.hasProcess());
        }
        QVERIFY(!QFileInfo::exists(f->workDir() + "/planted-ran"));
#ifdef Q_OS_UNIX
        // The test made this folder beforehand with ordinary rights, so the engine has to take
        // access away from an existing folder, not just create its own with care.
        QCOMPARE(QFile::permissions(f->workDir()) & 0x0077, QFileDevice::Permissions());
#endif
    }

    void adapterBuildsTheDocumentFromTheOutbound() {
        QVERIFY(f->install());
        qvarn::detail::SingBoxWindowsAdapter adapter(f->runner, *f->system, f->sleeper);
        QCOMPARE(failureOf(adapter.connectVless(kOutbound)), QString("(no failure)"));
        // The adapter adds nothing of its own: the file holds exactly what forVlessTun makes of
        // the outbound.
        QCOMPARE(f->read(f->work("config.json")), SingBoxConfig::forVlessTun(kOutbound).toUtf8());
        QVERIFY(adapter.engine().hasProcess());
        // The uuid has to be in the config file but must not reach the log along the way.
        for (const QString& line : f->log.lines()) {
            QVERIFY2(!line.contains("SECRET-UUID"), qPrintable(line));
        }

        QCOMPARE(failureOf(adapter.disconnect()), QString("(no failure)"));
        QVERIFY(!adapter.engine().hasProcess());
        // Disconnecting through the adapter ends in the engine's stop, with its two kills.
        QCOMPARE(f->started()->kills, 2);
    }

    // The first three rows are valid JSON of the wrong type, the last two cannot be parsed; both
    // groups must fail with the decoder's own exception.
    void adapterRejectsAnOutboundThatIsNoObject_data() {
        QTest::addColumn<QString>("outbound");
        QTest::newRow("array") << "[{\"type\":\"vless\"}]";
        QTest::newRow("string") << "\"vless\"";
        QTest::newRow("null") << "null";
        QTest::newRow("broken") << "{\"type\":";
        QTest::newRow("empty") << "";
    }
    void adapterRejectsAnOutboundThatIsNoObject() {
        QFETCH(QString, outbound);
        QVERIFY(f->install());
        qvarn::detail::SingBoxWindowsAdapter adapter(f->runner, *f->system, f->sleeper);

        // The exception itself is kept, because here its type matters and not its text.
        const std::exception_ptr failure = runToEnd(adapter.connectVless(outbound));
        QVERIFY(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const nlohmann::json::exception&) {
        } catch (const std::exception& other) {
            QFAIL(other.what());
        }
        // The document is built before the host or the disk is touched, so a bad outbound leaves
        // neither a command nor a config behind.
        QVERIFY(f->host.invocations().isEmpty());
        QVERIFY(!QFile::exists(f->work("config.json")));
    }
};

QTEST_GUILESS_MAIN(TstSingBoxWindows)
#include "tst_singbox_windows.moc"
