// The simulated Windows host's own contract, which the engine tests rely on: rules and their
// call windows, the default answers, and the long-lived engines with their shared state.

#include <qcoro/qcorotask.h>
#include <QtTest>

#include "platform/process_runner.h"
#include "support/platform_doubles.h"
#include "support/winhost/winhost.h"

using namespace qvarn;
using namespace qvarn::test;

namespace {

// Blocks on a nested event loop until the tool ends. The five-second limit turns a stuck tool into
// a timedOut result instead of a stalled test. Callers need a live host, since the answers they
// check are the host's.
ProcessResult runTool(const QString& program, const QStringList& args) {
    QtProcessRunner runner;
    RunOptions options;
    options.timeout = std::chrono::milliseconds(5000);
    return QCoro::waitFor(runner.run(program, args, options));
}

}  // namespace

// Qt Test calls init() and cleanup() around each test function and each data row, so rules, call
// counts, the invocation log, adapters and routes never carry over from one test to the next. Most
// tests follow one pattern: script the host, run real child processes against it, then compare
// their results with the state the host reports.
class TstWinHost : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<WinHost> host;

private Q_SLOTS:
    // A failed check here makes Qt Test skip the test function, so the tests can use the host
    // without checking it again.
    void init() {
        host = std::make_unique<WinHost>();
        QVERIFY(host->isValid());
    }
    // Runs after the test function has returned, so its local runners and engine children are
    // destroyed before the host they ran against.
    void cleanup() { host.reset(); }

    void rulesAnswerWithinTheirCallWindow() {
        // The window from 2 to 2 covers just the second of three equal calls: the exit codes below
        // are 0, 5, 0. Outside the window the tool falls back to its default answer, which is
        // success.
        host->addRule({.tool = "route",
                       .args = {"add", "1.2.3.4"},
                       .fromCall = 2,
                       .toCall = 2,
                       .exitCode = 5,
                       .standardOutput = "second\r\n",
                       .standardError = "refused"});
        // No window is given, so this rule already answers the first call whose arguments contain
        // "delete".
        host->addRule({.tool = "route", .argsContain = "delete", .exitCode = 7});

        QCOMPARE(runTool("route", {"add", "1.2.3.4"}).exitCode, 0);
        const ProcessResult second = runTool("route", {"add", "1.2.3.4"});
        QCOMPARE(second.exitCode, 5);
        QCOMPARE(second.standardOutput, QString("second\r\n"));
        QCOMPARE(second.standardError, QString("refused"));
        QCOMPARE(runTool("route", {"add", "1.2.3.4"}).exitCode, 0);
        // The ".exe" suffix does not hide the tool from its rule. The log keeps both spellings:
        // the program as it was called and the bare tool name the rules use.
        QCOMPARE(runTool("route.exe", {"delete", "1.2.3.4"}).exitCode, 7);

        const QList<WinHostInvocation> log = host->invocations();
        QCOMPARE(log.size(), 4);
        QCOMPARE(log.last().program, QString("route.exe"));
        QCOMPARE(log.last().tool, QString("route"));
        QCOMPARE(log.last().args, (QStringList{"delete", "1.2.3.4"}));
        QVERIFY(!log.last().workingFolder.isEmpty());
    }

    void hangingToolIsEndedByTheCaller() {
        host->addRule({.tool = "netsh", .hang = true});
        QtProcessRunner runner;
        RunOptions options;
        // The scripted tool does not end by itself, so this limit is what finishes the run. It is
        // kept short because the test waits it out in full.
        options.timeout = std::chrono::milliseconds(200);
        const ProcessResult result = QCoro::waitFor(runner.run("netsh", {"x"}, options));
        QVERIFY(result.timedOut);
    }

    void cmdRunsTheInnerCommand() {
        host->addRule({.tool = "net", .args = {"session"}, .exitCode = 2});
        QCOMPARE(runTool("cmd", {"/c", "net session"}).exitCode, 2);
        // One call leaves two log entries, the outer cmd first and then the command it ran. The
        // inner entry names cmd in via, and its exit code 2 comes back as that of cmd itself.
        QCOMPARE(host->commandLines(), (QStringList{"cmd /c net session", "net session"}));
        QCOMPARE(host->invocations().last().via, QString("cmd"));
    }

    // Follows one engine from start to kill. The adapter is the shared state: the engine process
    // creates it, ping and powershell answer from it, and it is gone once taskkill has ended the
    // engine.
    void engineLifecycleThroughTaskkill() {
        QVERIFY(host->installEngine("stelm.exe"));
        const QString config = host->supportFolder() + "/stelm0.conf";
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Interface]\nAddress = 10.1.2.3/32\n[Peer]\nEndpoint = 127.0.0.1:9\n");
        // Closing flushes the buffered text to disk; the engine is a separate process and could
        // otherwise read an empty file.
        file.close();

        QtProcessRunner runner;
        std::unique_ptr<ChildProcess> engine =
            QCoro::waitFor(runner.start(host->exeFolder() + "/stelm.exe", {"-config", config}));
        // start() returns before the engine has brought its adapter up, so the test polls. The
        // comparisons below dereference the optional and need it to be filled.
        QVERIFY(spinUntil([&] { return host->adapter("stelm0").has_value(); }));
        QCOMPARE(host->adapter("stelm0")->address, QString("10.1.2.3"));
        QCOMPARE(host->adapter("stelm0")->ifIndex, 42);
        // Process names match regardless of case, as on Windows.
        QCOMPARE(host->runningProcesses("STELM.EXE").size(), 1);

        const ProcessResult ping = runTool("ping", {"-n", "1", "-w", "1200", "10.1.2.1"});
        QCOMPARE(ping.exitCode, 0);
        QVERIFY(ping.standardOutput.contains("TTL="));
        QCOMPARE(runTool("ping", {"-n", "1", "-w", "1200", "10.1.2.3"}).exitCode, 1);
        // The query is recognised although the rest of the script is filler; the answer is the
        // index of the adapter holding that address, followed by a Windows line end.
        QCOMPARE(runTool("powershell", {"-NoProfile", "-Command",
                                        "(Get-NetIPAddress -IPAddress '10.1.2.3' -x).y"})
                     .standardOutput,
                 QString("42\r\n"));

        QCOMPARE(runTool("taskkill", {"/F", "/IM", "stelm.exe"}).exitCode, 0);
        // taskkill may return before this process has noticed that its child ended, so the state
        // is polled rather than read once.
        QVERIFY(spinUntil([&] { return !engine->isRunning(); }));
        QVERIFY(!host->adapter("stelm0"));
        QCOMPARE(runTool("ping", {"-n", "1", "-w", "1200", "10.1.2.1"}).exitCode, 1);
        // With no engine left to kill, the same command reports 128 and an error text instead of
        // success.
        const ProcessResult again = runTool("taskkill", {"/F", "/IM", "stelm.exe"});
        QCOMPARE(again.exitCode, 128);
        QVERIFY(again.standardError.contains("not found"));
    }

    // Unlike the other engines, this one is a command that returns at once and leaves a service
    // entry behind, so there is no child process to keep or wait for.
    void amneziawgRecordsItsTunnelService() {
        QVERIFY(host->installEngine("amneziawg.exe"));
        const QString config = host->supportFolder() + "/awg0.conf";
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is opened without the Text flag, so the line ends reach the disk as written and
        // the recorded text can be compared character for character.
        file.write("[Interface]\r\nPrivateKey = x\r\n");
        file.close();
        const QString program = host->exeFolder() + "/amneziawg.exe";

        QCOMPARE(runTool(program, {"/installtunnelservice", config}).exitCode, 0);
        // The service takes its name from the configuration file: awg0.conf becomes awg0.
        // Installing takes the path, uninstalling takes that name.
        QVERIFY(host->service("awg0"));
        QCOMPARE(host->service("awg0")->value("text").toString(),
                 QString("[Interface]\r\nPrivateKey = x\r\n"));
        QCOMPARE(runTool(program, {"/uninstalltunnelservice", "awg0"}).exitCode, 0);
        QVERIFY(!host->service("awg0"));
    }

    void singBoxChecksAndRuns() {
        QVERIFY(host->installEngine("sing-box-windows-amd64.exe"));
        const QString program = host->exeFolder() + "/sing-box-windows-amd64.exe";
        const QString config = host->supportFolder() + "/config.json";
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not json");
        file.close();
        const ProcessResult invalid = runTool(program, {"check", "-c", config});
        QCOMPARE(invalid.exitCode, 1);
        QVERIFY(invalid.standardError.startsWith("FATAL[0000] decode config"));

        // Rewrites the same path with valid JSON, so the differing result of the second check
        // comes from the content alone.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(R"({"inbounds":[{"interface_name":"qvarn0","address":["172.19.0.1/30"]}]})");
        file.close();
        QCOMPARE(runTool(program, {"check", "-c", config}).exitCode, 0);

        // Scripts an engine that prints one line and ends by itself after 100 ms with code 3. It
        // is set before the start below and addressed as "sing-box", not by the full executable
        // name.
        WinHostEngine behaviour;
        behaviour.standardOutput = "INFO started\n";
        behaviour.exitAfterMs = 100;
        behaviour.exitCode = 3;
        host->setEngine("sing-box", behaviour);
        QtProcessRunner runner;
        std::unique_ptr<ChildProcess> engine =
            QCoro::waitFor(runner.start(program, {"run", "-c", config}));
        QString output;
        // Connected before the event loop runs again, so output delivered while waitForExit()
        // waits is collected.
        QObject::connect(engine.get(), &ChildProcess::standardOutputText,
                         [&](const QString& text) { output += text; });
        QCOMPARE(QCoro::waitFor(engine->waitForExit()), 3);
        QCOMPARE(output, QString("INFO started\n"));
        // An engine that ends by itself must clean up as a killed one does: neither its adapter
        // nor its process entry may remain.
        QVERIFY(!host->adapter("qvarn0"));
        QVERIFY(host->runningProcesses("sing-box-windows-amd64.exe").isEmpty());
    }

    void askedEngineEndsWithTheGivenCode() {
        QVERIFY(host->installEngine("sing-box-windows-amd64.exe"));
        const QString config = host->supportFolder() + "/config.json";
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{}");
        file.close();
        QtProcessRunner runner;
        std::unique_ptr<ChildProcess> engine = QCoro::waitFor(
            runner.start(host->exeFolder() + "/sing-box-windows-amd64.exe", {"run", "-c", config}));
        // endProcesses() returns how many processes it ended, so the engine must be listed as
        // running before the counts below mean anything.
        QVERIFY(spinUntil(
            [&] { return host->runningProcesses("sing-box-windows-amd64.exe").size() == 1; }));

        // A name that matches nothing ends nothing and returns 0; the sing-box engine survives
        // this call and is ended by the next one, whose code 7 becomes its exit code.
        QCOMPARE(host->endProcesses("stelm.exe", 1), 0);
        QCOMPARE(host->endProcesses("sing-box-windows-amd64.exe", 7), 1);
        QCOMPARE(QCoro::waitFor(engine->waitForExit()), 7);
        QVERIFY(!host->adapter("qvarn0"));
    }

    // ---- the machine's network ----

    void routeChoiceFollowsPrefixThenMetric() {
        host->setUplink();
        QCOMPARE(host->route("10.1.2.3")->nextHop, QString("192.168.1.1"));
        QCOMPARE(runTool("route", {"add", "10.0.0.0", "mask", "255.0.0.0", "192.168.1.2", "metric",
                                   "1", "if", "7"})
                     .exitCode,
                 0);
        QCOMPARE(runTool("route", {"add", "10.1.0.0", "mask", "255.255.0.0", "192.168.1.3",
                                   "metric", "50", "if", "7"})
                     .exitCode,
                 0);
        // The longer prefix wins over the lower metric; at equal length the lower metric.
        QCOMPARE(host->route("10.1.2.3")->nextHop, QString("192.168.1.3"));
        QCOMPARE(host->route("10.9.9.9")->nextHop, QString("192.168.1.2"));
        QCOMPARE(runTool("route", {"add", "10.1.0.0", "mask", "255.255.0.0", "192.168.1.4",
                                   "metric", "5", "if", "7"})
                     .exitCode,
                 0);
        // Two /16 routes now match, with metrics 50 and 5, so the newer one wins by its metric and
        // not by its age.
        QCOMPARE(host->route("10.1.2.3")->nextHop, QString("192.168.1.4"));
        // The uplink's own subnet is on-link.
        QCOMPARE(host->route("192.168.1.77")->nextHop, QString("0.0.0.0"));

        // A bare address deletes its routes of every gateway; nothing left to delete fails.
        QCOMPARE(runTool("route", {"delete", "10.1.0.0"}).exitCode, 0);
        // Both /16 routes went with the one delete, through .3 and .4 alike, so the /8 route
        // through .2 takes over again.
        QCOMPARE(host->route("10.1.2.3")->nextHop, QString("192.168.1.2"));
        const ProcessResult again = runTool("route", {"delete", "10.1.0.0"});
        QCOMPARE(again.exitCode, 1);
        QVERIFY(again.standardError.contains("Element not found"));
        // A route through an interface that does not exist is refused.
        QCOMPARE(
            runTool("route", {"add", "10.5.0.0", "mask", "255.255.0.0", "192.168.1.1", "if", "99"})
                .exitCode,
            1);
        // This uplink was set up without IPv6, so an IPv6 destination has no route at all.
        QVERIFY(!host->route("2001:db8::1"));
    }

    void physicalRouteAnswerComesFromTheNetwork() {
        const QStringList script = {"-NoProfile", "-Command", "Get-NetRoute -DestinationPrefix"};
        // Without an uplink there is no physical route, and the answer is empty text rather than
        // an error.
        QCOMPARE(runTool("powershell", script).standardOutput, QString());
        host->setUplink();
        // The answer is the next hop and the interface index, separated by a bar.
        QCOMPARE(runTool("powershell", script).standardOutput, QString("192.168.1.1|7\r\n"));
        // A scripted answer stands in for the network's.
        host->setPhysicalRoute("");
        // An empty scripted answer still counts as scripted: the uplink is in place, yet its route
        // is no longer reported.
        QCOMPARE(runTool("powershell", script).standardOutput, QString());
    }

    // What netsh sets on a tunnel adapter goes with the adapter, as on Windows; a later adapter
    // with the same index starts clean.
    void adapterSettingsGoWithTheAdapter() {
        host->setUplink({.ipv6 = true});
        // Taken before any engine starts, so equality after the kill shows that the routes, DNS
        // server and metric set below left nothing behind.
        const QString before = host->networkSnapshot();
        QVERIFY(host->installEngine("stelm.exe"));
        const QString config = host->supportFolder() + "/stelm0.conf";
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Interface]\nAddress = 10.66.0.7/32\n[Peer]\nEndpoint = 127.0.0.1:9\n");
        file.close();
        QtProcessRunner runner;
        // Used twice, so that the second engine starts from the same configuration as the first
        // and any difference must come from leftover settings.
        const auto startStelm = [&] {
            std::unique_ptr<ChildProcess> engine =
                QCoro::waitFor(runner.start(host->exeFolder() + "/stelm.exe", {"-config", config}));
            spinUntil([&] { return host->adapter("stelm0").has_value(); });
            return engine;
        };
        std::unique_ptr<ChildProcess> engine = startStelm();

        // The number 42 is the index the stelm0 adapter gets, so these steps work only after
        // startStelm() has waited for it.
        for (const QStringList& step : QList<QStringList>{
                 {"interface", "ipv4", "add", "route", "0.0.0.0/1", "42", "metric=1"},
                 {"interface", "ipv6", "add", "route", "::/1", "42", "metric=1"},
                 {"interface", "ipv4", "set", "dnsservers", "42", "static", "10.66.0.1", "primary"},
                 {"interface", "ipv4", "set", "interface", "42", "metric=1"}}) {
            const ProcessResult result = runTool("netsh", step);
            QVERIFY2(result.exitCode == 0, qPrintable(step.join(' ')));
        }
        QCOMPARE(host->route("8.8.8.8")->alias, QString("stelm0"));
        QVERIFY(host->route("8.8.8.8")->tunnel);
        QCOMPARE(host->route("2606:4700::1")->alias, QString("stelm0"));
        // The upper half was not routed: it still leaves through the uplink.
        QCOMPARE(host->route("200.1.1.1")->alias, QString("Ethernet"));
        QStringList dns;
        for (const WinHostDnsServer& server : host->dnsInEffect()) {
            dns.append(server.server + (server.tunnel ? " tunnel" : " " + server.alias));
        }
        // The tunnel's server joins the uplink's IPv4 and IPv6 servers instead of replacing them,
        // and the list is compared in order.
        QCOMPARE(dns, (QStringList{"192.168.1.1 Ethernet", "2001:db8:1::1 Ethernet",
                                   "10.66.0.1 tunnel"}));
        // Changing an interface index that does not exist must fail, just as adding a route
        // through one does.
        QCOMPARE(
            runTool("netsh", {"interface", "ipv4", "set", "interface", "99", "metric=1"}).exitCode,
            1);

        QCOMPARE(runTool("taskkill", {"/F", "/IM", "stelm.exe"}).exitCode, 0);
        QVERIFY(spinUntil([&] { return !engine->isRunning(); }));
        QCOMPARE(host->networkSnapshot(), before);
        // The assignment destroys the first child, which has already ended. The new adapter has
        // the same name, so settings kept by name or index would show up in the two checks below.
        engine = startStelm();
        QCOMPARE(host->route("8.8.8.8")->alias, QString("Ethernet"));
        QCOMPARE(host->dnsInEffect().size(), 2);
    }

    // The AmneziaWG service routes for itself: AllowedIPs, a low metric and its DNS, each step
    // scriptable. Its adapter lives as long as that installation of the service.
    void tunnelServiceSetsItsOwnRoutes_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("fault");  // WinHostStep
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("publicVia");
        QTest::addColumn<int>("tunnelDns");

        QTest::newRow("all done") << "" << 0 << 0 << "awg0" << 1;
        // A skipped step does not stop the later ones or change the exit code: DNS is still set
        // although no traffic enters the tunnel.
        QTest::newRow("routes skipped") << "routes" << 3 << 0 << "Ethernet" << 1;
        QTest::newRow("metric skipped: the uplink's default route wins")
            << "metric" << 3 << 0 << "Ethernet" << 1;
        QTest::newRow("dns skipped") << "dns" << 3 << 0 << "awg0" << 0;
        // A failing step changes the exit code but undoes nothing: the routes set by the service
        // stay in effect.
        QTest::newRow("dns fails: installed, broken") << "dns" << 1 << 1 << "awg0" << 0;
    }

    void tunnelServiceSetsItsOwnRoutes() {
        QFETCH(QString, step);
        QFETCH(int, fault);
        QFETCH(int, exitCode);
        QFETCH(QString, publicVia);
        QFETCH(int, tunnelDns);
        host->setUplink();
        const QString before = host->networkSnapshot();
        if (!step.isEmpty()) {
            // Must come before the installation, which is when the steps are carried out.
            host->setEngine("amneziawg", {.steps = {{step, static_cast<WinHostStep>(fault)}}});
        }
        QVERIFY(host->installEngine("amneziawg.exe"));
        const QString config = host->supportFolder() + "/awg0.conf";
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(
            "[Interface]\nAddress = 10.8.0.5/32\nDNS = 10.8.0.1\n[Peer]\n"
            "AllowedIPs = 0.0.0.0/0, ::/0\n");
        file.close();
        const QString program = host->exeFolder() + "/amneziawg.exe";

        // With the failing DNS step this is 1, yet the service exists afterwards, so the uninstall
        // below succeeds for every row.
        QCOMPARE(runTool(program, {"/installtunnelservice", config}).exitCode, exitCode);
        QCOMPARE(host->route("8.8.8.8")->alias, publicVia);
        int dns = 0;
        for (const WinHostDnsServer& server : host->dnsInEffect()) {
            dns += server.tunnel ? 1 : 0;
        }
        QCOMPARE(dns, tunnelDns);

        QCOMPARE(runTool(program, {"/uninstalltunnelservice", "awg0"}).exitCode, 0);
        // Removing the service takes its adapter, routes and DNS along, whichever steps had been
        // done; a second removal finds nothing and fails.
        QCOMPARE(host->networkSnapshot(), before);
        QCOMPARE(runTool(program, {"/uninstalltunnelservice", "awg0"}).exitCode, 1);
    }
};

// Creates a QCoreApplication, which gives the child processes and waits their event loop without
// needing a display.
QTEST_GUILESS_MAIN(TstWinHost)
#include "tst_winhost.moc"
