// The Windows tools misbehaving while the user connects a Stelm tunnel, the engine that drives
// all four of them: netsh, route, powershell and ping failing, hanging or answering garbage.
// Each row checks what the user reads, that the attempt ends within its (shortened) limits,
// that no look-alike is left running and that nothing stored was lost.

#include <QElapsedTimer>
#include <QTest>

#include "tunnel_fault_kit.h"

using namespace qvarn;
using namespace qvarn::test;
using namespace std::chrono_literals;

namespace {

constexpr auto kToolLimit = 400ms;

const Engine kStelm{"Stelm", "stelm", "stelm.exe", "stelm.exe"};

// Bytes no tool prints: control characters, broken UTF-8, a number where text belongs.
const QString kGarbage = QString::fromUtf8(
    "\x01\x02 \xef\xbf\xbd\xef\xbf\xbd 99999999999999999999 "
    "|||| TTL TTL-= \r\n\x7f");

}  // namespace

class TestFaultWindowsTools : public QObject {
    Q_OBJECT

    QtMessageHandler previousHandler = nullptr;

private Q_SLOTS:
    void initTestCase() { previousHandler = qInstallMessageHandler(quiet); }
    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }

    void faults_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("fault");
        // The connect error the user reads holds this; empty: no error dialog.
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("finalState");

        const QString noRoute = "Не найден активный физический маршрут в интернет.";
        const QString pinFailed = "Не удалось закрепить маршрут к 127.0.0.88 через 192.168.1.1";
        const QString noHandshake = "Туннель Stelm не отвечает (нет handshake).";
        const QString bypassing = "Туннель stelm0 поднялся, но трафик пошёл бы мимо него: ";
        const QList<std::tuple<const char*, const char*, QString, QString>> rows = {
            // Without its routes and DNS the tunnel would carry nothing: all traffic would
            // leave through the physical uplink, so the connect fails and says why.
            {"netsh", "failing",
             bypassing + "нет маршрута по умолчанию через stelm0; DNS-серверы туннеля не заданы",
             "error"},
            {"netsh", "hanging", bypassing + "нет маршрута по умолчанию через stelm0", "error"},
            {"netsh", "garbage", bypassing + "нет маршрута по умолчанию через stelm0", "error"},
            {"route", "failing", pinFailed + " (IF 7): Access is denied.", "error"},
            {"route", "hanging", pinFailed + " (IF 7): no answer within 400 ms", "error"},
            // The server's host route never made: the tunnel would carry its own packets.
            {"route", "garbage",
             bypassing + "маршрут к серверу 127.0.0.88 не закреплён за физическим подключением",
             "error"},
            {"powershell", "failing", noRoute, "error"},
            {"powershell", "hanging", noRoute, "error"},
            {"powershell", "garbage", noRoute, "error"},
            {"ping", "failing", noHandshake, "error"},
            {"ping", "hanging", noHandshake, "error"},
            {"ping", "garbage", noHandshake, "error"},
        };
        for (const auto& [tool, fault, shown, finalState] : rows) {
            QTest::addRow("%s %s", tool, fault)
                << QString(tool) << QString(fault) << shown << finalState;
        }
    }

    void faults() {
        QFETCH(QString, tool);
        QFETCH(QString, fault);
        QFETCH(QString, shown);
        QFETCH(QString, finalState);
        Fixture f(kStelm, kToolLimit);
        QVERIFY2(f.started, qPrintable(f.bed.backend.errorString()));

        WinHostRule rule{.tool = tool};
        if (fault == "failing") {
            rule.exitCode = 1;
            rule.standardError = "Access is denied.";
        } else if (fault == "hanging") {
            rule.hang = true;
        } else {
            rule.standardOutput = kGarbage;
        }
        f.tunnel.host.addRule(rule);

        QElapsedTimer elapsed;
        elapsed.start();
        f.tap();
        const qint64 attempt = elapsed.elapsed();
        const QString error = f.connectError();
        qInfo().noquote() << "seen|" << tool << "|" << fault << "|" << error.left(300);
        // At most a few runs of the tool wait out their limit (ping: six attempts, 2.4 s), far
        // below the minute a hanging look-alike lives; the margin is for a loaded sanitizer run.
        QVERIFY2(attempt < 20000, qPrintable(QString::number(attempt)));
        if (shown.isEmpty()) {
            QVERIFY2(error.isEmpty(), qPrintable(error));
        } else {
            QVERIFY2(error.contains(shown), qPrintable(error));
        }
        QCOMPARE(vpnStateName(f.state()), finalState);
        if (f.state() == VpnState::connected) {
            f.tap();
            QCOMPARE(f.state(), VpnState::disconnected);
        }
        QVERIFY(spinUntil([&] { return f.running() == 0; }, 3000));
        QCOMPARE(f.settings->text("qv_theme_mode"), std::optional<QString>("dark"));
        QVERIFY(f.bed.secrets->values().contains("qv_jwt"));
    }
};

QTEST_GUILESS_MAIN(TestFaultWindowsTools)
#include "tst_fault_windows_tools.moc"
