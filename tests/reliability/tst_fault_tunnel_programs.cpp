// The tunnel programs misbehaving, for each engine: the user taps the connect control on the
// home screen of a real app scope, over the real connect flow, VPN service and engines, with
// look-alike programs on the simulated Windows host. Each row checks what the user reads, that
// the attempt ends within its (shortened) limits, that no look-alike is left running and that
// nothing stored was lost.

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <qcoro/qcorotimer.h>

#include "tunnel_fault_kit.h"

using namespace qvarn;
using namespace qvarn::test;
using namespace std::chrono_literals;

namespace {

constexpr auto kToolLimit = 1000ms;

// Ends every wait at once, except waits of 2.5 s: those last until the look-alike of the image
// has started and ended (at most ten seconds).
class WaitForProgramEnd final : public Sleeper {
public:
    explicit WaitForProgramEnd(QString image) : _image(std::move(image)) {}
    void attach(const WinHost* host) { _host = host; }

    QCoro::Task<> sleep(std::chrono::milliseconds duration) override {
        if (duration != 2500ms || !_host) {
            co_return;
        }
        // The program may not even have told the host that it runs yet: wait for its start to
        // be logged, give it a moment to register, then wait for it to be gone (a loaded
        // machine can take seconds for either).
        for (int i = 0; i < 250 && _host->invocationsOf(QStringLiteral("sing-box")).isEmpty();
             ++i) {
            co_await QCoro::sleepFor(20ms);
        }
        co_await QCoro::sleepFor(200ms);
        for (int i = 0; i < 250 && !_host->runningProcesses(_image).isEmpty(); ++i) {
            co_await QCoro::sleepFor(20ms);
        }
        // The client's own handle learns of the exit on the event loop.
        co_await QCoro::sleepFor(300ms);
    }

private:
    QString _image;
    const WinHost* _host = nullptr;
};

const QList<Engine> kEngines = {
    {"AmneziaWG", "awg", "amneziawg.exe", ""},
    {"Stelm", "stelm", "stelm.exe", "stelm.exe"},
    {"sing-box", "xray", "sing-box-windows-amd64.exe", "sing-box.exe"},
};

}  // namespace

class TestFaultTunnelPrograms : public QObject {
    Q_OBJECT

