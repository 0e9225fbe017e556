// The home screen's state: the connect control's decision tree with the real connect flow
// against the backend stand-in and the simulated Windows host, the server and subscription
// cards, and the automatic mode's messages.

#include <QTest>
#include <memory>
#include <optional>

#include "api/exceptions.h"
#include "platform/settings_store.h"
#include "screens/home/home_screen.h"
#include "state/app_scope.h"
#include "state/auto_mode.h"
#include "state/network_diagnosis.h"
#include "state/ping.h"
#include "state/session.h"
#include "state/transport_pref.h"
#include "support/backend/api_test_kit.h"
#include "support/manual_timers.h"
#include "support/platform_doubles.h"
#include "support/vpn_test_host.h"
#include "vpn/vpn_service.h"

using namespace qvarn;
using namespace qvarn::test;

namespace {

struct Fixture {
    Fixture() {
        started = bed.start() && tunnel.valid;
        account = bed.backend.addAccount({.email = "user@example.test",
                                          .password = "secret1",
                                          .subscription = backend::Subscription{}});
        bed.signIn(account);
        AppScopeOverrides overrides = bed.scopeOverrides();
        overrides.settingsStore = std::make_shared<MemorySettingsStore>();
        overrides.systemInfo = tunnel.system;
        overrides.processRunner = tunnel.runner;
        overrides.sleeper = tunnel.sleeper;
        overrides.timers = std::make_shared<ManualTimers>();
        scope = std::make_unique<AppScope>(overrides);
        screen = std::make_unique<HomeScreenState>();
    }
    // Nothing may reconnect once the scope is gone: the automatic mode is told the user stopped.
    ~Fixture() {
        scope->autoModeProvider().noteManualDisconnect();
        runTask(VpnService::instance().disconnect());
        QCoreApplication::processEvents();
    }

    qint64 addServer(const QString& code, const QString& type = "stelm",
                     QStringList transports = {}) {
        return bed.backend.addServer({.code = code,
                                      .country = "Testland",
                                      .city = "City " + code,
                                      .endpoint = "127.0.0.88:443",
                                      .type = type,
                                      .availableTransports = transports});
    }
    // Restores the session and shows the screen.
    bool show() {
        if (!awaitTask(scope->sessionProvider().bootstrap())) {
            return false;
        }
        ui.go("/home");
        ui.navigation.clear();
        screen->attach(*scope, ui);
        return true;
    }
    void tap() { awaitTask(screen->toggle()); }

