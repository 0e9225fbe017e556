// The home screen's state: the connect control's decision tree with the real connect flow
// against the backend stand-in and the simulated Windows host, the server and subscription
// cards, and the automatic mode's messages.

#include <QTest>
#include <ctime>
#include <memory>
#include <optional>

#include "api/exceptions.h"
#include "connection/auto_mode.h"
#include "diagnosis/network_diagnosis.h"
#include "platform/settings_store.h"
#include "scope/app_scope.h"
#include "screens/home/home_screen.h"
#include "servers/auto_choice.h"
#include "servers/ping.h"
#include "servers/transport_pref.h"
#include "session/session.h"
#include "support/manual_timers.h"
#include "support/platform_doubles.h"
#include "support/scope_fixture.h"
#include "support/vpn_test_host.h"
#include "support/winhost/winhost_packet_filter.h"
#include "vpn/firewall/kill_switch.h"
#include "vpn/vpn_service.h"

using namespace qvarn;
using namespace qvarn::test;

// Drives HomeScreenState as a user would and reads back what RecordingUiHost collected:
// navigation, snacks, dialogs and sheets. Each test gets a new Fixture, arranges account, servers,
// faults or settings, calls show() to restore the session and attach the screen, and then taps.
// Results that arrive through the event loop are polled with spinUntil. VpnService is one instance
// for the whole process, so the fixture disconnects it on the way out. The upsell tests control
// time by holding the host's sleeper. The metatype declarations let the two enums serve as test
// data columns.
Q_DECLARE_METATYPE(qvarn::VpnState)
Q_DECLARE_METATYPE(qvarn::KillSwitchLevel)

namespace {

// Members are initialized before the constructor body, so the simulated host is in place by the
// time build() creates the scope. The overrides must be filled in before build() as well.
struct Fixture : ScopeFixture {
    Fixture() {
        signIn();
        overrides.timers = std::make_shared<ManualTimers>();
        // The filter engine works in the simulated host's own state folder, which is how its
        // filters turn up in networkSnapshot(). The lambda keeps this, so the fixture must not be
        // moved; the test class holds it by pointer.
        overrides.filterEngine = [this] {
            return std::make_unique<WinHostFilterEngine>(tunnel.host.stateFolder());
        };
        build();
        // Created but not attached: tests can still change the account, servers and settings
        // before show().
        screen = std::make_unique<HomeScreenState>();
    }
    // Nothing may reconnect once the scope is gone: the automatic mode is told the user stopped.
    ~Fixture() {
        scope->autoModeProvider().noteManualDisconnect();
        runTask(VpnService::instance().disconnect());
        // Delivers what the disconnect left queued while the screen and the recording host still
        // exist.
        QCoreApplication::processEvents();
    }

    // Restores the session and shows the screen.
    bool show() {
        // Without a restored session the screen is never attached; callers wrap show() in QVERIFY
        // so that the test stops there.
        if (!awaitTask(scope->sessionProvider().bootstrap())) {
            return false;
        }
        ui.go("/home");
        // Forgets the fixture's own step to the home screen, so tests compare only navigation that
        // the screen caused.
        ui.navigation.clear();
        screen->attach(*scope, ui);
        return true;
    }
    // Returns when the whole attempt has ended. Tests that look at an attempt midway call toggle()
    // themselves and keep the task.
    void tap() { awaitTask(screen->toggle()); }

    VpnTestHost& tunnel = useHost();
    RecordingUiHost ui;
    // Held by pointer so that a test can close the screen while the scope lives on.
    std::unique_ptr<HomeScreenState> screen;
};

ServerDto server(qint64 id, const QString& city) {
    ServerDto dto;
    dto.id = id;
    dto.code = QStringLiteral("s%1").arg(id);
    dto.city = city;
    dto.country = "Testland";
    return dto;
}

// Names just the engine kind and the server; the card test needs the server id and nothing
// connects with this configuration.
TunnelConfigDto configFor(qint64 serverId) {
    TunnelConfigDto config;
    config.kind = "stelm";
    config.server_id = serverId;
    return config;
}

}  // namespace

class TestHomeScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<Fixture> f;

    // The account's month plan, with a longer one that saves 10 % a month.
    void addPlans() {
        // 100 stars for 30 days against 270 for 90 days, which is 90 per 30 days: 10 of 100 saved,
        // hence 10 %.
        f->bed.backend.addPlan({0, "month", "1 месяц", 30, 0, 100});
        f->bed.backend.addPlan({0, "quarter", "3 месяца", 90, 0, 270});
    }
    // The key ends in the account id, so each account has its own week. The value is a time in
    // milliseconds since the epoch.
    QString upsellKey() const { return "qv_plan_upsell_last_shown_" + QString::number(f->account); }

