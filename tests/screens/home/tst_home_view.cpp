// The home screen in the real window: the connect control while an attempt runs, the plan
// upsell sheet and its two actions, the optional-update banner, and the required-update screen
// that replaces everything.

#include <QQuickStyle>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include "platform/settings_store.h"
#include "platform/url_opener.h"
#include "router/router.h"
#include "scope/app_scope.h"
#include "screens/qml_shell.h"
#include "session/session.h"
#include "support/platform_doubles.h"
#include "support/scope_fixture.h"
#include "vpn/vpn_service.h"

// Drives the home screen and its neighbours through a loaded QML shell. Each test body builds a
// World, which fills the test backend and the overrides first and loads the shell last, then waits
// for the router to settle before touching anything. From there a test taps controls by object
// name and compares what comes out: shown texts, the router's location, URLs handed to the opener,
// or requests the backend recorded. Work finishes asynchronously, so most outcomes are awaited
// with spinUntil rather than read at once.
Q_IMPORT_QML_PLUGIN(QvarnPlugin)

using namespace qvarn;
using namespace qvarn::test;

// Lets VpnState travel in a QVariant, which the addColumn and QFETCH calls for it depend on.
Q_DECLARE_METATYPE(qvarn::VpnState)

namespace {

struct World : ScopeFixture {
    // The shell is created last because it takes the overrides as they stand; an opener or sleeper
    // set afterwards could come too late. Without an argument the backend gets an empty release
    // policy.
    explicit World(std::optional<backend::ReleasePolicy> release = std::nullopt) {
        backend::Account owner{.email = "ann@example.com", .password = "secret1"};
        owner.subscription = backend::Subscription{};  // "month", 1 месяц
        signIn(owner);
        bed.backend.addServer({.code = "nl-ams-1", .endpoint = "127.0.0.88:443"});
        bed.backend.setReleasePolicy(std::move(release));
        overrides.urlOpener = opener;
        overrides.sleeper = std::make_shared<RecordingSleeper>();
        shell = std::make_unique<QmlShell>(overrides);
    }

    // The splash has sent the signed-in user on, and its registration of this computer is done.
    bool settledOn(const QString& path) {
        // The order matters: screenStack is dereferenced without a null check, so it is looked up
        // only after the shell is ready and the router has reached the path. Waiting for busy to
        // clear keeps taps from landing on a screen still in transition.
        return shell->ready() &&
               spinUntil([&] { return shell->root->router()->currentPath() == path; }) &&
               spinUntil(
                   [&] { return !shell->find<QObject>("screenStack")->property("busy").toBool(); });
    }
    bool registered() {
        return spinUntil([&] { return bed.backend.devices(account).size() == 1; });
    }
    QObject* homeState() const { return shell->find<QObject>("homeState"); }
    // Null when the named object is not an item or shown() yields none, so callers should have
    // established that it is on screen.
    QQuickItem* item(const QString& name) const {
        return qobject_cast<QQuickItem*>(shell->shown(name));
    }

    std::shared_ptr<RecordingUrlOpener> opener = std::make_shared<RecordingUrlOpener>();
    // Declared after the opener and therefore destroyed before it and before the fixture base.
    std::unique_ptr<QmlShell> shell;
};

// Only "required" raises the minimum supported code, to 7, the same as the latest, so no older
// code satisfies the policy. Other values leave the minimum at its default.
backend::ReleasePolicy release(const QString& importance) {
    backend::ReleasePolicy policy;
    policy.latestVersion = "1.4.0";
    policy.latestVersionCode = 7;
    policy.importance = importance;
    policy.releaseNotes = "Быстрее выбираем сервер";
    policy.downloadUrl = "https://downloads.example.test/qvarn-1.4.0.exe";
    if (importance == "required") {
        policy.minimumSupportedVersionCode = 7;
    }
    return policy;
}

}  // namespace