    VpnTestHost tunnel;
    ApiTestBed bed;
    qint64 account = 0;
    std::unique_ptr<AppScope> scope;
    RecordingUiHost ui;
    std::unique_ptr<HomeScreenState> screen;
    bool started = false;
};

ServerDto server(qint64 id, const QString& city) {
    ServerDto dto;
    dto.id = id;
    dto.code = QStringLiteral("s%1").arg(id);
    dto.city = city;
    dto.country = "Testland";
    return dto;
}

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
        f->bed.backend.addPlan({0, "month", "1 месяц", 30, 0, 100});
        f->bed.backend.addPlan({0, "quarter", "3 месяца", 90, 0, 270});
    }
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
        if (arrangement == "no subscription") {
            f->bed.backend.account(f->account)->subscription.reset();
            f->addServer("A1");
        } else if (arrangement == "two servers") {
            f->addServer("A1");
            f->addServer("B1");
        }
        QVERIFY(f->show());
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
        QVERIFY(spinUntil([&] { return f->screen->buttonStateName() == finalState; }));
    }

    void automaticChoiceWithoutMeasurementsTakesTheFirstServer() {
        const qint64 first = f->addServer("A1");
        f->addServer("B1");
        QVERIFY(f->show());

        f->tap();

        QCOMPARE(VpnService::instance().currentConfig()->server_id, first);
        QVERIFY(spinUntil([&] { return f->screen->stateWord() == "ЗАЩИЩЕНО"; }));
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
        QVERIFY(spinUntil([&] { return f->tunnel.runningEngines() == 0; }));
        QCOMPARE(f->scope->autoModeStatusProvider().state().phase, AutoModePhase::idle);
    }

    void aTransportMismatchIsExplained() {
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
        f->ui.dialogAnswers = {answer};
        QVERIFY(f->show());

        f->tap();

        QCOMPARE(f->ui.dialogs.size(), 1);
        const DialogRequest& dialog = f->ui.dialogs.first();
        QCOMPARE(dialog.title, "Лимит устройств");
        QVERIFY(dialog.text.startsWith("На твоём плане можно подключить максимум 2 устройств."));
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
        QVERIFY(f->scope->serversFutureProvider().isLoading());
        QCoro::Task<> attempt = f->screen->toggle();  // waits for the list
        f->screen.reset();
        awaitTask(std::move(attempt));

        QVERIFY(f->ui.dialogs.isEmpty());
        QVERIFY(f->ui.navigation.isEmpty());
    }

    void theServerCardFollowsPickThenTunnelThenLatency_data() {
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("withConfig");
        QTest::addColumn<QString>("expectedCity");
        QTest::newRow("pinned wins") << true << "connected" << true << "Pinned";
        QTest::newRow("connected: the tunnel's server") << false << "connected" << true << "Two";
        QTest::newRow("connecting: the tunnel's server") << false << "connecting" << true << "Two";
        QTest::newRow("disconnected: the fastest") << false << "disconnected" << true << "Three";
        QTest::newRow("no configuration: the fastest") << false << "connected" << false << "Three";
    }
    void theServerCardFollowsPickThenTunnelThenLatency() {
        QFETCH(bool, pinned);
        QFETCH(QString, shown);
        QFETCH(bool, withConfig);
        QFETCH(QString, expectedCity);
        const QList<ServerDto> servers = {server(1, "One"), server(2, "Two"), server(3, "Three")};
        PingNotifier ping;
        ping.setState(PingState{.results = {{1, 90}, {2, 120}, {3, 30}}});
        const std::optional<ServerDto> selected =
            pinned ? std::optional(server(9, "Pinned")) : std::nullopt;
        const VpnState state = shown == "connected"    ? VpnState::connected
                               : shown == "connecting" ? VpnState::connecting
                                                       : VpnState::disconnected;
        const std::optional<TunnelConfigDto> config =
            withConfig ? std::optional(configFor(2)) : std::nullopt;

        QCOMPARE(shownServerFor(selected, state, config, servers, ping)->city, expectedCity);
    }

    void cardsNameTheChoiceAndTheSubscription() {
        const qint64 id = f->addServer("A1");
        QDateTime endsAt(QDate(2027, 3, 5), QTime(12, 0));
        f->bed.backend.account(f->account)->subscription->endsAt = endsAt;
        f->bed.backend.account(f->account)->subscription->planTitle = "3 месяца";
        QVERIFY(f->show());
        QVERIFY(spinUntil([&] { return f->scope->serversFutureProvider().value().has_value(); }));

        QCOMPARE(f->screen->serverTitle(), "Авто · City A1, Testland");
        QCOMPARE(f->screen->serverSubtitle(), "выбираем лучший сервер автоматически");
        QCOMPARE(f->screen->subscriptionTitle(), "3 месяца");
        QCOMPARE(f->screen->subscriptionSubtitle(), "до 05 Mar 2027 · автопродление выкл");

        ServerDto pinned = f->scope->serversFutureProvider().value()->first();
        QCOMPARE(pinned.id, id);
        f->scope->selectedServerProvider().set(pinned);
        QCOMPARE(f->screen->serverTitle(), "City A1, Testland");
        QCOMPARE(f->screen->serverSubtitle(), "нажми, чтобы сменить локацию");
    }

    void autoModeSnacksOnlyOnANewPhase() {
        QVERIFY(f->show());
        AutoModeStatusNotifier& status = f->scope->autoModeStatusProvider();

        status.set({.phase = AutoModePhase::reconnecting, .message = QString("x")});
        status.set({.phase = AutoModePhase::failedOver, .serverCode = QString("nl-1")});
        status.set({.phase = AutoModePhase::failedOver, .serverCode = QString("de-1")});
        status.set({.phase = AutoModePhase::exhausted});
        status.set({.phase = AutoModePhase::failedOver});
        status.set(
            {.phase = AutoModePhase::exhausted, .message = QString("все серверы недоступны")});

        QCOMPARE(f->ui.snacks,
                 QStringList({"Переключились на nl-1", "Не удалось переподключиться",
                              "Переключились на другой сервер", "все серверы недоступны"}));
    }

    void thePlanUpsellOffersTheNextLongerPlanOnce() {
        addPlans();
        QVERIFY(f->show());

        QVERIFY(spinUntil([&] { return f->ui.sheets.size() == 1; }));
        QVERIFY(f->tunnel.sleeper->durations().contains(650));
        const SheetRequest& sheet = f->ui.sheets.first();
        QCOMPARE(sheet.name, "planUpsell");
        QCOMPARE(sheet.data.value("headline").toString(), "Экономьте 10% каждый месяц");
        QCOMPARE(sheet.data.value("body").toString(),
                 "Перейдите с «1 месяц» на «3 месяца». Оставшиеся дни сохранятся.");
        QCOMPARE(sheet.data.value("currentValue").toString(), "100 ⭐/мес");
        QCOMPARE(sheet.data.value("nextValue").toString(), "90 ⭐/мес");
        QCOMPARE(sheet.data.value("switchLabel").toString(), "Перейти на 3 месяца · 270 ⭐");
        QVERIFY(f->scope->settingsStore().integer(upsellKey()).has_value());

        QVERIFY(f->ui.answerSheet("switch"));
        QVERIFY(spinUntil([&] { return !f->ui.navigation.isEmpty(); }));
        QCOMPARE(f->ui.navigation, QStringList({"push /subscription?plan=quarter"}));
        f->ui.go("/home");
        f->scope->selectedServerProvider().set(std::nullopt);  // a rebuild: same offer, no sheet
        QCoreApplication::processEvents();
        QCOMPARE(f->ui.sheets.size(), 1);
    }

    void anotherScreenWithinTheDelayPostponesTheUpsell() {
        addPlans();
        f->tunnel.sleeper->setHold(true);
        QVERIFY(f->show());
        QVERIFY(spinUntil([&] { return f->tunnel.sleeper->waiting() > 0; }));
        f->ui.push("/servers");
        f->tunnel.sleeper->release();
        QVERIFY(spinUntil([&] { return !f->screen->lastUpsellKey().has_value(); }));
        QVERIFY(f->ui.sheets.isEmpty());
        QVERIFY(!f->scope->settingsStore().integer(upsellKey()).has_value());

        f->tunnel.sleeper->setHold(false);
        f->ui.go("/home");
        f->scope->selectedServerProvider().set(std::nullopt);  // the next rebuild
        QVERIFY(spinUntil([&] { return f->ui.sheets.size() == 1; }));
    }

    void theUpsellWaitsForTheWeekToPass() {
        addPlans();
        f->scope->settingsStore().setInteger(
            upsellKey(), f->scope->clock().now().toMSecsSinceEpoch() - 24 * 3600'000LL);
        f->tunnel.sleeper->setHold(true);
        QVERIFY(f->show());
        QVERIFY(spinUntil([&] { return f->tunnel.sleeper->waiting() > 0; }));
        f->tunnel.sleeper->release();
        QVERIFY(spinUntil([&] { return f->tunnel.sleeper->waiting() == 0; }));
        QCoreApplication::processEvents();
        QVERIFY(f->screen->lastUpsellKey().has_value());
        QVERIFY(f->ui.sheets.isEmpty());
    }

    // The bar names what the tunnel hides; the sheet's button checks again only while the
    // tunnel is down, and a return to the foreground checks again by itself.
    void theNetworkBarAndSheetFollowTheTunnel() {
        f->addServer("A1");
        QVERIFY(f->show());
        NetworkDiagnosisNotifier& diagnosis = f->scope->networkDiagnosisProvider();
        QCOMPARE(f->screen->networkLabelText(), "Состояние сети неизвестно");

        f->screen->showNetworkDiagnosis();
        QCOMPARE(f->ui.sheets.size(), 1);
        QCOMPARE(f->ui.sheets.last().name, "networkDiagnosis");
        QCOMPARE(f->ui.sheets.last().data.value("description").toString(),
                 "Проверка ещё не выполнялась.");
        // A run over closed ports can end between two looks, so the checking state is caught
        // as it is published.
        std::optional<QString> labelWhileChecking;
        const QMetaObject::Connection watch =
            connect(&diagnosis, &NetworkDiagnosisNotifier::changed, this, [&] {
                if (diagnosis.loading() && !labelWhileChecking) {
                    labelWhileChecking = f->screen->networkLabelText();
                }
            });
        QVERIFY(f->ui.answerSheet("refresh"));
        // Every site of the test's table is a closed port on loopback.
        const bool ran =
            spinUntil([&] { return diagnosis.hasDiagnosis() && !diagnosis.loading(); });
        disconnect(watch);
        QVERIFY(ran);
        QCOMPARE(labelWhileChecking, std::optional<QString>("Проверяем сеть..."));
        QCOMPARE(f->screen->networkLabelText(), "недостаточно данных");

        f->tap();
        QVERIFY(spinUntil([&] { return f->screen->stateWord() == "ЗАЩИЩЕНО"; }));
        QCOMPARE(f->screen->networkLabelText(), "До VPN: недостаточно данных");
        f->screen->showNetworkDiagnosis();
        const QVariantMap sheet = f->ui.sheets.last().data;
        QCOMPARE(sheet.value("buttonLabel").toString(), "Отключите VPN для проверки");
        QVERIFY(!sheet.value("buttonEnabled").toBool());
        QVERIFY(f->ui.answerSheet("refresh"));
        QCoreApplication::processEvents();
        QVERIFY(!diagnosis.loading());
        Q_EMIT f->scope->applicationResumed();
        QVERIFY(!diagnosis.loading());

        f->tap();
        QVERIFY(spinUntil([&] { return f->screen->stateWord() == "НЕ ПОДКЛЮЧЕНО"; }));
        bool checkedAgain = false;
        const QMetaObject::Connection watchAgain =
            connect(&diagnosis, &NetworkDiagnosisNotifier::changed, this,
                    [&] { checkedAgain = checkedAgain || diagnosis.loading(); });
        Q_EMIT f->scope->applicationResumed();
        const bool ranAgain = spinUntil([&] { return checkedAgain && !diagnosis.loading(); });
        disconnect(watchAgain);
        QVERIFY(ranAgain);
    }

    void theStateWordTable() {
        QCOMPARE(vpnStateWord(VpnState::disconnected), "НЕ ПОДКЛЮЧЕНО");
        QCOMPARE(vpnStateWord(VpnState::connecting), "СОЕДИНЯЕМ…");
        QCOMPARE(vpnStateWord(VpnState::connected), "ЗАЩИЩЕНО");
        QCOMPARE(vpnStateWord(VpnState::error), "ОШИБКА");
    }
};

QTEST_GUILESS_MAIN(TestHomeScreen)
#include "tst_home_screen.moc"
