// How this installation describes itself to the backend: the install id made once and kept,
// and the device's platform, model and name.

#include <QRegularExpression>
#include <QTest>

#include "base/state_error.h"
#include "platform/settings_store.h"
#include "platform/system_info.h"
#include "scope/app_scope.h"
#include "session/device_identity.h"
#include "support/backend/api_test_kit.h"
#include "support/platform_doubles.h"

using namespace qvarn;
using namespace qvarn::test;

namespace {

// Keeps values for the run but can never persist them.
class UnwritableSettingsStore final : public MemorySettingsStore {
protected:
    // The value goes to the in-memory store first and only then is the write reported as failed,
    // so a reader in the same run can find a value that the caller was told is not stored.
    bool put(const QString& key, nlohmann::json value) override {
        MemorySettingsStore::put(key, std::move(value));
        return false;
    }
};

}  // namespace

class TestDeviceIdentity : public QObject {
    Q_OBJECT

    static AppScopeOverrides overridesWith(std::shared_ptr<SettingsStore> settings,
                                           std::shared_ptr<Clock> clock) {
        AppScopeOverrides overrides;
        overrides.settingsStore = std::move(settings);
        overrides.clock = std::move(clock);
        overrides.secretStore = std::make_shared<MemorySecretStore>();
        overrides.apiBaseUrl = QStringLiteral("https://127.0.0.1:9");
        return overrides;
    }

private Q_SLOTS:
    void modelNameTellsWindows11Apart_data() {
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("model");
        QTest::newRow("windows 11") << "Windows 10 Pro"
                                    << "22631"
                                    << "Windows 11 Pro";
        // This row and the next pin the boundary from both sides: build 22000 turns the 10 in the
        // name into 11, build 21999 leaves it.
        QTest::newRow("first windows 11 build") << "Windows 10 Home"
                                                << "22000"
                                                << "Windows 11 Home";
        QTest::newRow("last windows 10 build") << "Windows 10 Pro"
                                               << "21999"
                                               << "Windows 10 Pro";
        QTest::newRow("windows 10") << "Windows 10 Enterprise"
                                    << "19045"
                                    << "Windows 10 Enterprise";
        QTest::newRow("already eleven") << "Windows 11 Pro"
                                        << "26100"
                                        << "Windows 11 Pro";
        // A build that does not read as one whole number gives no ground for a correction, so the
        // product name stays as it is.
        QTest::newRow("unreadable build") << "Windows 10 Pro"
                                          << "6.1.0-18-amd64"
                                          << "Windows 10 Pro";
        QTest::newRow("missing product name") << ""
                                              << "22631"
                                              << "";
    }

    void modelNameTellsWindows11Apart() {
        QFETCH(QString, product);
        QFETCH(QString, build);
        QFETCH(QString, model);
        QCOMPARE(deviceModelName(product, build), model);
    }

    void deviceMetaComesFromTheSystem() {
        auto system = std::make_shared<FixedSystemInfo>();
        system->computer = "ANNA-LAPTOP";
        system->product = "Windows 10 Pro";
        system->build = "22631";
        AppScopeOverrides overrides =
            overridesWith(std::make_shared<MemorySettingsStore>(), std::make_shared<FakeClock>());
        // The helper leaves systemInfo alone, so it is set here, before the scope is built from
        // the overrides. Build 22631 is past 22000, which is why the model below says 11 though
        // the product says 10.
        overrides.systemInfo = system;
        AppScope scope(overrides);
        const DeviceMeta meta = awaitTask(scope.deviceMetaProvider().get());
        QCOMPARE(meta.platform, QString("windows"));
        QCOMPARE(meta.model, QString("Windows 11 Pro"));
        QCOMPARE(meta.name, QString("ANNA-LAPTOP"));
    }

    void installIdSuffixHasSevenDigits_data() {
        QTest::addColumn<qint64>("millis");
        QTest::addColumn<QString>("suffix");
        // The suffix is millis % 8999999 + 1000000. The remainder runs from 0 to 8999998, so the
        // sum runs from 1000000 to 9999998 and has seven digits without padding.
        QTest::newRow("zero") << qint64(0) << "1000000";
        QTest::newRow("largest remainder") << qint64(8999998) << "9999998";
        // 8999999 % 8999999 is 0, so the suffix starts over at its smallest value.
        QTest::newRow("wraps at 8999999") << qint64(8999999) << "1000000";
        QTest::newRow("today") << qint64(1'780'000'000'000)
                               << QString::number(1'780'000'000'000 % 8999999 + 1000000);
    }

    void installIdSuffixHasSevenDigits() {
        QFETCH(qint64, millis);
        QFETCH(QString, suffix);
        // The first argument becomes the part before the dash in base 36, where 35 is the single
        // digit z.
        QCOMPARE(formatInstallId(35, millis), "z-" + suffix);
    }

    void installIdIsMadeOnceAndReadBack() {
        auto settings = std::make_shared<MemorySettingsStore>();
        auto clock = std::make_shared<FakeClock>(QDateTime::fromMSecsSinceEpoch(1'780'000'000'123));
        // Adds the part below a millisecond: 1780000000123 ms and 456 µs make 1780000000123456 µs.
        clock->setMicros(456);
        QString first;
        {
            // The block destroys this scope before the second one is built, so the settings store
            // and the clock are all that the two starts share.
            AppScope scope(overridesWith(settings, clock));
            first = awaitTask(scope.installIdProvider().get());
        }
        // 1780000000123456 µs in base 36, then 1780000000123 % 8999999 + 1000000.
        QCOMPARE(first, QString("hiygplu2ps-%1").arg(1'780'000'000'123 % 8999999 + 1000000));
        QVERIFY(QRegularExpression("^[0-9a-z]+-[1-9][0-9]{6}$").match(first).hasMatch());
        QCOMPARE(settings->text("qv_install_id"), first);

        // A day later a newly made id would differ in both parts, so an equal id can only have
        // come from the settings.
        clock->advance(std::chrono::hours(24));
        AppScope secondStart(overridesWith(settings, clock));
        QCOMPARE(awaitTask(secondStart.installIdProvider().get()), first);
    }

    void installIdThatCannotBeStoredFails() {
        AppScope scope(overridesWith(std::make_shared<UnwritableSettingsStore>(),
                                     std::make_shared<FakeClock>()));
        // An id that cannot be stored would be a different one at the next start, so the provider
        // fails with a StateError instead of handing it out. Asking again fails too, although the
        // store still holds the value in memory.
        const auto failure = failureOf<StateError>(scope.installIdProvider().get());
        QVERIFY(failure.has_value());
        // The failure stays for the run.
        QVERIFY(failureOf<StateError>(scope.installIdProvider().get()).has_value());
    }
};

QTEST_GUILESS_MAIN(TestDeviceIdentity)
#include "tst_device_identity.moc"
