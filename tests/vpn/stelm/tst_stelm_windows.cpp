// The Stelm engine against the simulated Windows host: the commands it runs, the file it
// writes, its failures, and its clean-up.

#include <qcoro/qcorotask.h>
#include <QtTest>

#include "base/state_error.h"
#include "platform/debug_log.h"
#include "platform/process_runner.h"
#include "support/platform_doubles.h"
#include "support/winhost/winhost.h"
#include "task_outcome.h"
#include "vpn/stelm/physical_route.h"
#include "vpn/stelm/stelm_windows.h"
#include "vpn/tunnel_check.h"

using namespace qvarn;
using namespace qvarn::test;

namespace {

// A literal address, so the pinned route, the endpoint and the expected commands can all be
// compared with the same text.
const QString kServer = "127.0.0.77";
const QString kKeys = "private_key=PRIV%2Bkey&public_key=PUBKEY&client_ip=10.66.0.7%2F32";
const QString kLink = "stelm://SECRETKEY@" + kServer + ":443?" + kKeys + "&dns=8.8.8.8,1.1.1.1";
// The filter takes the client address without its /32. Tests count this exact string among the
// recorded commands, so it has to match the engine's line character for character.
const QString kAdapterQuery =
    "powershell -NoProfile -NonInteractive -Command (Get-NetIPAddress -IPAddress '10.66.0.7' "
    "-AddressFamily "
    "IPv4 -ErrorAction SilentlyContinue | Select-Object -First 1).InterfaceIndex";

// Built on each call, so reading kPhysicalRouteScript does not depend on the order in which
// globals of different source files are initialised.
QString routeScriptLine() {
    return "powershell -NoProfile -NonInteractive -Command " + kPhysicalRouteScript;
}

// Runs the tools for real but cannot start long-lived programs, like a stelm.exe without the
// right to execute.
class RefusingStartRunner final : public ProcessRunner {
public:
    QCoro::Task<ProcessResult> run(QString program, QStringList arguments,
                                   RunOptions options) override {
        co_return co_await _real.run(program, arguments, options);
    }
    // The co_return after the throw cannot be reached, but it makes this function a coroutine. The
    // exception therefore travels in the task and appears when the caller awaits it, not at the
    // call itself.
    QCoro::Task<std::unique_ptr<ChildProcess>> start(QString program, QStringList,
                                                     StartOptions) override {
        throw ProcessStartError(
            (QFileInfo(program).fileName() + ": Permission denied").toStdString());
        co_return std::unique_ptr<ChildProcess>();
    }
    bool startDetached(const QString&, const QStringList&) override { return false; }
    void exitApplication(int) override {}

private:
    QtProcessRunner _real;
};

// The order of the members matters. The host has to exist before it can supply the system
// information, and the engine comes last because its constructor receives the runner, the system
// information and the sleeper. Destruction runs the other way, so the engine goes while the others
// are still alive.
struct Fixture {
    // The default limits suit tools that answer; tests with a hanging tool pass a short
    // toolTimeout instead.
    explicit Fixture(StelmLimits limits = {})
        : system(host.systemInfo()), engine(runner, *system, sleeper, limits) {}

    QString configPath() const { return host.supportFolder() + "/stelm/stelm0.conf"; }
    // A file that cannot be opened gives empty bytes, the same as an empty file. A test that needs
    // to know the file is absent has to ask QFile::exists.
    QByteArray configBytes() const {
        QFile file(configPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    WinHost host;
    std::shared_ptr<FixedSystemInfo> system;
    QtProcessRunner runner;
    RecordingSleeper sleeper;
    DebugLogCapture log;
    StelmWindows engine;
};

}  // namespace

class TstStelmWindows : public QObject {
    Q_OBJECT

private:
    // Held by pointer so that a test can throw the prepared fixture away and build another one
    // with different limits.
    std::unique_ptr<Fixture> f;