class TestHomeView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The Controls style has to be chosen before any QML that imports Controls is loaded, so it is
    // set once ahead of all tests.
    void initTestCase() { QQuickStyle::setStyle("Material"); }

    // While the attempt looks up the device, the control spins: neither a second tap nor Enter
    // starts another attempt, also when the last one had failed.
    void aSecondTapOrEnterWhileConnectingStartsNothing_data() {
        QTest::addColumn<VpnState>("published");
        QTest::newRow("down") << VpnState::disconnected;
        QTest::newRow("after a failure") << VpnState::error;
    }
    void aSecondTapOrEnterWhileConnectingStartsNothing() {
        QFETCH(VpnState, published);
        World world;
        QVERIFY2(world.started, qPrintable(world.bed.backend.errorString()));
        QVERIFY(world.settledOn("/home") && world.registered());
        QmlShell& shell = *world.shell;
        // Emits the service's signal directly, so the view receives the state without a connection
        // being made. The wait that follows proves the view took it before the attempt begins.
        Q_EMIT VpnService::instance().stateStream(published);
        QVERIFY(spinUntil([&] {
            return world.homeState()->property("buttonState").toString() == vpnStateName(published);
        }));
        // Holding the GET answer keeps the attempt in flight for as long as the test needs; other
        // methods on the path are not covered by this fault.
        world.bed.backend.scriptFault("/devices", Fault::heldBack().on("GET"));

        QVERIFY(shell.tap("connectButton"));
        QVERIFY(
            spinUntil([&] { return !world.bed.backend.requestsTo("/devices", "GET").isEmpty(); }));
        QCOMPARE(world.homeState()->property("buttonState").toString(), QString("connecting"));
        QVERIFY(shell.tap("connectButton"));
        // Key events sent to the window go to the item with active focus, so the button must have
        // it first. Return and keypad Enter are separate key codes, hence two clicks.
        world.item("connectButton")->forceActiveFocus();
        QTest::keyClick(shell.window(), Qt::Key_Return);
        QTest::keyClick(shell.window(), Qt::Key_Enter);
        // Gives anything queued by the extra tap and keys a chance to run while the first attempt
        // is still held.
        QCoreApplication::processEvents();

        // The fault is cleared before the release so that later requests are not held in turn.
        world.bed.backend.clearFaults();
        world.bed.backend.releaseHeldAnswers();
        QVERIFY(spinUntil([&] { return !world.homeState()->property("busy").toBool(); }));
        // Counted only after busy has dropped: a second attempt would have shown up as another
        // GET.
        QCOMPARE(world.bed.backend.requestsTo("/devices", "GET").size(), qsizetype(1));
    }

    // The offer of the next longer plan: the sheet by its name, "Не сейчас" closes it where it
    // stands, the main action opens the subscription screen with that plan picked.
    void theUpsellSheetOffersTheNextPlan_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("path");
        QTest::newRow("not now") << "upsellLater"
                                 << "/home";
        QTest::newRow("switch") << "upsellSwitch"
                                << "/subscription";
    }
    void theUpsellSheetOffersTheNextPlan() {
        QFETCH(QString, action);
        QFETCH(QString, path);
        World world;
        QVERIFY2(world.started, qPrintable(world.bed.backend.errorString()));
        // The owner is on "month". Three months at 100 cost 300, the quarter plan costs 270, and
        // the 30 saved is the 10% in the headline.
        world.bed.backend.addPlan({0, "month", "1 месяц", 30, 0, 100});
        world.bed.backend.addPlan({0, "quarter", "3 месяца", 90, 0, 270});
        QVERIFY(world.settledOn("/home"));
        QmlShell& shell = *world.shell;
        // Fully slid in, so a tap lands where the button rests.
        QVERIFY(spinUntil([&] {
            // The sheet may not exist yet on early passes, so null counts as not opened.
            QObject* sheet = shell.shown("planUpsellSheet");
            return sheet && sheet->property("opened").toBool();
        }));
        QCOMPARE(shell.text("upsellHeadline"), QString("Экономьте 10% каждый месяц"));
        QCOMPARE(shell.text("upsellSwitch"), QString("Перейти на 3 месяца · 270 ⭐"));
        QCOMPARE(shell.text("upsellLater"), QString("Не сейчас"));

        QVERIFY(shell.tap(action));
        QVERIFY(spinUntil([&] { return !shell.isShown("planUpsellSheet"); }));
        QVERIFY(spinUntil([&] { return shell.root->router()->currentPath() == path; }));
        // currentPath() leaves out the query, so the picked plan is checked through
        // currentLocation().
        if (path == "/subscription") {
            QCOMPARE(shell.root->router()->currentLocation(),
                     QString("/subscription?plan=quarter"));
            QVERIFY(spinUntil(
                [&] { return shell.text("purchaseButton") == "Перейти на 3 месяца · 270 ⭐"; }));
        }
    }

    void theOptionalBannerOffersTheDownloadUntilDismissed_data() {
        QTest::addColumn<QString>("importance");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("optional") << "optional"
                                  << "Необязательное — можно отложить.";
        QTest::newRow("recommended") << "recommended"
                                     << "Рекомендуем установить в ближайшее время.";
    }
    void theOptionalBannerOffersTheDownloadUntilDismissed() {
        QFETCH(QString, importance);
        QFETCH(QString, subtitle);
        World world(release(importance));
        QVERIFY2(world.started, qPrintable(world.bed.backend.errorString()));
        QVERIFY(world.settledOn("/home"));
        QmlShell& shell = *world.shell;
        QVERIFY(spinUntil([&] { return shell.isShown("optionalUpdateBanner"); }));
        QCOMPARE(shell.text("bannerTitle"), QString("Есть обновление 1.4.0"));
        QCOMPARE(shell.text("bannerSubtitle"), subtitle);

        QVERIFY(shell.tap("bannerDownload"));
        // Comparing the whole list also proves that one tap opened exactly one URL.
        QCOMPARE(world.opener->opened,
                 QList<QUrl>{QUrl("https://downloads.example.test/qvarn-1.4.0.exe")});
        // Downloading does not dismiss the banner; only the close button does in this test.
        QVERIFY(shell.isShown("optionalUpdateBanner"));
        QVERIFY(shell.tap("bannerClose"));
        QVERIFY(spinUntil([&] { return !shell.isShown("optionalUpdateBanner"); }));
    }

    void theRequiredUpdateScreenOffersTheDownloadAndAnotherCheck() {
        World world(release("required"));
        QVERIFY2(world.started, qPrintable(world.bed.backend.errorString()));
        QVERIFY(world.settledOn("/update-required"));
        QmlShell& shell = *world.shell;
        QVERIFY(spinUntil([&] { return shell.isShown("updateRequiredScreen"); }));
        QCOMPARE(shell.text("updateHeadline"), QString("Нужно обновление"));
        QVERIFY(shell.text("updateBody").contains("Доступна важная версия 1.4.0."));
        QVERIFY(shell.isShown("releaseNotesBox"));
        QCOMPARE(shell.text("releaseNotes"), QString("Быстрее выбираем сервер"));
        QCOMPARE(shell.text("updateDownload"), QString("Скачать 1.4.0"));

        QVERIFY(shell.tap("updateDownload"));
        QCOMPARE(world.opener->opened.size(), qsizetype(1));
        // Startup may already have made checks, so the tap is measured as one more than the count
        // taken just before it.
        const qsizetype checks = world.bed.backend.requestsTo("/releases/check").size();
        QVERIFY(shell.tap("updateCheckAgain"));
        QVERIFY(spinUntil(
            [&] { return world.bed.backend.requestsTo("/releases/check").size() == checks + 1; }));
        // A stack with this single path leaves no screen underneath to go back to.
        QCOMPARE(shell.root->router()->stack(), QStringList{"/update-required"});
    }
};

// Supplies main(); the moc include after it is needed because the Q_OBJECT class is defined in a
// .cpp file.
QTEST_MAIN(TestHomeView)
#include "tst_home_view.moc"
