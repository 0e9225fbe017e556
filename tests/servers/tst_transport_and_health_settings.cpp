/*
 * Checks how two groups of settings are read from the store and what is left in it. Each test
 * fills a MemorySettingsStore first and builds the notifier afterwards, because the notifier takes
 * its state from the store when it is constructed. The transport tests look at the state and the
 * stored key separately, as an unusable value may be either erased or kept. The automatic mode
 * tests cover defaults, wrong types and the bounds of the health period.
 */
#include <QtTest>

#include "platform/settings_store.h"
#include "servers/auto_mode_settings.h"
#include "servers/transport_pref.h"
#include "support/memory_platform.h"

using namespace qvarn;
using qvarn::test::MemorySettingsStore;

class TransportAndHealthSettingsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void storedTransportIsReadBack_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("state");
        // An invalid QVariant means that the key must be gone from the store after loading.
        QTest::addColumn<QVariant>("keptInStore");
        QTest::newRow("tcp") << "tcp"
                             << "tcp" << QVariant("tcp");
        // Loading has a side effect here: the state is empty and the key is erased as well.
        QTest::newRow("xhttp is dropped") << "xhttp"
                                          << "" << QVariant();
        // Gives the same empty state as the row above, but the stored text survives, so the two
        // cases must not be merged.
        QTest::newRow("udp is left alone") << "udp"
                                           << "" << QVariant("udp");
        QTest::newRow("letter case counts") << "TCP"
                                            << "" << QVariant("TCP");
    }

    void storedTransportIsReadBack() {
        QFETCH(QString, stored);
        QFETCH(QString, state);
        QFETCH(QVariant, keptInStore);
        MemorySettingsStore store;
        store.setText("qv_transport_pref", stored);
        TransportPrefNotifier pref(store);
        QCOMPARE(pref.valueText(), state);
        // The empty text in the table stands for a state without a value, not for a value that is
        // an empty string.
        QCOMPARE(pref.state().has_value(), !state.isEmpty());
        const auto kept = store.text("qv_transport_pref");
        QCOMPARE(kept.has_value(), keptInStore.isValid());
        if (kept) {
            QCOMPARE(*kept, keptInStore.toString());
        }
    }

    void settingTcpThenAutomaticLeavesNoKey() {
        MemorySettingsStore store;
        TransportPrefNotifier pref(store);
        QSignalSpy changed(&pref, &TransportPrefNotifier::changed);
        QVERIFY(pref.set(QString("tcp")));
        QCOMPARE(store.text("qv_transport_pref"), QString("tcp"));
        // Automatic is stored as the absence of the key, so it is removed and no empty text is
        // written.
        QVERIFY(pref.set(std::nullopt));
        QVERIFY(!store.contains("qv_transport_pref"));
        // One signal for each of the two calls, as both change the state.
        QCOMPARE(changed.count(), 2);
    }

    void autoModeSettingsLoad_data() {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<bool>("failover");
        QTest::addColumn<int>("health");
        QTest::addColumn<int>("threshold");
        QTest::newRow("empty store") << QVariantMap{} << true << 25 << 3;
        QTest::newRow("only the period")
            << QVariantMap{{"auto_health_seconds", 40}} << true << 40 << 3;
        QTest::newRow("all three") << QVariantMap{{"auto_failover_enabled", false},
                                                  {"auto_health_seconds", 10},
                                                  {"auto_fail_threshold", 5}}
                                   << false << 10 << 5;
        // One value of the wrong type discards the whole group: the failover flag is a proper
        // false, yet the expected result is true. The period is the text "40", not the number.
        QTest::newRow("wrong type keeps every default")
            << QVariantMap{{"auto_failover_enabled", false}, {"auto_health_seconds", "40"}} << true
            << 25 << 3;
        // Numbers of the right type but out of range are replaced by their defaults: 0 becomes 25
        // and -2 becomes 3.
        QTest::newRow("non-positive period falls back")
            << QVariantMap{{"auto_health_seconds", 0}, {"auto_fail_threshold", -2}} << true << 25
            << 3;
        // A timer counts in int milliseconds: a longer period would make it fire at once or
        // never, so it is held to the longest one that fits.
        QTest::newRow("longest period that fits a timer")
            << QVariantMap{{"auto_health_seconds", 2147483}} << true << 2147483 << 3;
        // 2147483 s are 2147483000 ms, just under the int maximum of 2147483647; one second more
        // gives 2147484000 and no longer fits.
        QTest::newRow("one second longer is bounded")
            << QVariantMap{{"auto_health_seconds", 2147484}} << true << 2147483 << 3;
        QTest::newRow("beyond an int is bounded")
            << QVariantMap{{"auto_health_seconds", qint64(5000000000)}} << true << 2147483 << 3;
    }

    void autoModeSettingsLoad() {
        QFETCH(QVariantMap, stored);
        QFETCH(bool, failover);
        QFETCH(int, health);
        QFETCH(int, threshold);
        MemorySettingsStore store;
        // The type of each value picks the setter, so the text "40" is stored as text and reaches
        // the loader with the wrong type. Values that are neither bool nor string, int and qint64
        // here, go in as integers.
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            if (it.value().typeId() == QMetaType::Bool) {
                store.setBoolean(it.key(), it.value().toBool());
            } else if (it.value().typeId() == QMetaType::QString) {
                store.setText(it.key(), it.value().toString());
            } else {
                store.setInteger(it.key(), it.value().toLongLong());
            }
        }
        AutoModeSettingsNotifier settings(store);
        QCOMPARE(settings.state(), (AutoModeSettings{failover, health, threshold}));
    }
};

QTEST_GUILESS_MAIN(TransportAndHealthSettingsTest)
#include "tst_transport_and_health_settings.moc"