    // A host on which a direct bring-up succeeds.
    void prepareHost(Fixture& fixture) {
        // By default a failing QVERIFY leaves only this helper: the test is marked as failed, but
        // the function that called it carries on.
        QVERIFY(fixture.host.isValid());
        QVERIFY(fixture.host.installEngine("stelm.exe"));
        fixture.host.setUplink();
    }

private Q_SLOTS:
    // Qt Test calls this before every test function and again for every data row, so commands,
    // routes and pins do not carry over from one row to the next.
    void init() {
        f = std::make_unique<Fixture>();
        prepareHost(*f);
    }
    void cleanup() { f.reset(); }

    void directBringUpRunsTheCommandsInOrder() {
        WinHostEngine stelm;
        // The two lines are looked for in the log at the end, to show that both output streams of
        // the program are passed on.
        stelm.standardOutput = "stelm: tunnel starting\n";
        stelm.standardError = "stelm: warning on stderr\n";
        f->host.setEngine("stelm", stelm);

        // The helper turns the outcome of a task into text, so success and every failure message
        // are checked with the same comparison.
        QCOMPARE(failureOf(f->engine.connect(kLink)), QString("(no failure)"));

        // The order is part of the contract. The server's route is deleted and added again before
        // the program starts, so its packets have a way out before the tunnel takes over. The
        // adapter index 42 is needed by each netsh line. The two /1 routes together cover all of
        // IPv4 and are more specific than a /0 default route, so that one can stay in place. The
        // traffic check and the ping come last, when there is something to check.
        QCOMPARE(
            f->host.commandLines(),
            (QStringList{
                routeScriptLine(),
                "route delete " + kServer,
                "route add " + kServer + " mask 255.255.255.255 192.168.1.1 metric 1 if 7",
                "stelm -config " + f->configPath(),
                kAdapterQuery,
                "netsh interface ipv4 set interface 42 metric=1",
                "netsh interface ipv4 add route 0.0.0.0/1 42 metric=1 store=active",
                "netsh interface ipv4 add route 128.0.0.0/1 42 metric=1 store=active",
                "netsh interface ipv6 add route ::/1 42 metric=1 store=active",
                "netsh interface ipv6 add route 8000::/1 42 metric=1 store=active",
                "netsh interface ipv4 set dnsservers 42 static 8.8.8.8 primary",
                "powershell -NoProfile -NonInteractive -Command " +
                    tunnelCheckScript("stelm0", kTunnelProbeDestinations + QStringList{kServer}),
                "ping -n 1 -w 1200 10.66.0.1",
            }));
        // What Windows now does with the traffic: the tunnel takes it, the server's own
        // packets keep to the uplink.
        QVERIFY(f->host.route("8.8.4.4")->tunnel);
        QVERIFY(f->host.route("200.1.1.1")->tunnel);
        QCOMPARE(f->host.route(kServer)->alias, QString("Ethernet"));
        // Arguments travel as separate items, never as one command line.
        QCOMPARE(f->host.invocationsOf("route").at(1).args.size(), 9);
        QCOMPARE(f->host.invocationsOf("stelm").at(0).program, QString("stelm.exe"));
        // The adapter and the ping both answered at the first attempt, so no pause was asked for.
        QVERIFY(f->sleeper.durations().isEmpty());

        // In this mode the endpoint is the server's own address, and only the first of the two dns
        // entries is written.
        QCOMPARE(f->configBytes(), QByteArray("[Interface]\n"
                                              "PrivateKey = PRIV+key\n"
                                              "Address = 10.66.0.7/32\n"
                                              "DNS = 8.8.8.8\n"
                                              "StelmKey = SECRETKEY\n"
                                              "\n"
                                              "[Peer]\n"
                                              "PublicKey = PUBKEY\n"
                                              "Endpoint = 127.0.0.77:443\n"
                                              "AllowedIPs = 0.0.0.0/0\n"
                                              "PersistentKeepalive = 15\n"));
        // The file holds the private key: nobody but its owner may read it.
        QCOMPARE(QFile::permissions(f->configPath()) & 0x0077, QFileDevice::Permissions());
        // This list is what disconnect works from when it deletes host routes, so it has to name
        // the server as soon as the route is in place.
        QCOMPARE(f->engine.pinnedIps(), QStringList{kServer});
        QVERIFY(f->engine.hasProcess());
        QCOMPARE(f->host.runningProcesses("stelm.exe").size(), 1);
        QVERIFY(f->log.lines().contains("[stelm-win] pinned [127.0.0.77] via 192.168.1.1 (IF 7)"));
        QVERIFY(f->log.lines().contains("[stelm-win] up; 10.66.0.1 reachable"));
        // The program's output comes through pipes while the event loop runs and may arrive after
        // connect has finished, so the test waits for it. The exclamation mark tells stderr from
        // stdout.
        QVERIFY(spinUntil([&] {
            return f->log.lines().contains("[stelm.exe] stelm: tunnel starting") &&
                   f->log.lines().contains("[stelm.exe!] stelm: warning on stderr");
        }));
        // Runs after the wait above so that the program's own lines are covered too. PRIV matches
        // both the encoded and the decoded private key, and the scheme catches a link logged
        // whole.
        for (const QString& line : f->log.lines()) {
            for (const char* secret : {"SECRETKEY", "PRIV", "PUBKEY", "stelm://"}) {
                QVERIFY2(!line.contains(secret), qPrintable(line));
            }
        }
    }

