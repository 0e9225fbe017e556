// The release checker: which records block the app or show a banner, the cached policy read at
// start, checks against the backend stand-in over real HTTPS with retries and joined callers,
// and the banner dismissal.

#include <QTest>

#include "platform/debug_log.h"
#include "platform/settings_store.h"
#include "scope/app_scope.h"
#include "support/backend/api_test_kit.h"
#include "support/platform_doubles.h"
#include "updates/updater.h"

using namespace qvarn;
using namespace qvarn::test;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

const QString failedMessage = "Не удалось проверить обновления. Проверьте интернет.";

QByteArray text(const Json& json) {
    return QByteArray::fromStdString(json.dump());
}

ReleaseCheck recordOf(const QByteArray& json) {
    return ReleaseCheck::fromJson(Json::parse(json.toStdString()));
}

// Keeps values for the run but can never persist them.
class UnwritableSettingsStore final : public MemorySettingsStore {
protected:
    bool put(const QString& key, nlohmann::json value) override {
        MemorySettingsStore::put(key, std::move(value));
        return false;
    }
};

}  // namespace

class TestUpdater : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiTestBed> bed;
    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<RecordingSleeper> sleeper;
    std::shared_ptr<FakeClock> clock;
    std::unique_ptr<AppScope> scope;

    void startScope() {
        AppScopeOverrides overrides = bed->scopeOverrides();
        overrides.settingsStore = settings;
        overrides.sleeper = sleeper;
        overrides.clock = clock;
        overrides.appVersion = AppVersion{"1.0.0", "10"};
        scope = std::make_unique<AppScope>(overrides);
    }
    UpdaterNotifier& updater() { return scope->updaterProvider(); }
    const UpdateState& state() { return updater().state(); }
    qsizetype checks() const { return bed->backend.requestsTo("/releases/check").size(); }
    void failChecks() {
        bed->backend.scriptFault("/releases/check", Fault::html(503, "<html>down</html>"));
    }
    static backend::ReleasePolicy policy(qint64 latestCode, QString importance = "optional") {
        backend::ReleasePolicy release;
        release.latestVersion = QString("1.%1.0").arg(latestCode);
        release.latestVersionCode = latestCode;
        release.importance = std::move(importance);
        return release;
    }

