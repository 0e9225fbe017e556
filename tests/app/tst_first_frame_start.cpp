// The client's start as the entry point runs it: the window comes up on the splash, and only
// once it has shown its first frame does the root start (its hooks, then what hangs on it),
// followed by the splash's start-up sequence. A window that shows no frame starts all the same
// when the limit for its first frame runs out.

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include "app/qvarn_app.h"
#include "platform/secret_store.h"
#include "platform/settings_store.h"
#include "platform/system_info.h"
#include "scope/app_scope.h"
#include "support/manual_timers.h"
#include "support/platform_doubles.h"
#include "support/scripted_process_runner.h"
#include "updates/updater.h"
#include "vpn/vpn_service.h"

Q_IMPORT_QML_PLUGIN(QvarnPlugin)

using namespace qvarn;
using namespace qvarn::test;

namespace {

struct Launch {
    std::shared_ptr<ScriptedProcessRunner> processes = std::make_shared<ScriptedProcessRunner>();
    std::shared_ptr<RecordingSleeper> sleeper = std::make_shared<RecordingSleeper>();
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::unique_ptr<AppScope> scope;
    std::unique_ptr<QvarnApp> root;
    std::unique_ptr<QQmlApplicationEngine> engine;
    // What had run when the root's start was announced.
    int startsAnnounced = 0;
    qsizetype programsRunAtStart = -1;
    qsizetype waitsAtStart = -1;

    // hidden: the window is hidden before it can draw, so no frame ever comes.
    explicit Launch(bool hidden = false) {
        auto system = std::make_shared<FixedSystemInfo>();
        VpnService::resetInstance(
            VpnPlatform{processes, system, std::make_shared<RecordingSleeper>()});
        AppScopeOverrides overrides;
        overrides.settingsStore = std::make_shared<MemorySettingsStore>();
        overrides.secretStore = std::make_shared<MemorySecretStore>();
        overrides.systemInfo = system;
        overrides.processRunner = processes;
        overrides.sleeper = sleeper;
        overrides.timers = timers;
        // The release check goes nowhere and its retries do not wait.
        overrides.apiBaseUrl = QStringLiteral("https://127.0.0.1:9");
        scope = std::make_unique<AppScope>(overrides);
        root = std::make_unique<QvarnApp>(*scope);
        QObject::connect(root.get(), &QvarnApp::started, root.get(), [this] {
            ++startsAnnounced;
            programsRunAtStart = processes->runs.size();
            waitsAtStart = sleeper->durations().size();
        });
        engine = std::make_unique<QQmlApplicationEngine>();
        root->loadAndStartOnFirstFrame(*engine);
        if (hidden && window()) {
            window()->hide();
        }
    }
    // The start-up sequence runs out before the window goes, so none of its waits is left.
    ~Launch() {
        if (startsAnnounced > 0) {
            spinUntil([this] {
                return sleeper->durations().contains(4000) && sleeper->waiting() == 0 &&
                       root->updater()->state().checkPhase != UpdateCheckPhase::checking;
            });
        }
        engine.reset();
        root.reset();
        scope.reset();
        VpnService::resetInstance(VpnPlatform{std::make_shared<ScriptedProcessRunner>(),
                                              std::make_shared<FixedSystemInfo>(),
                                              std::make_shared<RecordingSleeper>()});
    }

    QQuickWindow* window() const {
        return qobject_cast<QQuickWindow*>(engine->rootObjects().value(0));
    }
    bool nothingStarted() const {
        return startsAnnounced == 0 && processes->runs.isEmpty() &&
               sleeper->durations().isEmpty() &&
               root->updater()->state().checkPhase == UpdateCheckPhase::idle;
    }
    bool sequenceRan() const { return sleeper->durations().contains(4000); }
};

}  // namespace

class TestFirstFrameStart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QQuickStyle::setStyle("Material"); }

    void theStartWaitsForTheFirstFrame() {
        Launch launch;
        QVERIFY(launch.window());
        // The splash is placed and drawn, but nothing of the start has run yet.
        QCOMPARE(launch.root->router()->currentPath(), QString("/"));
        QVERIFY(launch.window()->findChild<QQuickItem*>("splashMark"));
        QVERIFY(launch.nothingStarted());
        QCOMPARE(launch.timers->armed(),
                 (QList<ManualTimers::Armed>{{QvarnApp::firstFrameLimit, false}}));

        // The frame starts it: the limit for it is never fired here.
        QVERIFY(spinUntil([&] { return launch.startsAnnounced > 0; }));
        // The root's hooks and what hangs on them come first, then the splash's sequence.
        QCOMPARE(launch.programsRunAtStart, 0);
        QCOMPARE(launch.waitsAtStart, 0);
        QVERIFY(spinUntil([&] { return launch.sequenceRan(); }));
        QCOMPARE(launch.startsAnnounced, 1);
        // The limit for the first frame is off once the frame came.
        QCOMPARE(launch.timers->running(), 0);
    }

    void aWindowThatShowsNoFrameStartsAtTheLimit() {
        Launch launch(/*hidden=*/true);
        QVERIFY(launch.window());
        for (int turn = 0; turn < 20; ++turn) {
            QCoreApplication::processEvents();
        }
        QVERIFY(launch.nothingStarted());

        QVERIFY(launch.timers->fire());
        QCOMPARE(launch.startsAnnounced, 1);
        QCOMPARE(launch.programsRunAtStart, 0);
        QVERIFY(spinUntil([&] { return launch.sequenceRan(); }));
        // A frame that comes later starts nothing again.
        launch.window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(launch.window()));
        QSignalSpy frames(launch.window(), &QQuickWindow::frameSwapped);
        launch.window()->update();
        QVERIFY(frames.wait(5000));
        QCoreApplication::processEvents();
        QCOMPARE(launch.startsAnnounced, 1);
    }
};

QTEST_MAIN(TestFirstFrameStart)
#include "tst_first_frame_start.moc"