    void disconnectRemovesEverythingAndIsHarmlessTwice() {
        QCOMPARE(failureOf(f->engine.connect(kLink)), QString("(no failure)"));
        // Clears the commands of the bring-up, so that the comparison below sees only what
        // disconnect runs.
        f->host.clearLog();

        runToEnd(f->engine.disconnect());
        QCOMPARE(f->host.commandLines(),
                 (QStringList{"taskkill /F /IM stelm.exe", "route delete " + kServer}));
        QVERIFY(!f->engine.hasProcess());
        QVERIFY(f->engine.pinnedIps().isEmpty());
        // The end of the process shows up a little later than the command that caused it. The
        // adapter is checked only after this wait, because it goes away with the program.
        QVERIFY(spinUntil([&] { return f->host.runningProcesses("stelm.exe").isEmpty(); }));
        QVERIFY(!f->host.adapter("stelm0"));

        f->host.clearLog();
        // The second call still ends programs by name, since that does not depend on what this
        // engine started. The list of pins is empty by now, so no route is deleted.
        runToEnd(f->engine.disconnect());
        QCOMPARE(f->host.commandLines(), QStringList{"taskkill /F /IM stelm.exe"});
    }

    // Also ends a stelm.exe the engine did not start (one left by an earlier run).
    void disconnectEndsLeftoverTunnelPrograms() {
        QCOMPARE(failureOf(f->engine.connect(kLink)), QString("(no failure)"));
        // This engine has neither a process nor a pin of its own, so only ending stelm.exe by its
        // name can stop the program the first engine started.
        StelmWindows freshEngine(f->runner, *f->system, f->sleeper);
        runToEnd(freshEngine.disconnect());
        QVERIFY(spinUntil([&] { return f->host.runningProcesses("stelm.exe").isEmpty(); }));
    }

