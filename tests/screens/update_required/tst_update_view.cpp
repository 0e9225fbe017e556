// What the required-update screen and the optional-update banner show of the release check,
// against the backend stand-in's release policy.

#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "platform/settings_store.h"
#include "platform/url_opener.h"
#include "scope/app_scope.h"
#include "screens/update_required/update_view_state.h"
#include "support/platform_doubles.h"
#include "support/scope_fixture.h"
#include "support/winhost/winhost_packet_filter.h"
#include "updates/updater.h"
#include "vpn/firewall/kill_switch.h"

using namespace qvarn;
using namespace qvarn::test;

namespace {

struct Fixture : ScopeFixture {
    explicit Fixture(std::optional<backend::ReleasePolicy> policy) {
        bed.backend.setReleasePolicy(std::move(policy));
    }

    // A run of the app: a scope over the shared settings, its checker started, the view shown.
    std::unique_ptr<UpdateViewState> show() {
        // Overrides are read when build() creates the scope, so they are filled in first; a second
        // call builds a new scope with the same settings.
        overrides.urlOpener = opener;
        overrides.filterEngine = [this] {
            return std::make_unique<WinHostFilterEngine>(filterHost.path());
        };
        overrides.sleeper = std::make_shared<RecordingSleeper>();
        // Build 1 is what the policy's codes are compared with, so a latest code of 7 counts as an
        // update.
        overrides.appVersion = AppVersion{.versionText = "1.0.0", .buildNumber = "1"};
        build();
        // The view is attached after the first check has finished, so tests can read its lines at
        // once.
        awaitTask(scope->updaterProvider().bootstrap());
        auto view = std::make_unique<UpdateViewState>();
        view->attach(*scope, ui);
        return view;
    }

    std::shared_ptr<RecordingUrlOpener> opener = std::make_shared<RecordingUrlOpener>();
    RecordingUiHost ui;
    // The simulated host the kill switch's rules go to.
    QTemporaryDir filterHost;
};

// A release newer than the running build. For "required" the minimum supported code is 7 as well,
// which build 1 does not reach; other importances leave the minimum unset, so the app stays
// usable.
backend::ReleasePolicy release(QString importance, QString notes = {}) {
    backend::ReleasePolicy policy;
    policy.latestVersion = "1.4.0";
    policy.latestVersionCode = 7;
    policy.importance = importance;
    policy.releaseNotes = notes;
    policy.downloadUrl = "https://downloads.example.test/qvarn-1.4.0.exe";
    if (importance == "required") {
        policy.minimumSupportedVersionCode = 7;
    }
    return policy;
}

}  // namespace

