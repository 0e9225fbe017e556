// A start that an earlier run's required update sends straight to the update screen, as the
// entry point runs it (window, root, splash) on the simulated Windows host: the run still asks
// the backend, stays on the screen whatever it hears, and the answer decides the next start.

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include "app/qvarn_app.h"
#include "platform/settings_store.h"
#include "router/router.h"
#include "scope/app_scope.h"
#include "support/manual_timers.h"
#include "support/scope_fixture.h"
#include "support/vpn_test_host.h"
#include "updates/updater.h"

Q_IMPORT_QML_PLUGIN(QvarnPlugin)

using namespace qvarn;
using namespace qvarn::test;

namespace {

using Json = nlohmann::json;

// Holds one run of the client at a time. The settings outlive a run, so calling launch() again
// acts as the next start and sees what the previous one stored.
struct UpdateStart : ScopeFixture {
    UpdateStart() {
        useHost();
        overrides.appVersion = AppVersion{"1.0.0", "10"};
        overrides.timers = timers;
    }
    // Runs before the base's members are destroyed, so a check in flight can still end against a
    // living backend.
    ~UpdateStart() { stop(); }

    // What an earlier run kept of a required release.
    void cacheRequiredRelease() {
        const Json cached = {{"update_available", true},
                             {"latest_version", "1.2.0"},
                             {"latest_version_code", 12},
                             {"importance", "required"},
                             {"download_url", "https://downloads.example.test/qvarn-1.2.0.exe"}};
        settings->setText(UpdaterNotifier::cacheKey, QString::fromStdString(cached.dump()));
    }

    // One run of the client over the same settings and secrets.
    void launch() {
        // The previous run is torn down first, as its root still refers to the scope that build()
        // is about to replace.
        stop();
        build();
        root = std::make_unique<QvarnApp>(*scope);
        engine = std::make_unique<QQmlApplicationEngine>();
        root->loadAndStartOnFirstFrame(*engine);
    }
    void stop() {
        // Before the first launch there is no root and nothing to wait for. The result of the wait
        // is ignored, so a check that never ends delays the teardown but does not fail the test
        // here.
        if (root) {
            spinUntil([this] { return !checking(); });
        }
        // The engine with its window goes first, then the root that loaded it, then the scope the
        // root was built on.
        engine.reset();
        root.reset();
        scope.reset();
    }

    QString path() const { return root->router()->currentPath(); }
    // Idle counts as checking, so waiting for the opposite also covers a check that has not begun
    // yet.
    bool checking() const {
        const UpdateCheckPhase phase = scope->updaterProvider().state().checkPhase;
        return phase == UpdateCheckPhase::idle || phase == UpdateCheckPhase::checking;
    }
    qsizetype checks() const { return bed.backend.requestsTo("/releases/check").size(); }
    // A missing window or item gives an empty text, so the caller's comparison fails instead of a
    // null pointer being followed.
    QString shown(const char* name) const {
        auto* window = qobject_cast<QQuickWindow*>(engine->rootObjects().value(0));
        QQuickItem* item = window ? window->findChild<QQuickItem*>(name) : nullptr;
        return item ? item->property("text").toString() : QString();
    }

    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::unique_ptr<QvarnApp> root;
    std::unique_ptr<QQmlApplicationEngine> engine;
};

}  // namespace

class TestUpdateStart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QQuickStyle::setStyle("Material"); }

    void theCachedVerdictIsCheckedAndTheAnswerDecidesTheNextStart_data() {
        QTest::addColumn<QString>("importance");
        QTest::addColumn<QString>("nextStart");
        // An empty importance stands for no release policy at all, not for a release without
        // importance.
        QTest::newRow("nothing announced any more") << ""
                                                    << "/login";
        QTest::newRow("now optional") << "optional"
                                      << "/login";
        QTest::newRow("still required") << "required"
                                        << "/update-required";
    }
    void theCachedVerdictIsCheckedAndTheAnswerDecidesTheNextStart() {
        QFETCH(QString, importance);
        QFETCH(QString, nextStart);
        UpdateStart start;
        QVERIFY(start.started);
        std::optional<backend::ReleasePolicy> release;
        if (!importance.isEmpty()) {
            release = backend::ReleasePolicy{
                .latestVersion = "1.2.0", .latestVersionCode = 12, .importance = importance};
        }
        start.bed.backend.setReleasePolicy(release);
        // Stored before the launch, so the first run starts from a required release whatever the
        // backend is set to answer.
        start.cacheRequiredRelease();

        start.launch();
        QVERIFY(spinUntil([&] { return start.path() == "/update-required"; }));
        // The request count shows that the backend was really asked, and the phase shows that the
        // answer has been taken in. Either alone could hold too early.
        QVERIFY(spinUntil([&] { return start.checks() > 0 && !start.checking(); }));
        // An optional and a required release both end in updateAvailable. Just the row without a
        // policy ends in current.
        QCOMPARE(start.scope->updaterProvider().state().checkPhase,
                 release ? UpdateCheckPhase::updateAvailable : UpdateCheckPhase::current);
        // Whatever the answer, this run stays where it is and still names the release.
        QCOMPARE(start.path(), QString("/update-required"));
        // In the row without a policy the backend names no version, so 1.2.0 can come only from
        // the cached verdict.
        QVERIFY2(start.shown("updateBody").contains("важная версия 1.2.0"),
                 qPrintable(start.shown("updateBody")));
        QCOMPARE(start.shown("updateDownload"), QString("Скачать 1.2.0"));

        start.launch();
        // The second run starts from what the first one stored after the answer. The wait ends as
        // soon as the path leaves "/", so the comparison sees the first screen chosen.
        QVERIFY(spinUntil([&] { return start.path() != "/"; }));
        QCOMPARE(start.path(), nextStart);
    }
};

QTEST_MAIN(TestUpdateStart)
#include "tst_update_start_e2e.moc"