    void bringUpVariants_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QStringList>("pinned");
        QTest::addColumn<QString>("dns");
        QTest::addColumn<QString>("pingTarget");
        QTest::addColumn<QStringList>("configLines");  // Address, StelmKey, Endpoint lines
        QTest::newRow("name host, no dns, empty key, no prefix")
            << "stelm://@localhost:8443?private_key=P&public_key=Q&client_ip=10.9.8.7"
            << QStringList{"127.0.0.1"} << "1.1.1.1"
            << "10.9.8.1"
            << QStringList{"Address = 10.9.8.7", "StelmKey = ", "Endpoint = localhost:8443"};
        // A /0 prefix is within range, and an IPv6 address is accepted as a later dns entry
        // because only the first one is applied. The Stelm key keeps its %2F, while the query
        // values are decoded: x%2By%3D becomes x+y=.
        QTest::newRow("keys with symbols, later ipv6 dns, zero prefix")
            << "stelm://a%2Fb=c@" + kServer +
                   ":1?private_key=x%2By%3D&public_key=%2F%2B%3D&client_ip=10.66.0.7/0"
                   "&dns=8.8.4.4,2001:db8::53"
            << QStringList{kServer} << "8.8.4.4"
            << "10.66.0.1"
            << QStringList{"PrivateKey = x+y=", "PublicKey = /+=", "Address = 10.66.0.7/0",
                           "StelmKey = a%2Fb=c", "Endpoint = 127.0.0.77:1"};
    }
    void bringUpVariants() {
        QFETCH(QString, link);
        QFETCH(QStringList, pinned);
        QFETCH(QString, dns);
        QFETCH(QString, pingTarget);
        QFETCH(QStringList, configLines);
        // The look-alike answers ping for the adapter's own gateway rule, so make it answer
        // for this target whatever it is.
        f->host.addRule({.tool = "ping",
                         .args = {"-n", "1", "-w", "1200", pingTarget},
                         .standardOutput = "Reply from x: bytes=32 time<1ms TTL=128\r\n"});
        // Answers the adapter query with 42 for whichever client address the row uses, which is
        // why the netsh line below can name that index.
        f->host.addRule(
            {.tool = "powershell", .argsContain = "Get-NetIPAddress", .standardOutput = "42\r\n"});

        QCOMPARE(failureOf(f->engine.connect(link)), QString("(no failure)"));
        QCOMPARE(f->engine.pinnedIps(), pinned);
        const QStringList lines = f->host.commandLines();
        QVERIFY(
            lines.contains("netsh interface ipv4 set dnsservers 42 static " + dns + " primary"));
        QCOMPARE(lines.last(), "ping -n 1 -w 1200 " + pingTarget);
        const QStringList written = QString::fromUtf8(f->configBytes()).split('\n');
        // Whole lines are compared, so StelmKey with nothing after the blank matches only an empty
        // key and not a line that merely starts that way.
        for (const QString& line : configLines) {
            QVERIFY2(written.contains(line), qPrintable(line));
        }
        QVERIFY(written.contains("DNS = " + dns));
    }

