// When the kill switch's rules are in force, over a run's events and the next start: each row
// is a level and a sequence of tunnel states and user actions ("restart" is the next run of
// the client over the same stored settings and the same host, as after a crash or a kill), and
// ends with whether our rules are in force and whether they block with no tunnel up.

#include <QtTest>

#include "base/state_error.h"
#include "platform/settings_store.h"
#include "platform/system_info.h"
#include "support/memory_platform.h"
#include "support/winhost/winhost_packet_filter.h"
#include "vpn/firewall/kill_switch.h"

using namespace qvarn;
using namespace qvarn::test;

Q_DECLARE_METATYPE(qvarn::KillSwitchLevel)

namespace {

TunnelConfigDto stelmConfig() {
    TunnelConfigDto config;
    config.kind = "stelm";
    config.stelm_link =
        "stelm://K@198.51.100.7:443?private_key=A&public_key=B&client_ip=10.66.0.7/32";
    return config;
}

// One client run over the shared settings and host.
struct Run {
    Run(SettingsStore& settings, const QString& hostState, const SystemInfo& system)
        : engine(new WinHostFilterEngine(hostState)),
          killSwitch(settings, system, std::unique_ptr<FilterEngine>(engine)) {}

    WinHostFilterEngine* engine;
    KillSwitchNotifier killSwitch;
};

}  // namespace

class TstKillSwitch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lifecycle_data() {
        QTest::addColumn<KillSwitchLevel>("level");
        QTest::addColumn<QString>("events");
        QTest::addColumn<bool>("inForce");
        QTest::addColumn<bool>("blocking");

        using L = KillSwitchLevel;
        // Off: only the DNS rules of a connection, gone when it is.
        QTest::newRow("off, connected") << L::off << "connecting connected" << true << false;
        QTest::newRow("off, disconnected")
            << L::off << "connecting connected end disconnected" << false << false;
        QTest::newRow("off, a drop") << L::off << "connecting connected error" << false << false;
        QTest::newRow("off, stale rules of a crashed run")
            << L::off << "connecting connected restart" << false << false;
        // "при обрыве": from the connect to the user's disconnect, through drops and crashes.
        QTest::newRow("drop, before any connect") << L::onDrop << "" << false << false;
        QTest::newRow("drop, connecting") << L::onDrop << "connecting" << true << false;
        QTest::newRow("drop, the tunnel drops")
            << L::onDrop << "connecting connected error" << true << true;
        QTest::newRow("drop, recovery")
            << L::onDrop << "connecting connected error disconnected connecting connected" << true
            << false;
        QTest::newRow("drop, the client crashes")
            << L::onDrop << "connecting connected restart" << true << true;
        QTest::newRow("drop, the user disconnects")
            << L::onDrop << "connecting connected end disconnected" << false << false;
        QTest::newRow("drop, next start after a disconnect")
            << L::onDrop << "connecting connected end disconnected restart" << false << false;
        QTest::newRow("drop, sign-out")
            << L::onDrop << "connecting connected error signout" << false << false;
        // "всегда": also while disconnected and at every start, until turned off.
        QTest::newRow("always, at start") << L::always << "restart" << true << true;
        QTest::newRow("always, connected") << L::always << "connecting connected" << true << false;
        QTest::newRow("always, disconnected")
            << L::always << "connecting connected end disconnected" << true << true;
        QTest::newRow("always, sign-out") << L::always << "signout" << false << false;
        QTest::newRow("always, a connect after sign-out")
            << L::always << "signout connecting error" << true << true;
        QTest::newRow("always, unblocked") << L::always << "unblock restart" << false << false;
    }

    void lifecycle() {
        QFETCH(KillSwitchLevel, level);
        QFETCH(QString, events);
        QFETCH(bool, inForce);
        QFETCH(bool, blocking);

        QTemporaryDir host;
        MemorySettingsStore settings;
        FixedSystemInfo system;
        auto run = std::make_unique<Run>(settings, host.path(), system);
        run->killSwitch.setLevel(level);
        const QMap<QString, VpnState> states = {{"connecting", VpnState::connecting},
                                                {"connected", VpnState::connected},
                                                {"error", VpnState::error},
                                                {"disconnected", VpnState::disconnected}};
        for (const QString& event : events.split(' ', Qt::SkipEmptyParts)) {
            KillSwitchNotifier& killSwitch = run->killSwitch;
            if (states.contains(event)) {
                killSwitch.tunnelStateChanged(states.value(event), stelmConfig());
            } else if (event == "end") {
                killSwitch.endSession();
            } else if (event == "signout") {
                killSwitch.signOut();
            } else if (event == "unblock") {
                killSwitch.unblock();
            } else if (event == "restart") {
                run.reset();  // nothing of the run is told: as a kill would end it
                run = std::make_unique<Run>(settings, host.path(), system);
                run->killSwitch.startUp();
            }
            QVERIFY2(run->killSwitch.lastError().isEmpty(),
                     qPrintable(run->killSwitch.lastError()));
        }
        QCOMPARE(run->engine->hasOurs(), inForce);
        QCOMPARE(run->killSwitch.blocksWithoutTunnel(), blocking);
    }

    // A change the filter refuses changes nothing: not the rules, not the stored choice.
    void refusedChangeKeepsEverything() {
        QTemporaryDir host;
        MemorySettingsStore settings;
        FixedSystemInfo system;
        Run run(settings, host.path(), system);
        run.engine->failAtStep(1);
        QVERIFY_THROWS_EXCEPTION(StateError, run.killSwitch.setLevel(KillSwitchLevel::always));
        QCOMPARE(run.killSwitch.level(), KillSwitchLevel::off);
        QVERIFY(!run.engine->hasOurs());
        QVERIFY(run.killSwitch.lastError().startsWith("Не удалось включить блокировку интернета"));

        run.engine->failAtStep(0);
        run.killSwitch.setLevel(KillSwitchLevel::always);
        run.engine->failAtStep(1);
        QVERIFY_THROWS_EXCEPTION(StateError, run.killSwitch.unblock());
        QCOMPARE(run.killSwitch.level(), KillSwitchLevel::always);
        QVERIFY(run.engine->hasOurs());
        QVERIFY_THROWS_EXCEPTION(StateError, run.killSwitch.unblock());
        run.engine->failAtStep(0);
        run.killSwitch.unblock();
        QVERIFY(!run.engine->hasOurs());
        QCOMPARE(run.killSwitch.level(), KillSwitchLevel::off);
    }

    // Settings keep what the user chose; unknown stored values read as off.
    void storedLevel() {
        MemorySettingsStore settings;
        FixedSystemInfo system;
        QTemporaryDir host;
        Run run(settings, host.path(), system);
        settings.setText(KillSwitchNotifier::levelKey, "sometimes");
        QCOMPARE(run.killSwitch.level(), KillSwitchLevel::off);
        run.killSwitch.setLevel(KillSwitchLevel::onDrop);
        QCOMPARE(settings.text(KillSwitchNotifier::levelKey), QString("on_drop"));
        run.killSwitch.setAllowLan(true);
        QCOMPARE(settings.boolean(KillSwitchNotifier::allowLanKey), true);
    }
};

QTEST_GUILESS_MAIN(TstKillSwitch)
#include "tst_kill_switch.moc"