    QtMessageHandler previousHandler = nullptr;

private Q_SLOTS:
    void initTestCase() { previousHandler = qInstallMessageHandler(quiet); }
    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }

    void faults_data() {
        QTest::addColumn<int>("engine");
        QTest::addColumn<QString>("fault");
        // The connect error the user reads holds this; empty: no error dialog.
        QTest::addColumn<QString>("shown");
        // The tunnel state the home screen follows at the end of the row.
        QTest::addColumn<QString>("finalState");

        const QString adapterMissing = "stelm.exe не поднял интерфейс stelm0";
        const QList<std::tuple<int, const char*, QString, QString>> rows = {
            {0, "missing", "amneziawg.exe не найден рядом с ", "error"},
            {0, "exits at once", "amneziawg.exe /installtunnelservice, код 1", "error"},
            {0, "hangs at start", "код -1)", "error"},
            {0, "dies while connected", "", "connected"},
            // The service refuses to go: awg0 still carries the traffic, so no "disconnected".
            {0, "ignores termination", "", "error"},
            {0, "endless output", "код -1)", "error"},
            {1, "missing", "stelm.exe не найден рядом с ", "error"},
            {1, "exits at once", adapterMissing, "error"},
            {1, "hangs at start", adapterMissing, "error"},
            {1, "dies while connected", "", "connected"},
            {1, "ignores termination", "", "disconnected"},
            {1, "endless output", "", "disconnected"},
            {2, "missing", "sing-box-windows-amd64.exe не найден рядом с ", "error"},
            {2, "exits at once", "sing-box exited before tunnel was up.", "error"},
            {2, "hangs at start", "sing-box config invalid:", "error"},
            {2, "dies while connected", "", "connected"},
            {2, "ignores termination", "", "disconnected"},
            {2, "endless output", "", "disconnected"},
        };
        for (const auto& [engine, fault, shown, finalState] : rows) {
            QTest::addRow("%s: %s", qPrintable(kEngines[engine].name), fault)
                << engine << QString(fault) << shown << finalState;
        }
    }

    void faults() {
        QFETCH(int, engine);
        QFETCH(QString, fault);
        QFETCH(QString, shown);
        QFETCH(QString, finalState);
        const Engine& which = kEngines[engine];
        // sing-box counts as up when it still runs after a 2.5 s wait; the engines' waits end at
        // once here, except that one, which lasts until a program that ends by itself has ended.
        auto waits = std::make_shared<WaitForProgramEnd>("sing-box.exe");
        Fixture f(which, kToolLimit, fault == "exits at once" ? waits : nullptr);
        waits->attach(&f.tunnel.host);
        QVERIFY2(f.started, qPrintable(f.bed.backend.errorString()));
        WinHost& host = f.tunnel.host;
        const bool awg = which.serverType == "awg";
        const QString engineKey = which.serverType == "xray" ? "sing-box" : "stelm";

        if (fault == "missing") {
            QVERIFY(QFile::remove(host.exeFolder() + "/" + which.program));
        } else if (fault == "exits at once") {
            if (awg) {
                host.addRule({.tool = "amneziawg",
                              .argsContain = "/installtunnelservice",
                              .exitCode = 1,
                              .standardError = "Error: the tunnel service failed to start"});
            } else {
                host.setEngine(engineKey, {.bringsAdapterUp = false,
                                           .standardError = "FATAL: cannot open wintun\n",
                                           .exitAfterMs = 0,
                                           .exitCode = 1});
            }
        } else if (fault == "hangs at start") {
            if (awg) {
                host.addRule(
                    {.tool = "amneziawg", .argsContain = "/installtunnelservice", .hang = true});
            } else if (engineKey == "stelm") {
                host.setEngine(engineKey, {.bringsAdapterUp = false});
            } else {
                host.addRule(
                    {.tool = "sing-box-windows-amd64", .argsContain = "check", .hang = true});
            }
        } else if (fault == "ignores termination") {
            if (awg) {
                host.addRule({.tool = "amneziawg",
                              .argsContain = "/uninstalltunnelservice",
                              .fromCall = 4,  // the three before the tunnel went up go through
                              .exitCode = 1,
                              .standardError = "Access is denied."});
            } else {
                host.setEngine(engineKey, {.ignoresTermination = true});
            }
        } else if (fault == "endless output") {
            if (awg) {
                host.addRule(
                    {.tool = "amneziawg", .argsContain = "/installtunnelservice", .flood = true});
            } else {
                host.setEngine(engineKey, {.floodOutput = true});
            }
        }

        QElapsedTimer elapsed;
        elapsed.start();
        f.tap();
        const qint64 attempt = elapsed.elapsed();
        const QString error = f.connectError();
        qInfo().noquote() << "seen|" << which.name << "|" << fault << "|" << error.left(300);
        // The slowest attempt waits out one program limit (a second) or twenty adapter polls.
        QVERIFY2(attempt < 8000, qPrintable(QString::number(attempt)));
        if (!shown.isEmpty()) {
            QVERIFY2(error.contains(shown), qPrintable(error.left(500)));
            // A flood is quoted in part only: the dialog stays readable.
            QVERIFY2(error.size() < 8000, qPrintable(QString::number(error.size())));
        } else {
            QVERIFY2(error.isEmpty(), qPrintable(error.left(500)));
            QCOMPARE(f.state(), VpnState::connected);
        }

        if (fault == "dies while connected") {
            QVERIFY(spinUntil([&] { return f.statuses.endsWith("monitoring"); }));
            f.statuses.clear();
            f.kill();
            // The health probe's first run, then the periodic one.
            QVERIFY(f.timers->fire());
            QVERIFY(spinUntil([&] { return f.statuses.contains("reconnecting"); }));
            QVERIFY(spinUntil([&] { return f.statuses.endsWith("monitoring"); }));
            QVERIFY2(f.statuses.first() == "reconnecting", qPrintable(f.statuses.join(", ")));
            if (!awg) {
                // The new tunnel program, and only it.
                QVERIFY2(spinUntil([&] { return f.running() == 1; }, 3000),
                         qPrintable(QString::number(f.running())));
            } else {
                QVERIFY(f.serviceInstalled());
            }
        } else if (f.state() == VpnState::connected) {
            // The user ends the tunnel.
            elapsed.restart();
            f.tap();
            QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
        }

        QCOMPARE(vpnStateName(f.state()), finalState);
        if (fault != "dies while connected") {
            QVERIFY(spinUntil([&] { return f.running() == 0; }, 3000));
            if (awg && fault == "ignores termination") {
                // The service refused to go and stays; the user is told so.
                QVERIFY(f.serviceInstalled());
                QCOMPARE(f.ui.dialogs.last().title, QString("Ошибка отключения"));
                QVERIFY2(f.ui.dialogs.last().text.contains("адаптер awg0 всё ещё в системе"),
                         qPrintable(f.ui.dialogs.last().text));
            } else if (awg) {
                QVERIFY(!f.serviceInstalled());
            }
        }
        if (which.serverType == "xray") {
            QFileInfo log(host.supportFolder() + "/sing-box/sing-box.log");
            QVERIFY2(log.size() < 32 * 1024 * 1024, qPrintable(QString::number(log.size())));
        }
        QCOMPARE(f.settings->text("qv_theme_mode"), std::optional<QString>("dark"));
        QVERIFY(f.bed.secrets->values().contains("qv_jwt"));
        QVERIFY(f.bed.secrets->values().contains("qv_refresh"));
    }
};

QTEST_GUILESS_MAIN(TestFaultTunnelPrograms)
#include "tst_fault_tunnel_programs.moc"