    // Values from the link become lines of stelm0.conf, netsh arguments and a PowerShell
    // filter. A line break would add lines to the file, a wildcard would select the user's
    // own adapter: a link with any value of the wrong shape is refused as a whole, before
    // anything is looked up, pinned, written or started, in both modes.
    void malformedLinkIsRefusedBeforeAnything_data() {
        // The shared pieces are valid by themselves, so a row that replaces or extends one of them
        // fails for that value alone.
        QTest::addColumn<QString>("link");
        const QString at = "@" + kServer + ":443?";
        const QString keys = "private_key=P&public_key=Q";
        const QString ip = "&client_ip=10.66.0.7/32";
        // Decoded, the value is P, a line break and PostUp = calc.exe, which would stand in the
        // file as a setting of its own.
        QTest::newRow("line break in the private key")
            << "stelm://k" + at + "private_key=P%0APostUp%20%3D%20calc.exe&public_key=Q" + ip;
        QTest::newRow("second endpoint through the public key")
            << "stelm://k" + at + "private_key=P&public_key=Q%0D%0AEndpoint+%3D+6.6.6.6%3A1" + ip;
        // The break is written raw because this part of the link is not decoded; a %0A here would
        // stay as three harmless characters.
        QTest::newRow("raw line break in the stelm key")
            << "stelm://k\nPostUp = calc.exe" + at + keys + ip;
        QTest::newRow("blank in the stelm key") << "stelm://k ey" + at + keys + ip;
        // Form decoding turns the plus into a blank, which a key may not contain. A real plus has
        // to be sent as %2B, as kKeys does.
        QTest::newRow("plus read as a blank in a key")
            << "stelm://k" + at + "private_key=a+b&public_key=Q" + ip;
        QTest::newRow("tab in the public key")
            << "stelm://k" + at + "private_key=P&public_key=Q%09" + ip;
        QTest::newRow("nul in the private key")
            << "stelm://k" + at + "private_key=P%00&public_key=Q" + ip;
        QTest::newRow("client address is a wildcard") << "stelm://k" + at + keys + "&client_ip=*";
        QTest::newRow("client address with a wildcard part")
            << "stelm://k" + at + keys + "&client_ip=192.168.1.*";
        // Decoded, this closes the quote around the address in the adapter query and puts a
        // command behind it.
        QTest::newRow("client address breaks the powershell quote")
            << "stelm://k" + at + keys + "&client_ip=10.66.0.7%27%3B%20%24(Stop-Computer)%20%27";
        // The three encoded bytes are U+2019, which PowerShell also reads as a closing single
        // quote.
        QTest::newRow("client address with a typographic quote")
            << "stelm://k" + at + keys + "&client_ip=10.66.0.7%E2%80%99%3B%24(calc)";
        QTest::newRow("client address ipv6") << "stelm://k" + at + keys + "&client_ip=fd00::7/64";
        // The prefix runs from 0 to 32: bringUpVariants brings a tunnel up with /0, and 33 is the
        // first value refused. A slash with nothing after it is refused as well.
        QTest::newRow("prefix over 32") << "stelm://k" + at + keys + "&client_ip=10.66.0.7/33";
        QTest::newRow("empty prefix") << "stelm://k" + at + keys + "&client_ip=10.66.0.7/";
        QTest::newRow("octet over 255") << "stelm://k" + at + keys + "&client_ip=10.66.0.256";
        QTest::newRow("three parts") << "stelm://k" + at + keys + "&client_ip=10.66.7/24";
        // A pattern that ends in a dollar sign can match just before a final line break, so this
        // row makes sure the whole value is checked.
        QTest::newRow("line break after the client address")
            << "stelm://k" + at + keys + "&client_ip=10.66.0.7%0A";
        QTest::newRow("dns not an address") << "stelm://k" + at + keys + ip + "&dns=8.8.8.8%20x";
        QTest::newRow("dns wildcard") << "stelm://k" + at + keys + ip + "&dns=*";
        // The adapter's IPv4 settings cannot take it.
        QTest::newRow("first dns entry ipv6")
            << "stelm://k" + at + keys + ip + "&dns=2001:db8::53,8.8.8.8";
        // Only the first entry would be used, but the later ones are checked as well and one bad
        // entry refuses the link.
        QTest::newRow("later dns entry with a line break")
            << "stelm://k" + at + keys + ip + "&dns=8.8.8.8,1.1.1.1%0APostUp=calc";
        QTest::newRow("host with a line break") << "stelm://k@evil\nPostUp = calc:443?" + keys + ip;
        QTest::newRow("host with a wildcard") << "stelm://k@*.example:443?" + keys + ip;
        QTest::newRow("host label starts with a hyphen") << "stelm://k@-x.example:443?" + keys + ip;
        // Brackets are reserved for IPv6; an IPv4 address inside them is refused even though the
        // address itself is valid.
        QTest::newRow("bracketed host not ipv6") << "stelm://k@[127.0.0.77]:443?" + keys + ip;
        QTest::newRow("bracketed ipv6 with a scope") << "stelm://k@[fe80::1%25x]:443?" + keys + ip;
    }
    void malformedLinkIsRefusedBeforeAnything() {
        QFETCH(QString, link);
        const QString refusal = "Сервер выдал неполный stelm-конфиг — обнови бэкенд.";

        QCOMPARE(failureOf(f->engine.connect(link)), refusal);
        QCOMPARE(failureOf(f->engine.connectWhite(link, "ws://127.0.0.1:9/relay")), refusal);
        // Not even the query for the physical route has run, so the refusal comes before the first
        // command in either mode.
        QVERIFY(f->host.invocations().isEmpty());
        QVERIFY(!QFile::exists(f->configPath()));
        QCOMPARE(f->engine.bridgePort(), quint16(0));
    }