class TestUpdateView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theRequiredScreenNamesBothVersions_data() {
        QTest::addColumn<QString>("notes");
        QTest::newRow("with notes") << "• быстрее";
        // Empty notes must come through as empty, not as some placeholder.
        QTest::newRow("without notes") << "";
    }
    void theRequiredScreenNamesBothVersions() {
        QFETCH(QString, notes);
        Fixture f(release("required", notes));
        QVERIFY(f.started);
        auto view = f.show();

        QVERIFY(f.scope->updaterProvider().blocksApp());
        QCOMPARE(view->bodyText(),
                 "Текущая версия (1.0.0) больше не поддерживается. Доступна важная версия 1.4.0. "
                 "Обнови приложение, чтобы продолжить пользоваться Qvarn.");
        QCOMPARE(view->releaseNotes(), notes);
        QCOMPARE(view->downloadLabel(), "Скачать 1.4.0");
        QVERIFY(view->canDownload());
        QVERIFY(!view->bannerShown());

        // The link goes to the recording opener, so exactly one address, the policy's own, is
        // expected.
        view->download();
        QCOMPARE(f.opener->opened,
                 QList<QUrl>({QUrl("https://downloads.example.test/qvarn-1.4.0.exe")}));
    }

    void aReleaseWithoutVersionOrAddressStillReads() {
        Fixture f(std::nullopt);
        QVERIFY(f.started);
        // The policy helper fills in a version and an address, so the bare answer is scripted
        // instead, ahead of the check in show().
        f.bed.backend.scriptFault("/releases/check",
                                  Fault::answer(200, {{"update_available", true},
                                                      {"latest_version_code", 7},
                                                      {"importance", "required"}}));
        auto view = f.show();

        QVERIFY(view->bodyText().contains("Доступна важная версия —."));
        // The missing version reads as a dash in the sentence but as nothing on the button, which
        // leaves the trailing space.
        QCOMPARE(view->downloadLabel(), "Скачать ");
        QVERIFY(!view->canDownload());
        // Called although canDownload() is false: the method itself must do nothing without an
        // address.
        view->download();
        QVERIFY(f.opener->opened.isEmpty());
    }

    // The screen stays for the run, so it keeps naming the release that required the update
    // (and offering its download) after a check that requires none, and says what to do.
    void aReleaseNoLongerRequiredStaysNamed() {
        Fixture f(release("required", "• быстрее"));
        QVERIFY(f.started);
        auto view = f.show();
        QCOMPARE(view->noLongerRequiredLine(), QString());

        f.bed.backend.setReleasePolicy(std::nullopt);
        // The second check runs in the same scope with the view still attached, so the view has to
        // hold on to the earlier release by itself.
        awaitTask(f.scope->updaterProvider().check());

        // The updater follows the latest answer while the view's texts do not; both halves are
        // needed to show the difference.
        QVERIFY(!f.scope->updaterProvider().blocksApp());
        QVERIFY(view->bodyText().contains("Доступна важная версия 1.4.0."));
        QCOMPARE(view->releaseNotes(), "• быстрее");
        QCOMPARE(view->downloadLabel(), "Скачать 1.4.0");
        QCOMPARE(view->noLongerRequiredLine(),
                 "Обновление больше не обязательно — перезапусти Qvarn, чтобы продолжить.");
        view->download();
        QCOMPARE(f.opener->opened.size(), 1);
    }

    // The browser cannot reach the download through the kill switch: the screen says so, and
    // its button lifts the block once the user agreed.
    void whileTheKillSwitchBlocksTheDownloadWaitsForTheUser_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("lifted");
        QTest::newRow("unblocked") << "unblock" << true;
        QTest::newRow("cancelled") << "cancel" << false;
    }
    void whileTheKillSwitchBlocksTheDownloadWaitsForTheUser() {
        QFETCH(QString, answer);
        QFETCH(bool, lifted);
        Fixture f(release("required"));
        QVERIFY(f.started);
        auto view = f.show();
        QCOMPARE(view->blockedLine(), QString());
        // Attached before the level changes, so that a signal sent during setLevel() is counted.
        QSignalSpy changes(view.get(), &UpdateViewState::changed);
        f.scope->killSwitchProvider().setLevel(KillSwitchLevel::always);
        QVERIFY(!changes.isEmpty());
        QCOMPARE(view->blockedLine(),
                 "Интернет заблокирован без VPN — сними блокировку, чтобы скачать.");

        // The recording host answers dialogs from this list, so the answer must be queued before
        // the dialog is asked for.
        f.ui.dialogAnswers = {answer};
        awaitTask(view->confirmUnblock());

        QCOMPARE(f.ui.dialogs.size(), 1);
        QCOMPARE(f.ui.dialogs.first().title, "Разблокировать интернет?");
        // "unblock" turns the level to off and clears the line; "cancel" leaves it at always with
        // the line still shown.
        QCOMPARE(f.scope->killSwitchProvider().level(),
                 lifted ? KillSwitchLevel::off : KillSwitchLevel::always);
        QCOMPARE(view->blockedLine().isEmpty(), lifted);
    }

    // Through the link guard: a download over plain http could be swapped on the way.
    void onlyWebAddressesAreOpened_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://example.test/setup.exe" << true;
        QTest::newRow("http") << "http://example.test/setup.exe" << false;
        QTest::newRow("a local program") << "file:///C:/Windows/System32/calc.exe" << false;
        QTest::newRow("no scheme") << "C:\\Windows\\System32\\calc.exe" << false;
        QTest::newRow("another scheme") << "ms-settings:windowsupdate" << false;
    }
    void onlyWebAddressesAreOpened() {
        QFETCH(QString, address);
        QFETCH(bool, opened);
        UpdateState state;
        state.check.download_url = address;
        RecordingUrlOpener opener;

        // Called directly with a hand-made state, so the address check is tested without a backend
        // or a view.
        startUpdate(state, opener);

        QCOMPARE(opener.opened.size(), opened ? 1 : 0);
    }

    void theBannerSaysHowUrgentItIs_data() {
        QTest::addColumn<QString>("importance");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("optional") << "optional"
                                  << "Необязательное — можно отложить.";
        QTest::newRow("recommended") << "recommended"
                                     << "Рекомендуем установить в ближайшее время.";
    }
    void theBannerSaysHowUrgentItIs() {
        QFETCH(QString, importance);
        QFETCH(QString, subtitle);
        // Neither importance sets a minimum version, so build 1 stays supported and the release is
        // offered in the banner.
        Fixture f(release(importance));
        QVERIFY(f.started);
        auto view = f.show();

        QVERIFY(view->bannerShown());
        QCOMPARE(view->bannerTitle(), "Есть обновление 1.4.0");
        QCOMPARE(view->bannerSubtitle(), subtitle);
    }

    void aDismissedBannerStaysHiddenAfterARestart() {
        Fixture f(release("optional"));
        QVERIFY(f.started);
        auto view = f.show();
        QSignalSpy changes(view.get(), &UpdateViewState::changed);

        view->dismiss();

        QVERIFY(!view->bannerShown());
        QVERIFY(!changes.isEmpty());
        // The view is attached to the current scope, so it goes before show() builds the next one.
        view.reset();
        // The backend still offers the same 1.4.0; what hides the banner is the dismissal kept in
        // the settings that both runs share.
        auto restarted = f.show();
        QVERIFY(!restarted->bannerShown());
    }

    void twoQuickPressesCheckOnce() {
        Fixture f(release("required"));
        QVERIFY(f.started);
        auto view = f.show();
        // Drops the request made by show(), so the count at the end covers the presses alone.
        f.bed.backend.clearRequests();

        view->checkAgain();
        // The event loop does not turn between the two calls, so the second press arrives while
        // the first check is still in flight.
        view->checkAgain();

        // Waiting for the phase to leave checking lets the answer arrive before the requests are
        // counted.
        QVERIFY(spinUntil([&] {
            return f.scope->updaterProvider().state().checkPhase != UpdateCheckPhase::checking;
        }));
        QCOMPARE(f.bed.backend.requestsTo("/releases/check").size(), 1);
    }
};

// The view state needs an event loop but no window, so a core application is enough.
QTEST_GUILESS_MAIN(TestUpdateView)
#include "tst_update_view.moc"
