// The root component runs the release checker against the backend stand-in: a required update
// replaces whatever is shown with "/update-required", also from the policy cached by an
// earlier run before any answer arrives; a return to the foreground checks again.

#include <QSignalSpy>
#include <QTest>

#include "app/qvarn_app.h"
#include "platform/settings_store.h"
#include "scope/app_scope.h"
#include "support/backend/api_test_kit.h"
#include "support/platform_doubles.h"
#include "updates/updater.h"

using namespace qvarn;
using namespace qvarn::test;
using Json = nlohmann::json;

class TestUpdateRouting : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiTestBed> bed;
    // Shared with the scope, so a test can plant a cached verdict before the start and look at
    // what the updater stored.
    std::shared_ptr<MemorySettingsStore> settings;
    std::shared_ptr<RecordingSleeper> sleeper;
    std::unique_ptr<AppScope> scope;
    std::unique_ptr<QvarnApp> root;

    UpdaterNotifier& updater() { return scope->updaterProvider(); }
    Router& router() { return *root->router(); }
    // Counts requests, not calls of check(): one call that retries adds several.
    qsizetype checks() const { return bed->backend.requestsTo("/releases/check").size(); }
    void failChecks() {
        bed->backend.scriptFault("/releases/check", Fault::html(503, "<html>down</html>"));
    }
    // Idle does not count as finished, since no check has begun then.
    bool checkFinished() {
        const UpdateCheckPhase phase = updater().state().checkPhase;
        return phase != UpdateCheckPhase::idle && phase != UpdateCheckPhase::checking;
    }

private Q_SLOTS:
    void init() {
        bed = std::make_unique<ApiTestBed>();
        QVERIFY2(bed->start(), qPrintable(bed->backend.errorString()));
        settings = std::make_shared<MemorySettingsStore>();
        sleeper = std::make_shared<RecordingSleeper>();
        AppScopeOverrides overrides = bed->scopeOverrides();
        overrides.settingsStore = settings;
        overrides.sleeper = sleeper;
        // Build 10 is what the release codes are measured against. A minimum of 11 makes a release
        // required, while a latest code of 12 without a minimum is merely an optional update.
        overrides.appVersion = AppVersion{"1.0.0", "10"};
        scope = std::make_unique<AppScope>(overrides);
        root = std::make_unique<QvarnApp>(*scope);
    }

    void cleanup() {
        // Let a check still running end before the stand-in goes away.
        QVERIFY(spinUntil(
            [this] { return updater().state().checkPhase != UpdateCheckPhase::checking; }));
        // The root was built on the scope and the scope on the bed's overrides, so they go in the
        // reverse order.
        root.reset();
        scope.reset();
        bed.reset();
    }

    void requiredReleaseReplacesTheStack() {
        backend::ReleasePolicy release;
        release.latestVersionCode = 12;
        release.minimumSupportedVersionCode = 11;
        bed->backend.setReleasePolicy(release);
        // A second screen on the stack shows that the update screen replaces everything: pushed on
        // top, it would leave more than one entry.
        router().push("/settings");
        root->start();
        updater().bootstrap();  // as the splash does
        QVERIFY(spinUntil([this] { return router().currentPath() == "/update-required"; }));
        QCOMPARE(router().stack(), QStringList{"/update-required"});
        QVERIFY(settings->contains(UpdaterNotifier::cacheKey));

        // Later verdicts, blocking or not, never navigate away or again.
        QSignalSpy navigations(&router(), &Router::navigated);
        // The first check hears the blocking verdict again, the second hears of no release and
        // lifts the block. The spy was set up after the first navigation, so it must count none.
        awaitTask(updater().check());
        bed->backend.setReleasePolicy(std::nullopt);
        awaitTask(updater().check());
        QVERIFY(!updater().blocksApp());
        QCOMPARE(navigations.count(), 0);
        QCOMPARE(router().currentPath(), QString("/update-required"));
    }

    void optionalReleaseLeavesTheAppAlone() {
        backend::ReleasePolicy release;
        release.latestVersionCode = 12;
        bed->backend.setReleasePolicy(release);
        root->start();
        awaitTask(updater().bootstrap());
        QVERIFY(updater().hasOptionalBanner());
        QCOMPARE(router().currentPath(), QString("/"));
    }

    void cachedRequiredReleaseBlocksBeforeTheFirstAnswer() {
        const Json cached = {{"update_available", true},
                             {"latest_version", "1.2.0"},
                             {"latest_version_code", 12},
                             {"importance", "required"}};
        // Has to be stored before start(), because the path is compared right after it, with no
        // event loop run in between.
        settings->setText(UpdaterNotifier::cacheKey, QString::fromStdString(cached.dump()));
        failChecks();
        root->start();
        // Nothing has been asked yet: the first check is the splash's, after the clean-up.
        QCOMPARE(router().currentPath(), QString("/update-required"));
        QCOMPARE(updater().state().checkPhase, UpdateCheckPhase::idle);
        // The condition never holds, so the wait runs to its limit and gives a premature request
        // time to reach the backend.
        spinUntil([] { return false; }, 100);
        QCOMPARE(checks(), 0);

        awaitTask(updater().bootstrap());
        // The failing backend is asked three times before the check gives up, and the cached
        // verdict still holds the screen.
        QCOMPARE(checks(), 3);
        QCOMPARE(updater().state().checkPhase, UpdateCheckPhase::failed);
        QCOMPARE(router().currentPath(), QString("/update-required"));
    }

    void returningToTheForegroundChecksWithTwoAttempts() {
        failChecks();
        root->start();
        // Ends the first check, so that the phase is failed. Requests and pauses are then cleared,
        // and the counts below belong to the return alone.
        awaitTask(updater().bootstrap());
        bed->backend.clearRequests();
        sleeper->clear();

        // Going to the background starts nothing: the phase stays failed. Becoming active sets it
        // to checking before the call returns.
        root->handleApplicationState(Qt::ApplicationHidden);
        QCOMPARE(updater().state().checkPhase, UpdateCheckPhase::failed);
        root->handleApplicationState(Qt::ApplicationActive);
        QCOMPARE(updater().state().checkPhase, UpdateCheckPhase::checking);
        QVERIFY(spinUntil([this] { return checkFinished(); }));
        QCOMPARE(checks(), 2);
        // Two attempts have one pause between them, and none follows the last.
        QCOMPARE(sleeper->durations(), QList<qint64>{1000});
    }
};

QTEST_MAIN(TestUpdateRouting)
#include "tst_update_routing.moc"