    // The setup column names the fault that the test body builds into the host, and an empty one
    // leaves the host working, so that the link alone causes the failure. No row expects a pin to
    // be left behind.
    void failuresBeforeTheProgramStarts_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("pinned");
        QTest::newRow("no server address")
            << ""
            << "stelm://k@:443?" + kKeys << "Не удалось определить IP Stelm-сервера."
            << QStringList{};
        // The %1 stands for the client's path, which is known only once the fixture exists; the
        // test body fills it in.
        QTest::newRow("stelm.exe missing")
            << "no-program" << kLink
            << "stelm.exe не найден рядом с %1.\nПоложи stelm.exe (сборка из Stelm/) рядом с "
               "qvarn.exe."
            << QStringList{};
        QTest::newRow("no public key")
            << ""
            << "stelm://k@" + kServer + ":443?private_key=P&client_ip=10.66.0.7"
            << "Сервер выдал неполный stelm-конфиг — обнови бэкенд." << QStringList{};
        QTest::newRow("empty client address")
            << ""
            << "stelm://k@" + kServer + ":443?private_key=P&public_key=Q&client_ip="
            << "Сервер выдал неполный stelm-конфиг — обнови бэкенд." << QStringList{};
        // parseStelmLink accepts a link without a port and calls it complete, so the empty
        // endpoint is caught by connect, with the same message as a missing key.
        QTest::newRow("no port") << ""
                                 << "stelm://k@" + kServer + "?" + kKeys
                                 << "Сервер выдал неполный stelm-конфиг — обнови бэкенд."
                                 << QStringList{};
        QTest::newRow("no physical route")
            << "no-route" << kLink
            << "Не найден активный физический маршрут в интернет. Проверь подключение "
               "Wi-Fi/Ethernet."
            << QStringList{};
        // What the tool wrote to stderr is passed on unchanged, including its line ending, so the
        // user sees the reason Windows gave.
        QTest::newRow("pin refused")
            << "pin-refused" << kLink
            << "Не удалось закрепить маршрут к 127.0.0.77 через 192.168.1.1 (IF 7): The requested "
               "operation requires elevation.\r\n"
            << QStringList{};
        // A query cut off by the time limit is treated like one that found nothing, hence the same
        // message as for a missing route.
        QTest::newRow("physical route query hangs")
            << "route-query-hangs" << kLink
            << "Не найден активный физический маршрут в интернет. Проверь подключение "
               "Wi-Fi/Ethernet."
            << QStringList{};
    }
    void failuresBeforeTheProgramStarts() {
        QFETCH(QString, setup);
        QFETCH(QString, link);
        QFETCH(QString, message);
        QFETCH(QStringList, pinned);
        // The first host is torn down before the second is built. The limit of 300 ms keeps the
        // row with the hanging query short.
        f.reset();
        f = std::make_unique<Fixture>(StelmLimits{.toolTimeout = std::chrono::milliseconds(300)});
        prepareHost(*f);
        if (setup == "no-program") {
            QVERIFY(QFile::remove(f->host.exeFolder() + "/stelm.exe"));
            message = message.arg(f->host.clientExecutablePath());
        } else if (setup == "no-route") {
            f->host.setPhysicalRoute("");
        } else if (setup == "pin-refused") {
            // The rule matches only calls containing add, so the route delete before it still
            // succeeds and the failure belongs to the pin itself.
            f->host.addRule({.tool = "route",
                             .argsContain = "add",
                             .exitCode = 1,
                             .standardError = "The requested operation requires elevation.\r\n"});
        } else if (setup == "route-query-hangs") {
            f->host.addRule({.tool = "powershell", .argsContain = "Get-NetRoute", .hang = true});
        }

        QCOMPARE(failureOf(f->engine.connect(link)), message);
        QCOMPARE(f->engine.pinnedIps(), pinned);
        QVERIFY(!f->engine.hasProcess());
        QVERIFY(f->host.invocationsOf("stelm").isEmpty());
    }