private Q_SLOTS:
    void init() {
        f = std::make_unique<Fixture>();
        QVERIFY2(f->started, qPrintable(f->bed.backend.errorString()));
    }
    void cleanup() { f.reset(); }

    void anAttemptEndsAsTheAccountAndListAllow_data() {
        QTest::addColumn<QString>("arrangement");
        QTest::addColumn<QStringList>("navigation");
        QTest::addColumn<QStringList>("snacks");
        QTest::addColumn<QString>("finalState");
        QTest::newRow("no subscription") << "no subscription" << QStringList{"push /subscription"}
                                         << QStringList{} << "disconnected";
        QTest::newRow("empty list") << "no servers" << QStringList{}
                                    << QStringList{"Нет доступных серверов"} << "disconnected";
        QTest::newRow("connects") << "two servers" << QStringList{} << QStringList{} << "connected";
    }
    void anAttemptEndsAsTheAccountAndListAllow() {
        QFETCH(QString, arrangement);
        QFETCH(QStringList, navigation);
        QFETCH(QStringList, snacks);
        QFETCH(QString, finalState);
        // "no servers" matches neither branch: the account keeps its subscription and the list
        // stays empty.
        if (arrangement == "no subscription") {
            f->bed.backend.account(f->account)->subscription.reset();
            // A server is there to connect to, so the missing subscription alone can stop this
            // attempt.
            f->addServer("A1");
        } else if (arrangement == "two servers") {
            f->addServer("A1");
            f->addServer("B1");
        }
        QVERIFY(f->show());
        // The list's first load must be over before the record is cleared; otherwise its request
        // could be counted against the tap.
        QVERIFY(spinUntil([&] { return !f->scope->serversFutureProvider().isLoading(); }));
        f->bed.backend.clearRequests();

        f->tap();

        QCOMPARE(f->ui.navigation, navigation);
        QCOMPARE(f->ui.snacks, snacks);
        QCOMPARE(f->ui.dialogs.size(), 0);
        if (arrangement == "no subscription") {
            QVERIFY(f->bed.backend.requests().isEmpty());  // nothing asked, nothing connected
        }
        QCOMPARE(vpnStateName(VpnService::instance().state()), finalState);
        QVERIFY(!f->screen->busy());
        // The service's state is final once tap() returns, while the button follows through
        // notifications and is polled.
        QVERIFY(spinUntil([&] { return f->screen->buttonStateName() == finalState; }));
    }

    void automaticChoiceWithoutMeasurementsTakesTheFirstServer() {
        const qint64 first = f->addServer("A1");
        f->addServer("B1");
        QVERIFY(f->show());

        f->tap();

        // No latency was measured in this test, so the choice falls back to list order: A1 was
        // added before B1.
        QCOMPARE(VpnService::instance().currentConfig()->server_id, first);
        QVERIFY(spinUntil([&] { return f->screen->stateWord() == "ЗАЩИЩЕНО"; }));
        // The title keeps its "Авто" prefix: the server was chosen for the user and is not a
        // pinned one.
        QVERIFY(f->screen->serverTitle().startsWith("Авто · City A1"));
    }

    void tappingWhileConnectedDisconnects() {
        f->addServer("A1");
        QVERIFY(f->show());
        f->tap();
        QVERIFY(spinUntil([&] { return f->screen->stateWord() == "ЗАЩИЩЕНО"; }));

        f->tap();

        QCOMPARE(VpnService::instance().state(), VpnState::disconnected);
        QVERIFY(f->ui.dialogs.isEmpty());
        // The engine is a separate simulated process and may end a little after the state has
        // changed, so its count is polled.
        QVERIFY(spinUntil([&] { return f->tunnel.runningEngines() == 0; }));
        // Idle shows that the automatic mode took this as the user's wish and not as a drop to
        // recover from.
        QCOMPARE(f->scope->autoModeStatusProvider().state().phase, AutoModePhase::idle);
    }

    // The user's disconnect ends a "при обрыве" session, and its block with it; "всегда" keeps
    // blocking, and the screen says so in one line.
    void theKillSwitchLineAfterTheUsersDisconnect_data() {
        QTest::addColumn<KillSwitchLevel>("level");
        QTest::addColumn<QString>("line");
        QTest::newRow("при обрыве") << KillSwitchLevel::onDrop << "";
        QTest::newRow("всегда") << KillSwitchLevel::always
                                << "Интернет заблокирован, пока VPN не подключён";
    }
    void theKillSwitchLineAfterTheUsersDisconnect() {
        QFETCH(KillSwitchLevel, level);
        QFETCH(QString, line);
        f->addServer("A1");
        // The level is set before the tap, so the session runs under it from its start.
        f->scope->killSwitchProvider().setLevel(level);
        QVERIFY(f->show());
        f->tap();
        QVERIFY(spinUntil([&] { return f->screen->stateWord() == "ЗАЩИЩЕНО"; }));
        // While connected, neither level shows the line.
        QCOMPARE(f->screen->blockedLine(), QString());

        f->tap();
        QCOMPARE(VpnService::instance().state(), VpnState::disconnected);
        // Line and filters must agree at the same moment: the host's snapshot holds a "filter "
        // entry exactly when a line is expected. For "при обрыве" both are absent, for "всегда"
        // both are present.
        QVERIFY(spinUntil([&] {
            return f->screen->blockedLine() == line &&
                   f->tunnel.host.networkSnapshot().contains("filter ") == !line.isEmpty();
        }));
    }

    void aTransportMismatchIsExplained() {
        // The empty list means this server offers no transport at all, which the dialog words as
        // "ничего". With TCP preferred, the attempt ends before any tunnel starts.
        f->addServer("X1", "xray", {});
        f->scope->transportPrefProvider().set(QString("tcp"));
        QVERIFY(f->show());

        f->tap();

        QCOMPARE(f->ui.dialogs.size(), 1);
        const DialogRequest& dialog = f->ui.dialogs.first();
        QCOMPARE(dialog.title, "Ошибка подключения");
        QVERIFY(dialog.monospace);
        QCOMPARE(dialog.text,
                 "Сервер «X1» не поддерживает TCP.\n\nДоступно на этом сервере: ничего.\n\n"
                 "Открой Настройки → Транспорт и переключись на «Авто» (или один из "
                 "поддерживаемых), либо выбери другой сервер.");
        QVERIFY(!f->screen->busy());
    }

    void theDeviceLimitDialogListsDevicesAndLeadsOn_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("navigation");
        QTest::newRow("upgrade") << "upgrade" << QStringList{"push /subscription"};
        QTest::newRow("unlink") << "unlink" << QStringList{"push /settings"};
        QTest::newRow("close") << "close" << QStringList{};
    }
    void theDeviceLimitDialogListsDevicesAndLeadsOn() {
        QFETCH(QString, answer);
        QFETCH(QStringList, navigation);
        // The limit equals the two devices added below, so registering this computer would be the
        // third.
        f->bed.backend.account(f->account)->devicesLimit = 2;
        f->addServer("A1");
        // Devices of another server: none of them is reused for this one.
        const qint64 serverId = f->addServer("B1");
        f->bed.backend.addDevice(
            {.accountId = f->account, .installId = "a", .name = "PC-1", .serverId = serverId});
        f->bed.backend.addDevice({.accountId = f->account,
                                  .installId = "b",
                                  .name = "Phone",
                                  .platform = "android",
                                  .serverId = serverId});
        // The answer is queued ahead of the tap: the dialog opens inside the attempt, which tap()
        // waits for.
        f->ui.dialogAnswers = {answer};
        QVERIFY(f->show());

        f->tap();

        QCOMPARE(f->ui.dialogs.size(), 1);
        const DialogRequest& dialog = f->ui.dialogs.first();
        QCOMPARE(dialog.title, "Лимит устройств");
        QVERIFY(dialog.text.startsWith("На твоём плане можно подключить максимум 2 устройств."));
        // PC-1 was added without a platform and is listed as windows; the phone shows the platform
        // it was given.
        QCOMPARE(dialog.rows, QStringList({"PC-1 · windows", "Phone · android"}));
        QCOMPARE(dialog.actions.size(), 3);
        QCOMPARE(dialog.actions.last().label, "Улучшить план");
        QVERIFY(spinUntil([&] { return f->ui.navigation == navigation; }));
        QVERIFY(!f->screen->busy());
    }

    void aClosedScreenShowsNothingLater() {
        f->addServer("X1", "xray", {});
        f->scope->transportPrefProvider().set(QString("tcp"));
        QVERIFY(f->show());
        // The precondition of this test: with the list still loading, toggle() suspends and the
        // screen can be destroyed under it.
        QVERIFY(f->scope->serversFutureProvider().isLoading());
        QCoro::Task<> attempt = f->screen->toggle();  // waits for the list
        // The attempt resumes after its screen is gone and must not touch it. The arrangement is
        // that of aTransportMismatchIsExplained, where a living screen shows a dialog, so the
        // empty lists below mean something.
        f->screen.reset();
        awaitTask(std::move(attempt));

        QVERIFY(f->ui.dialogs.isEmpty());
        QVERIFY(f->ui.navigation.isEmpty());
    }

    // Without a pick (a pinned server is the card's own, see cardsNameTheChoiceAndTheSubscription):
    // the tunnel's server while it is up or coming up, else the fastest.
    void theServerCardFollowsTheTunnelThenLatency_data() {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("withConfig");
        QTest::addColumn<QString>("expectedCity");
        QTest::newRow("connected: the tunnel's server") << "connected" << true << "Two";
        QTest::newRow("connecting: the tunnel's server") << "connecting" << true << "Two";
        QTest::newRow("disconnected: the fastest") << "disconnected" << true << "Three";
        QTest::newRow("no configuration: the fastest") << "connected" << false << "Three";
    }
    void theServerCardFollowsTheTunnelThenLatency() {
        QFETCH(QString, shown);
        QFETCH(bool, withConfig);
        QFETCH(QString, expectedCity);
        const QList<ServerDto> servers = {server(1, "One"), server(2, "Two"), server(3, "Three")};
        // The tunnel's server 2 is the slowest at 120 and server 3 the fastest at 30, so the two
        // rules can never give the same answer by chance.
        const PingState ping{.results = {{1, 90}, {2, 120}, {3, 30}}};
        const VpnState state = shown == "connected"    ? VpnState::connected
                               : shown == "connecting" ? VpnState::connecting
                                                       : VpnState::disconnected;
        const std::optional<TunnelConfigDto> config =
            withConfig ? std::optional(configFor(2)) : std::nullopt;

        // The tunnel's server, if there is one, goes before the latency choice. Connecting with
        // configuration 2 gives "Two"; connected without a configuration yields no tunnel server,
        // so the choice from the pings, "Three", stands.
        const AutoChoice card =
            shownAutoChoice(tunnelServerId(state, config), std::nullopt, servers,
                            chooseAutoServer(servers, ping, std::nullopt));
        QCOMPARE(card.server->city, expectedCity);
    }

    void cardsNameTheChoiceAndTheSubscription() {
        const qint64 id = f->addServer("A1");
        // Noon in local time, so the date on the card is 5 March in whatever zone the test runs.
        QDateTime endsAt(QDate(2027, 3, 5), QTime(12, 0));
        f->bed.backend.account(f->account)->subscription->endsAt = endsAt;
        f->bed.backend.account(f->account)->subscription->planTitle = "3 месяца";
        QVERIFY(f->show());
        // The title names a city from the server list, so the list has to be there first.
        QVERIFY(spinUntil([&] { return f->scope->serversFutureProvider().value().has_value(); }));

        QCOMPARE(f->screen->serverTitle(), "Авто · City A1, Testland");
        QCOMPARE(f->screen->serverSubtitle(), "выбираем лучший сервер автоматически");
        QCOMPARE(f->screen->subscriptionTitle(), "3 месяца");
        QCOMPARE(f->screen->subscriptionSubtitle(), "до 05 Mar 2027 · автопродление выкл");

        ServerDto pinned = f->scope->serversFutureProvider().value()->first();
        QCOMPARE(pinned.id, id);
        // The pick shows at once: the titles below are read without waiting for anything.
        f->scope->selectedServerProvider().set(pinned);
        QCOMPARE(f->screen->serverTitle(), "City A1, Testland");
        QCOMPARE(f->screen->serverSubtitle(), "нажми, чтобы сменить локацию");
    }

    void autoModeSnacksOnlyOnANewPhase() {
        QVERIFY(f->show());
        AutoModeStatusNotifier& status = f->scope->autoModeStatusProvider();

        // A switch is told once its tunnel is up, by the city of the server it came up on; a
        // failover attempt that fails is no switch.
        const auto failover = [&](const char* code, const char* city) {
            status.set({.phase = AutoModePhase::failedOver,
                        .serverCode = QString(code),
                        .serverCity = QString(city)});
        };
        // Reconnecting stays silent although it carries a message, and so do the two failovers
        // after it: no tunnel is up yet.
        status.set({.phase = AutoModePhase::reconnecting, .message = QString("x")});
        failover("nl-1", "Амстердам");
        failover("de-1", "Франкфурт");
        // This is the moment a switch is told. The status has a code but no city, so "Франкфурт"
        // comes from the last failover, and "Амстердам", replaced before it came up, is not
        // mentioned.
        status.set({.phase = AutoModePhase::monitoring, .serverCode = QString("de-1")});
        failover("nl-1", "Амстердам");
        // The pending switch to "Амстердам" ends here untold. Without a message of its own the
        // phase shows the general "Не удалось переподключиться".
        status.set({.phase = AutoModePhase::exhausted});
        // A failover without a city, so the snack on the next line's monitoring says "другой
        // сервер".
        status.set({.phase = AutoModePhase::failedOver});
        status.set({.phase = AutoModePhase::monitoring});
        status.set(
            {.phase = AutoModePhase::exhausted, .message = QString("все серверы недоступны")});

        QCOMPARE(f->ui.snacks,
                 QStringList({"Переключились на Франкфурт", "Не удалось переподключиться",
                              "Переключились на другой сервер", "все серверы недоступны"}));
    }

    void thePlanUpsellOffersTheNextLongerPlanOnce() {
        addPlans();
        QVERIFY(f->show());

        QVERIFY(spinUntil([&] { return f->ui.sheets.size() == 1; }));
        // The wait of 650 that precedes the offer. The tests below hold this wait or count it.
        QVERIFY(f->tunnel.sleeper->durations().contains(650));
        const SheetRequest& sheet = f->ui.sheets.first();
        QCOMPARE(sheet.name, "planUpsell");
        QCOMPARE(sheet.data.value("headline").toString(), "Экономьте 10% каждый месяц");
        QCOMPARE(sheet.data.value("body").toString(),
                 "Перейдите с «1 месяц» на «3 месяца». Оставшиеся дни сохранятся.");
        QCOMPARE(sheet.data.value("currentValue").toString(), "100 ⭐/мес");
        QCOMPARE(sheet.data.value("nextValue").toString(), "90 ⭐/мес");
        QCOMPARE(sheet.data.value("switchLabel").toString(), "Перейти на 3 месяца · 270 ⭐");
        // Showing the sheet writes the week's mark, before the user has answered.
        QVERIFY(f->scope->settingsStore().integer(upsellKey()).has_value());

        QVERIFY(f->ui.answerSheet("switch"));
        QVERIFY(spinUntil([&] { return !f->ui.navigation.isEmpty(); }));
        QCOMPARE(f->ui.navigation, QStringList({"push /subscription?plan=quarter"}));
    }

    // The key, not the week, keeps an offer from being scheduled twice by one home screen:
    // rebuilds while it waits start no second wait, and after it was shown no rebuild offers
    // it again even with the week's mark gone.
    void theSameOfferIsScheduledOncePerScreen() {
        addPlans();
        // Held before show(), because attaching the screen is what schedules the offer. From here
        // sleeps stay pending until release().
        f->tunnel.sleeper->setHold(true);
        QVERIFY(f->show());
        QVERIFY(spinUntil([&] { return f->tunnel.sleeper->waiting() == 1; }));
        f->scope->selectedServerProvider().set(std::nullopt);  // rebuilds
        f->scope->selectedServerProvider().set(std::nullopt);
        // Gives a wrongly scheduled second wait the chance to start before the waiting sleeps are
        // counted.
        QCoreApplication::processEvents();
        QCOMPARE(f->tunnel.sleeper->waiting(), 1);

        // Holding ends before the release, so a wait started afterwards would pass straight
        // through and show up as a second sheet.
        f->tunnel.sleeper->setHold(false);
        f->tunnel.sleeper->release();
        QVERIFY(spinUntil([&] { return f->ui.sheets.size() == 1; }));
        QVERIFY(f->ui.answerSheet(""));
        // With the mark gone the week can no longer stop the offer; only the screen's remembered
        // key can.
        f->scope->settingsStore().remove(upsellKey());
        f->scope->selectedServerProvider().set(std::nullopt);
        QCoreApplication::processEvents();
        // One wait over the whole test: neither the rebuilds during it nor the one after the sheet
        // closed started another.
        QCOMPARE(f->tunnel.sleeper->durations().count(650), 1);
        QCOMPARE(f->ui.sheets.size(), 1);
    }

    // A dialog or sheet open when the offer's moment comes: no sheet over it, and the week is
    // not used up; the next rebuild after it closed offers again.
    void theUpsellNeverOpensOverADialog() {
        addPlans();
        f->tunnel.sleeper->setHold(true);
        QVERIFY(f->show());
        QVERIFY(spinUntil([&] { return f->tunnel.sleeper->waiting() == 1; }));
        // Opened while the offer is still waiting, so the dialog is on screen when the wait ends.
        auto dialog = f->ui.showDialog(DialogRequest{.title = "Ошибка подключения"});
        f->tunnel.sleeper->setHold(false);
        f->tunnel.sleeper->release();
        // The cleared key is the sign that the offer's moment came and was given up. Checking for
        // sheets before that would pass merely by being early.
        QVERIFY(spinUntil([&] { return !f->screen->lastUpsellKey().has_value(); }));
        QVERIFY(f->ui.sheets.isEmpty());
        // No mark was written, which is what allows the offer again on the next rebuild.
        QVERIFY(!f->scope->settingsStore().integer(upsellKey()).has_value());

        QVERIFY(f->ui.answerDialog("ok"));
        f->scope->selectedServerProvider().set(std::nullopt);  // the next rebuild
        QVERIFY(spinUntil([&] { return f->ui.sheets.size() == 1; }));
    }

    void theUpsellHeadlineNamesTheSaving_data() {
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("headline");
        // With nothing saved the headline drops the number instead of promising 0%.
        QTest::newRow("nothing saved") << 0 << "Длинный срок выгоднее";
        QTest::newRow("one percent") << 1 << "Экономьте 1% каждый месяц";
        QTest::newRow("ten percent") << 10 << "Экономьте 10% каждый месяц";
    }
    void theUpsellHeadlineNamesTheSaving() {
        QFETCH(int, percent);
        QFETCH(QString, headline);
        // The prices are the same in every row and only percentSaved varies, so the headline is
        // shown to follow that field and not a sum worked out from the prices.
        UpsellOffer offer{.currentPlan = {0, "m", "1 месяц", 30, 0, 100},
                          .nextPlan = {0, "q", "Промо %1", 90, 0, 270},
                          .currentMonthlyStars = 100,
                          .nextMonthlyStars = 90,
                          .percentSaved = percent};
        const QVariantMap sheet = planUpsellSheetData(offer);
        QCOMPARE(sheet.value("headline").toString(), headline);
        // Backend titles are inserted once, never read as patterns themselves.
        QCOMPARE(sheet.value("switchLabel").toString(), "Перейти на промо %1 · 270 ⭐");
        // The body quotes the title as the backend sent it, while the switch label lowers its
        // first letter to fit into the phrase.
        QCOMPARE(sheet.value("body").toString(),
                 "Перейдите с «1 месяц» на «Промо %1». Оставшиеся дни сохранятся.");
    }

    void anotherScreenWithinTheDelayPostponesTheUpsell() {
        addPlans();
        f->tunnel.sleeper->setHold(true);
        QVERIFY(f->show());
        QVERIFY(spinUntil([&] { return f->tunnel.sleeper->waiting() > 0; }));
        // Another screen now covers home while the offer waits; as with an open dialog, the offer
        // is dropped and its key cleared.
        f->ui.push("/servers");
        f->tunnel.sleeper->release();
        QVERIFY(spinUntil([&] { return !f->screen->lastUpsellKey().has_value(); }));
        QVERIFY(f->ui.sheets.isEmpty());
        QVERIFY(!f->scope->settingsStore().integer(upsellKey()).has_value());

        // release() alone let one wait go. Holding has to end as well, or the wait of the next
        // offer would stay pending.
        f->tunnel.sleeper->setHold(false);
        f->ui.go("/home");
        f->scope->selectedServerProvider().set(std::nullopt);  // the next rebuild
        QVERIFY(spinUntil([&] { return f->ui.sheets.size() == 1; }));
    }

    void theUpsellWaitsForTheWeekToPass() {
        addPlans();
        // The mark is one day old, 24 * 3,600,000 = 86,400,000 ms, well inside the week. It is
        // reckoned from the scope's clock, not the system's, so it fits the time the screen sees.
        f->scope->settingsStore().setInteger(
            upsellKey(), f->scope->clock().now().toMSecsSinceEpoch() - 24 * 3600'000LL);
        f->tunnel.sleeper->setHold(true);
        QVERIFY(f->show());
        QVERIFY(spinUntil([&] { return f->tunnel.sleeper->waiting() > 0; }));
        f->tunnel.sleeper->release();
        QVERIFY(spinUntil([&] { return f->tunnel.sleeper->waiting() == 0; }));
        QCoreApplication::processEvents();
        // Here the key stays, unlike after a dialog or a change of screen: the offer counts as
        // dealt with, and rebuilds of this screen do not schedule it again.
        QVERIFY(f->screen->lastUpsellKey().has_value());
        QVERIFY(f->ui.sheets.isEmpty());
    }

    // The bar names what the tunnel hides; the sheet's button checks again only while the
    // tunnel is down, and a return to the foreground checks again by itself.
    void theNetworkBarAndSheetFollowTheTunnel() {
        f->addServer("A1");
        QVERIFY(f->show());
        NetworkDiagnosisNotifier& diagnosis = f->scope->networkDiagnosisProvider();
        // Showing the screen starts no check by itself, so both the label and the sheet begin
        // without a result.
        QCOMPARE(f->screen->networkLabelText(), "Состояние сети неизвестно");

        f->screen->showNetworkDiagnosis();
        QCOMPARE(f->ui.sheets.size(), 1);
        QCOMPARE(f->ui.sheets.last().name, "networkDiagnosis");
        QCOMPARE(f->ui.sheets.last().data.value("description").toString(),
                 "Проверка ещё не выполнялась.");
        // A run over closed ports can end between two looks, so the checking state is caught
        // as it is published.
        std::optional<QString> labelWhileChecking;
        // The slot writes to locals of this function, so it must be disconnected before the
        // function returns.
        const QMetaObject::Connection watch =
            connect(&diagnosis, &NetworkDiagnosisNotifier::changed, this, [&] {
                // Keeps the label of the first loading change; later ones do not overwrite it.
                if (diagnosis.loading() && !labelWhileChecking) {
                    labelWhileChecking = f->screen->networkLabelText();
                }
            });
        QVERIFY(f->ui.answerSheet("refresh"));
        // Every site of the test's table is a closed port on loopback.
        const bool ran =
            spinUntil([&] { return diagnosis.hasDiagnosis() && !diagnosis.loading(); });
        // Disconnected before the QVERIFY, which returns from the function on failure and would
        // leave the slot with dead references.
        disconnect(watch);
        QVERIFY(ran);
        QCOMPARE(labelWhileChecking, std::optional<QString>("Проверяем сеть..."));
        QCOMPARE(f->screen->networkLabelText(), "недостаточно данных");

        f->tap();
        QVERIFY(spinUntil([&] { return f->screen->stateWord() == "ЗАЩИЩЕНО"; }));
        // The result from before the connect is kept and marked as such, since a check through the
        // tunnel would describe another network.
        QCOMPARE(f->screen->networkLabelText(), "До VPN: недостаточно данных");
        f->screen->showNetworkDiagnosis();
        const QVariantMap sheet = f->ui.sheets.last().data;
        QCOMPARE(sheet.value("buttonLabel").toString(), "Отключите VPN для проверки");
        QVERIFY(!sheet.value("buttonEnabled").toBool());
        // Answers as if the disabled button had been pressed: the screen itself has to refuse the
        // check, not just the sheet.
        QVERIFY(f->ui.answerSheet("refresh"));
        QCoreApplication::processEvents();
        QVERIFY(!diagnosis.loading());
        Q_EMIT f->scope->applicationResumed();
        QVERIFY(!diagnosis.loading());

        f->tap();
        QVERIFY(spinUntil([&] { return f->screen->stateWord() == "НЕ ПОДКЛЮЧЕНО"; }));
        // Latched from the signal, because hasDiagnosis() is already true from the first run and a
        // short run could pass unseen between two polls.
        bool checkedAgain = false;
        const QMetaObject::Connection watchAgain =
            connect(&diagnosis, &NetworkDiagnosisNotifier::changed, this,
                    [&] { checkedAgain = checkedAgain || diagnosis.loading(); });
        Q_EMIT f->scope->applicationResumed();
        const bool ranAgain = spinUntil([&] { return checkedAgain && !diagnosis.loading(); });
        // As above, disconnected before a check that may leave the function, since the slot holds
        // a reference to checkedAgain.
        disconnect(watchAgain);
        QVERIFY(ranAgain);
    }

    // The attempt is under way from the tap until it ended: the control spins (also over an
    // earlier failure) and a second tap starts nothing.
    void anAttemptIsBusyUntilItEnds_data() {
        QTest::addColumn<VpnState>("published");
        QTest::newRow("after a disconnect") << VpnState::disconnected;
        QTest::newRow("after a failure") << VpnState::error;
    }
    void anAttemptIsBusyUntilItEnds() {
        QFETCH(VpnState, published);
        f->addServer("A1");
        // The server list's answer is kept back, which stops the attempt at a known point, after
        // the tap and before any connecting.
        f->bed.backend.scriptFault("/servers", Fault::heldBack());
        QVERIFY(f->show());
        // The state is published by hand, so the screen can show an earlier failure without a real
        // one having to be staged.
        Q_EMIT VpnService::instance().stateStream(published);
        QVERIFY(spinUntil([&] { return f->screen->shownState() == published; }));
        QVERIFY(!f->screen->busy());

        QCoro::Task<> attempt = f->screen->toggle();  // waits for the list
        QVERIFY(f->screen->busy());
        QVERIFY(f->scope->connectAttemptProvider().value());
        // Shown although the service has not begun to connect: the attempt flag decides, also over
        // the published error.
        QCOMPARE(f->screen->buttonStateName(), QString("connecting"));
        // The second tap. Had it started an attempt of its own, the device requests counted at the
        // end would double.
        f->screen->tapConnect();
        // The fault goes first, so requests made after the release are not held back again.
        f->bed.backend.clearFaults();
        f->bed.backend.releaseHeldAnswers();
        awaitTask(std::move(attempt));

        QVERIFY(!f->screen->busy());
        QCOMPARE(VpnService::instance().state(), VpnState::connected);
        // One attempt means one look at the device list and one registration.
        QCOMPARE(f->bed.backend.requestsTo("/devices", "GET").size(), qsizetype(1));
        QCOMPARE(f->bed.backend.requestsTo("/devices", "POST").size(), qsizetype(1));
    }

    // A connect that registered this computer shows it at once: the count and the list.
    void aRegistrationByAConnectShowsInTheDeviceCount() {
        f->addServer("A1");
        QVERIFY(f->show());
        QVERIFY(spinUntil([&] { return !f->scope->serversFutureProvider().isLoading(); }));
        QCOMPARE(f->scope->sessionProvider().state().me->devices_used, qint64(0));
        // Loads the list once while it is empty. The size of 1 at the end therefore shows that the
        // connect discarded this kept result.
        QCOMPARE(awaitTask(f->scope->devicesFutureProvider().get()).size(), qsizetype(0));

        f->tap();

        // The count belongs to the session's account data, which is fetched anew after the
        // registration and so arrives later than the end of the tap.
        QVERIFY(
            spinUntil([&] { return f->scope->sessionProvider().state().me->devices_used == 1; }));
        QCOMPARE(awaitTask(f->scope->devicesFutureProvider().get()).size(), qsizetype(1));
    }

    // The end date in local time, also where that is another day than in UTC.
    void theSubscriptionCardDateIsLocal_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("endsAt");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("UTC") << QByteArray("UTC") << "2027-03-05T20:30:00Z"
                             << "до 05 Mar 2027 · автопродление вкл";
        // Tokyo is nine hours ahead: 20:30 UTC on the 5th is 05:30 on the 6th.
        QTest::newRow("Tokyo, the next day") << QByteArray("Asia/Tokyo") << "2027-03-05T20:30:00Z"
                                             << "до 06 Mar 2027 · автопродление вкл";
        // Los Angeles is eight hours behind in early March: 03:00 UTC on the 5th is 19:00 on the
        // 4th.
        QTest::newRow("Los Angeles, the day before")
            << QByteArray("America/Los_Angeles") << "2027-03-05T03:00:00Z"
            << "до 04 Mar 2027 · автопродление вкл";
    }
    void theSubscriptionCardDateIsLocal() {
        QFETCH(QByteArray, zone);
        QFETCH(QString, endsAt);
        QFETCH(QString, subtitle);
        const QByteArray previous = qgetenv("TZ");
        // Kept apart from the value, because qgetenv returns an empty array both for an unset
        // variable and for an empty one.
        const bool hadZone = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", zone);
        // The C library takes over a changed TZ when tzset() is called, hence once after setting
        // it and once after restoring it.
        tzset();
        SubscriptionDto subscription;
        subscription.ends_at = QDateTime::fromString(endsAt, Qt::ISODate);
        subscription.auto_renew = true;
        const QString shown = subscriptionCardSubtitle(subscription);
        // The zone is put back before the comparison: a failing QCOMPARE returns at once and would
        // leave the foreign zone to the tests that follow.
        if (hadZone) {
            qputenv("TZ", previous);
        } else {
            qunsetenv("TZ");
        }
        tzset();
        QCOMPARE(shown, subtitle);
    }

    void theStateWordTable() {
        // Other tests here wait for these exact words. "СОЕДИНЯЕМ…" ends in the single ellipsis
        // character, unlike the three dots of the network label.
        QCOMPARE(vpnStateWord(VpnState::disconnected), "НЕ ПОДКЛЮЧЕНО");
        QCOMPARE(vpnStateWord(VpnState::connecting), "СОЕДИНЯЕМ…");
        QCOMPARE(vpnStateWord(VpnState::connected), "ЗАЩИЩЕНО");
        QCOMPARE(vpnStateWord(VpnState::error), "ОШИБКА");
    }
};

// The screen's state is tested without QML or a window, so a core application is enough.
QTEST_GUILESS_MAIN(TestHomeScreen)
#include "tst_home_screen.moc"