private Q_SLOTS:
    void init() {
        bed = std::make_unique<ApiTestBed>();
        QVERIFY2(bed->start(), qPrintable(bed->backend.errorString()));
        settings = std::make_shared<MemorySettingsStore>();
        sleeper = std::make_shared<RecordingSleeper>();
        clock = std::make_shared<FakeClock>();
        startScope();
    }

    void cleanup() {
        scope.reset();
        bed.reset();
    }

    void blockingAndBanner_data() {
        QTest::addColumn<qint64>("installed");
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<qint64>("dismissed");
        QTest::addColumn<bool>("blocks");
        QTest::addColumn<bool>("banner");
        const Json optional12 = {
            {"update_available", true}, {"latest_version_code", 12}, {"importance", "optional"}};
        Json belowMinimum = optional12;
        belowMinimum["minimum_supported_version_code"] = 11;
        Json aboveMinimum = optional12;
        aboveMinimum["minimum_supported_version_code"] = 5;
        QTest::newRow("below the minimum")
            << qint64(10) << text(belowMinimum) << qint64(0) << true << false;
        QTest::newRow("optional") << qint64(10) << text(aboveMinimum) << qint64(0) << false << true;
        QTest::newRow("optional, dismissed")
            << qint64(10) << text(aboveMinimum) << qint64(12) << false << false;
        QTest::newRow("dismissed an older one")
            << qint64(10) << text(optional12) << qint64(11) << false << true;
        QTest::newRow("recommended") << qint64(10)
                                     << text({{"update_available", true},
                                              {"latest_version_code", 11},
                                              {"importance", "recommended"}})
                                     << qint64(0) << false << true;
        QTest::newRow("recommended without latest code")
            << qint64(10) << text({{"update_available", true}, {"importance", "recommended"}})
            << qint64(0) << false << false;
        QTest::newRow("required") << qint64(10)
                                  << text({{"update_available", true},
                                           {"latest_version_code", 11},
                                           {"importance", "required"}})
                                  << qint64(0) << true << false;
        QTest::newRow("critical without importance")
            << qint64(10)
            << text(
                   {{"update_available", true}, {"latest_version_code", 11}, {"is_critical", true}})
            << qint64(0) << true << false;
        QTest::newRow("critical though marked optional") << qint64(10)
                                                         << text({{"update_available", true},
                                                                  {"latest_version_code", 11},
                                                                  {"importance", "optional"},
                                                                  {"is_critical", true}})
                                                         << qint64(0) << true << false;
        QTest::newRow("critical, already installed")
            << qint64(10)
            << text(
                   {{"update_available", true}, {"latest_version_code", 10}, {"is_critical", true}})
            << qint64(0) << false << false;
        QTest::newRow("required, older than the build") << qint64(10)
                                                        << text({{"update_available", true},
                                                                 {"latest_version_code", 9},
                                                                 {"importance", "required"}})
                                                        << qint64(0) << false << false;
        QTest::newRow("nothing available") << qint64(10)
                                           << text({{"update_available", false},
                                                    {"latest_version_code", 99},
                                                    {"importance", "required"}})
                                           << qint64(0) << false << false;
        QTest::newRow("neutral") << qint64(10) << text(neutralReleaseCheck().toJson()) << qint64(0)
                                 << false << false;
    }

    void blockingAndBanner() {
        QFETCH(qint64, installed);
        QFETCH(QByteArray, record);
        QFETCH(qint64, dismissed);
        QFETCH(bool, blocks);
        QFETCH(bool, banner);
        UpdateState updateState;
        updateState.currentVersionCode = installed;
        updateState.dismissedVersionCode = dismissed;
        updateState.check = recordOf(record);
        QCOMPARE(updateState.blocksApp(), blocks);
        QCOMPARE(updateState.hasOptionalBanner(), banner);
    }

    void copyWithClearingWinsOverANewError() {
        UpdateState updateState;
        updateState.checkError = "old";
        QCOMPARE(*updateState.copyWith({.checkPhase = UpdateCheckPhase::checking}).checkError,
                 QString("old"));
        QVERIFY(!updateState.copyWith({.checkError = QString("new"), .clearCheckError = true})
                     .checkError);
    }

    void versionCodeFromTheBuildNumber_data() {
        QTest::addColumn<QString>("buildNumber");
        QTest::addColumn<qint64>("code");
        QTest::newRow("number") << "142" << qint64(142);
        QTest::newRow("not a number") << "dev" << qint64(1);
        QTest::newRow("empty") << "" << qint64(1);
        QTest::newRow("dotted") << "1.2" << qint64(1);
    }

    void versionCodeFromTheBuildNumber() {
        QFETCH(QString, buildNumber);
        QFETCH(qint64, code);
        QCOMPARE((AppVersion{"1.0.0", buildNumber}.versionCode()), code);
    }

    void successfulChecksKeepAnAnnouncedUpdateAndForgetItAfterwards() {
        backend::ReleasePolicy release = policy(12, "recommended");
        release.releaseNotes = "Быстрее подключается";
        release.sha256 = "ab12";
        bed->backend.setReleasePolicy(release);
        awaitTask(updater().bootstrap());

        QCOMPARE(state().currentVersionCode, qint64(10));
        QCOMPARE(state().currentVersionName, QString("1.0.0"));
        QCOMPARE(state().checkPhase, UpdateCheckPhase::updateAvailable);
        QCOMPARE(state().check.latest_version_code, std::optional<qint64>(12));
        QCOMPARE(state().lastCheckedAt, std::optional<QDateTime>(clock->now()));
        QVERIFY(state().hasOptionalBanner());
        const RecordedRequest request = bed->backend.requestsTo("/releases/check").value(0);
        QCOMPARE(request.query.queryItemValue("platform"), QString("windows"));
        QCOMPARE(request.query.queryItemValue("version_code"), QString("10"));
        const Json cached = Json::parse(settings->text(UpdaterNotifier::cacheKey)->toStdString());
        QCOMPARE(cached.size(), size_t(11));
        QCOMPARE(ReleaseCheck::fromJson(cached), state().check);

        bed->backend.setReleasePolicy(std::nullopt);
        awaitTask(updater().check());
        QCOMPARE(state().checkPhase, UpdateCheckPhase::current);
        QVERIFY(!state().hasOptionalBanner());
        QVERIFY(!settings->contains(UpdaterNotifier::cacheKey));
    }

    void cachedPolicyAtStart_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("applies");
        QTest::addColumn<bool>("kept");
        const Json blocking = {{"update_available", true},
                               {"latest_version", "1.12.0"},
                               {"latest_version_code", 12},
                               {"importance", "required"}};
        Json installed = blocking;
        installed["latest_version_code"] = 10;
        Json withdrawn = blocking;
        withdrawn["update_available"] = false;
        QTest::newRow("newer release") << text(blocking) << true << true;
        QTest::newRow("already installed") << text(installed) << false << false;
        QTest::newRow("nothing announced") << text(withdrawn) << false << false;
        QTest::newRow("not JSON") << QByteArray("{\"update_available\": tru") << false << false;
        QTest::newRow("wrong type") << text({{"update_available", "yes"}}) << false << false;
        QTest::newRow("JSON but no object") << QByteArray("[1, 2]") << false << true;
        QTest::newRow("empty") << QByteArray() << false << true;
    }

    void cachedPolicyAtStart() {
        QFETCH(QByteArray, stored);
        QFETCH(bool, applies);
        QFETCH(bool, kept);
        settings->setText(UpdaterNotifier::cacheKey, QString::fromUtf8(stored));
        failChecks();
        awaitTask(updater().bootstrap());
        QCOMPARE(state().check, applies ? recordOf(stored) : neutralReleaseCheck());
        QCOMPARE(settings->contains(UpdaterNotifier::cacheKey), kept);
        // A failed check leaves the cached verdict alone.
        QCOMPARE(state().checkPhase, UpdateCheckPhase::failed);
        QCOMPARE(state().blocksApp(), applies);
    }

    void failedAttemptsAreRetriedWithGrowingWaits_data() {
        QTest::addColumn<int>("maxAttempts");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<QList<qint64>>("waits");
        QTest::newRow("zero means one") << 0 << 1 << QList<qint64>{};
        QTest::newRow("negative means one") << -4 << 1 << QList<qint64>{};
        QTest::newRow("two") << 2 << 2 << QList<qint64>{1000};
        QTest::newRow("three") << 3 << 3 << QList<qint64>{1000, 2000};
        QTest::newRow("seven means three") << 7 << 3 << QList<qint64>{1000, 2000};
    }

    void failedAttemptsAreRetriedWithGrowingWaits() {
        QFETCH(int, maxAttempts);
        QFETCH(int, attempts);
        QFETCH(QList<qint64>, waits);
        failChecks();
        DebugLogCapture log;
        awaitTask(updater().check(maxAttempts));
        QCOMPARE(checks(), attempts);
        QCOMPARE(sleeper->durations(), waits);
        QCOMPARE(state().checkPhase, UpdateCheckPhase::failed);
        QCOMPARE(state().checkError, std::optional<QString>(failedMessage));
        QCOMPARE(log.lines().size(), 1);
        const QString line = log.lines().first();
        QVERIFY2(line.startsWith(QString("Update check failed after %1 attempts: ").arg(attempts)),
                 qPrintable(line));
        QVERIFY2(line.contains("503"), qPrintable(line));
    }

    void aFailedCheckKeepsTheKnownPolicy() {
        bed->backend.setReleasePolicy(policy(12, "required"));
        awaitTask(updater().bootstrap());
        QVERIFY(state().blocksApp());
        failChecks();
        awaitTask(updater().check());
        QVERIFY(state().blocksApp());
        QCOMPARE(state().checkPhase, UpdateCheckPhase::failed);
        bed->backend.clearFaults();
        awaitTask(updater().check());
        QVERIFY(!state().checkError);
        QCOMPARE(state().checkPhase, UpdateCheckPhase::updateAvailable);
    }

    void aCheckThatCannotBeRememberedFails() {
        settings = std::make_shared<UnwritableSettingsStore>();
        startScope();
        bed->backend.setReleasePolicy(policy(12));
        DebugLogCapture log;
        awaitTask(updater().check());
        QCOMPARE(state().checkPhase, UpdateCheckPhase::failed);
        QVERIFY(log.contains("Update check failed after 1 attempts: "));
    }

    void aSecondCheckJoinsTheRunningOne() {
        failChecks();
        QCoro::Task<> first = updater().check(1);
        QCoro::Task<> second = updater().check(3);
        awaitTask(std::move(second));
        awaitTask(std::move(first));
        QCOMPARE(checks(), 1);
        QVERIFY(sleeper->durations().isEmpty());
        // Once finished, the next call checks again.
        awaitTask(updater().check());
        QCOMPARE(checks(), 2);
    }

    void bootstrapRunsOncePerProcess() {
        QCoro::Task<> root = updater().bootstrap();
        QCoro::Task<> splash = updater().bootstrap();
        awaitTask(std::move(splash));
        awaitTask(std::move(root));
        awaitTask(updater().bootstrap());
        QCOMPARE(checks(), 1);
        QCOMPARE(state().checkPhase, UpdateCheckPhase::current);
    }

    void dismissedBannerStaysHiddenUntilANewerRelease() {
        bed->backend.setReleasePolicy(policy(12));
        awaitTask(updater().bootstrap());
        QVERIFY(updater().hasOptionalBanner());
        updater().dismissCurrent();
        QVERIFY(!updater().hasOptionalBanner());
        QCOMPARE(settings->integer(UpdaterNotifier::dismissedKey), std::optional<qint64>(12));

        startScope();  // the next start
        awaitTask(updater().bootstrap());
        QCOMPARE(state().dismissedVersionCode, qint64(12));
        QVERIFY(!updater().hasOptionalBanner());

        bed->backend.setReleasePolicy(policy(13));
        awaitTask(updater().check());
        QVERIFY(updater().hasOptionalBanner());
    }

    void dismissingWithoutALatestCodeDoesNothing() {
        bed->backend.scriptFault(
            "/releases/check",
            Fault::answer(200, {{"update_available", true}, {"importance", "recommended"}}));
        awaitTask(updater().bootstrap());
        updater().dismissCurrent();
        QCOMPARE(state().dismissedVersionCode, qint64(0));
        QVERIFY(!settings->contains(UpdaterNotifier::dismissedKey));
    }

    void aDisposedCheckerDropsTheResultSilently() {
        auto client = bed->client;
        auto standalone = std::make_unique<UpdaterNotifier>(
            [client] { return client; }, *settings, *sleeper, *clock, AppVersion{"1.0.0", "10"});
        bed->backend.scriptFault("/releases/check",
                                 Fault::html(503, "<html>down</html>").after(100ms));
        DebugLogCapture log;
        QCoro::Task<> running = standalone->check(3);
        standalone.reset();
        awaitTask(std::move(running));
        QCOMPARE(checks(), 1);
        QVERIFY(sleeper->durations().isEmpty());
        QVERIFY(log.lines().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestUpdater)
#include "tst_updater.moc"