    // The program runs but its adapter does not appear. The engine asks 20 times and pauses for
    // 500 after each query, the last one included, before it gives up.
    void adapterNeverUpGivesUpAfterTwentyAttempts() {
        WinHostEngine stelm;
        stelm.bringsAdapterUp = false;
        f->host.setEngine("stelm", stelm);

        QCOMPARE(failureOf(f->engine.connect(kLink)),
                 QString("stelm.exe не поднял интерфейс stelm0. Запусти Qvarn от админа и "
                         "убедись, что рядом есть wintun.dll."));
        const QStringList lines = f->host.commandLines();
        QCOMPARE(lines.count(kAdapterQuery), 20);
        QCOMPARE(f->sleeper.durations(), QList<qint64>(20, 500));
        // The failure has already cleaned up: program ended, host route removed.
        QCOMPARE(lines.mid(lines.size() - 2),
                 (QStringList{"taskkill /F /IM stelm.exe", "route delete " + kServer}));
        QVERIFY(!f->engine.hasProcess());
        QVERIFY(f->engine.pinnedIps().isEmpty());
        QVERIFY(spinUntil([&] { return f->host.runningProcesses("stelm.exe").isEmpty(); }));
    }

    void disconnectDuringAdapterWaitEndsTheWaitAtOnce() {
        WinHostEngine stelm;
        stelm.bringsAdapterUp = false;
        f->host.setEngine("stelm", stelm);
        // While held, a pause does not end by itself, so connect can be stopped at a known point
        // between two adapter queries.
        f->sleeper.setHold(true);

        QCoro::Task<> connecting = f->engine.connect(kLink);
        // One waiting pause means that the first query has been made and found no adapter;
        // disconnecting earlier would test another moment.
        QVERIFY(spinUntil([&] { return f->sleeper.waiting() == 1; }));
        runToEnd(f->engine.disconnect());
        // The hold is lifted before the release, so that a further pause, if connect asked for
        // one, would not block the test but show up in the recorded durations.
        f->sleeper.setHold(false);
        f->sleeper.release();

        // An interrupted wait ends with the same message as one that used up its attempts. The
        // task can only be moved, so it is handed over to the helper.
        QCOMPARE(failureOf(std::move(connecting)),
                 QString("stelm.exe не поднял интерфейс stelm0. Запусти Qvarn от админа и "
                         "убедись, что рядом есть wintun.dll."));
        // The attempt after the pause finds the process gone and stops: no second pause.
        QCOMPARE(f->host.commandLines().count(kAdapterQuery), 2);
        QCOMPARE(f->sleeper.durations(), QList<qint64>{500});
    }

    void noReplyFromTheTunnelGatewayFailsAfterSixPings() {
        // Exit code 0 without "TTL=" is no reply either.
        f->host.addRule({.tool = "ping", .standardOutput = "Request timed out.\r\n"});
        // The adapter query is answered with 42, so the bring-up reaches the ping stage and the
        // failure can only come from the missing reply.
        f->host.addRule(
            {.tool = "powershell", .argsContain = "Get-NetIPAddress", .standardOutput = "42\r\n"});

        QCOMPARE(failureOf(f->engine.connect(kLink)),
                 QString("Туннель Stelm не отвечает (нет handshake). Если на ПК включён другой "
                         "VPN (например Happ) — выключи его и попробуй снова."));
        const QStringList lines = f->host.commandLines();
        // Six pings and six pauses: as with the adapter, a pause also follows the last attempt.
        // The two clean-up commands then close the list.
        QCOMPARE(lines.count("ping -n 1 -w 1200 10.66.0.1"), 6);
        QCOMPARE(f->sleeper.durations(), QList<qint64>(6, 500));
        QCOMPARE(lines.mid(lines.size() - 2),
                 (QStringList{"taskkill /F /IM stelm.exe", "route delete " + kServer}));
        QVERIFY(!f->engine.hasProcess());
    }

