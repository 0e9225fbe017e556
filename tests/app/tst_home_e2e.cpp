// A new user's first tunnel in the real window: sign in through the login screen, tap the
// connect control, see the tunnel come up through the real engine on the simulated Windows
// host, tap again and see it go down, with no look-alike tunnel program left running.

#include <QQuickStyle>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include "platform/settings_store.h"
#include "platform/url_opener.h"
#include "screens/qml_shell.h"
#include "support/manual_timers.h"
#include "support/platform_doubles.h"
#include "support/scope_fixture.h"
#include "support/vpn_test_host.h"

Q_IMPORT_QML_PLUGIN(QvarnPlugin)

using namespace qvarn;
using namespace qvarn::test;

namespace {

// Taps land where the items are once the screen has slid in.
void settle(const QmlShell& shell) {
    QVERIFY(
        spinUntil([&] { return !shell.find<QObject>("screenStack")->property("busy").toBool(); }));
}

}  // namespace

class TestHomeE2e : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QQuickStyle::setStyle("Material"); }

    void signInConnectAndDisconnect_data() {
        QTest::addColumn<QString>("type");
        QTest::newRow("Stelm") << "stelm";
        QTest::newRow("AmneziaWG") << "awg";
        QTest::newRow("VLESS") << "xray";
    }
    void signInConnectAndDisconnect() {
        QFETCH(QString, type);
        ScopeFixture app;
        VpnTestHost& tunnel = app.useHost();
        QVERIFY2(app.started, qPrintable(app.bed.backend.errorString()));
        app.bed.backend.addAccount({.email = "ann@example.com",
                                    .password = "correct-horse",
                                    .subscription = backend::Subscription{}});
        app.bed.backend.addServer({.code = "nl-ams-1",
                                   .country = "Нидерланды",
                                   .city = "Амстердам",
                                   .endpoint = "127.0.0.88:443",
                                   .type = type,
                                   .availableTransports = {"tcp"}});

        AppScopeOverrides& overrides = app.overrides;
        overrides.timers = std::make_shared<ManualTimers>();
        overrides.urlOpener = std::make_shared<RecordingUrlOpener>();
        // The splash's clean-up of earlier tunnels ends with a state change; signing in before
        // it would hand that stale change to the automatic mode armed by the user's connect.
        QSignalSpy cleanedUp(&VpnService::instance(), &VpnService::stateStream);
        auto shell = std::make_unique<QmlShell>(overrides, /*keepVpnService=*/true);
        QVERIFY(shell->ready());
        QVERIFY(cleanedUp.count() > 0 || cleanedUp.wait(60'000));
        // Nobody is signed in yet: the splash ends on the login screen by itself.
        QVERIFY(spinUntil([&] { return shell->root->router()->currentPath() == "/login"; }));
        QVERIFY(spinUntil([&] { return shell->isShown("loginScreen"); }));
        settle(*shell);

        QVERIFY(shell->tap("emailTab"));
        shell->type("emailFieldInput", "ann@example.com");
        shell->type("passwordFieldInput", "correct-horse");
        QVERIFY(shell->tap("submitButton"));
        QVERIFY(spinUntil([&] { return shell->isShown("homeScreen"); }));
        QVERIFY(spinUntil(
            [&] { return !shell->find<QObject>("screenStack")->property("busy").toBool(); }));
        QCOMPARE(shell->text("stateWord"), QString("НЕ ПОДКЛЮЧЕНО"));

        QVERIFY(shell->tap("connectButton"));
        QVERIFY(spinUntil([&] { return shell->text("stateWord") == "ЗАЩИЩЕНО"; }));
        QCOMPARE(shell->text("connectLabel"), QString("ВКЛЮЧЕНО"));

        QVERIFY(shell->tap("connectButton"));
        QVERIFY(spinUntil([&] { return shell->text("stateWord") == "НЕ ПОДКЛЮЧЕНО"; }));
        QCOMPARE(shell->text("connectLabel"), QString("ПОДКЛЮЧИТЬ"));
        QVERIFY(spinUntil([&] { return tunnel.runningEngines() == 0; }));
        QVERIFY(!tunnel.host.service("awg0").has_value());

        shell.reset();
    }
};

QTEST_MAIN(TestHomeE2e)
#include "tst_home_e2e.moc"