    void tunnelAnswersOnALaterPing() {
        // The rule covers the first two calls and makes them fail; the third gets the host's
        // normal answer, which gives the count of 3 below.
        f->host.addRule({.tool = "ping", .toCall = 2, .exitCode = 1});
        QCOMPARE(failureOf(f->engine.connect(kLink)), QString("(no failure)"));
        QCOMPARE(f->host.commandLines().count("ping -n 1 -w 1200 10.66.0.1"), 3);
    }

    // A tool that never answers is ended, logged, and the bring-up goes on: the adapter's
    // metric does not matter while the half-default routes are in place.
    void hangingToolIsCutOff() {
        f.reset();
        f = std::make_unique<Fixture>(StelmLimits{.toolTimeout = std::chrono::milliseconds(300)});
        prepareHost(*f);
        // Only the metric step hangs. The other netsh calls answer normally, so the routes and the
        // dns server are still set.
        f->host.addRule({.tool = "netsh", .argsContain = "ipv4 set interface", .hang = true});

        QCOMPARE(failureOf(f->engine.connect(kLink)), QString("(no failure)"));
        QVERIFY(f->log.lines().contains(
            "[stelm-win] netsh interface ipv4 set interface 42 metric=1 failed: no answer within "
            "300 ms"));
    }

    // A step that fails quietly leaves the traffic outside the tunnel: the bring-up is undone
    // and the user is told what is missing.
    void tunnelThatWouldNotCarryTheTrafficIsTakenDown() {
        f->host.addRule({.tool = "netsh", .argsContain = "128.0.0.0/1", .exitCode = 1});
        // Taken before the connect, so that the end of the test can compare the whole network
        // state and not just single routes.
        const QString before = f->host.networkSnapshot();

        QCOMPARE(failureOf(f->engine.connect(kLink)),
                 QString("Туннель stelm0 поднялся, но трафик пошёл бы мимо него: нет маршрута "
                         "по умолчанию через stelm0. Подключение отменено, всё, что было "
                         "настроено для него, убрано."));
        QVERIFY(f->log.lines().contains(
            "[stelm-win] tunnel does not carry the traffic: нет маршрута по умолчанию через "
            "stelm0"));
        QVERIFY(!f->engine.hasProcess());
        QVERIFY(f->engine.pinnedIps().isEmpty());
        // The traffic check stands before the ping, so a tunnel that fails it is taken down
        // without waiting for replies.
        QCOMPARE(f->host.commandLines().count("ping -n 1 -w 1200 10.66.0.1"), 0);
        // The adapter disappears with its process, a little after connect has reported the
        // failure, so the comparison is repeated until the state matches.
        QVERIFY(spinUntil([&] { return f->host.networkSnapshot() == before; }));
    }

    void programThatCannotStartPassesTheSystemError() {
        // Declared before the engine that uses it, so it is destroyed after it. The commands still
        // go to the fixture's host, because run passes them on to the real runner.
        RefusingStartRunner runner;
        StelmWindows engine(runner, *f->system, f->sleeper);

        // The prefix marks an exception that connect did not turn into one of its own messages:
        // the text is the one RefusingStartRunner put into its ProcessStartError.
        QCOMPARE(failureOf(engine.connect(kLink)), QString("(other) stelm.exe: Permission denied"));
        QVERIFY(!engine.hasProcess());
        // Pinned before the start; the next disconnect removes it.
        QCOMPARE(engine.pinnedIps(), QStringList{kServer});
        runToEnd(engine.disconnect());
        QVERIFY(engine.pinnedIps().isEmpty());
    }
};

// Child processes and waiting coroutines need a running event loop, which the QCoreApplication
// created here provides without a display.
QTEST_GUILESS_MAIN(TstStelmWindows)
#include "tst_stelm_windows.moc"
