/*
 * Turns the app-wide holders into what the home page shows and runs its connect control.
 * attached() funnels the holders' change signals into one changed() signal, on which the getters
 * are read again; they keep almost nothing themselves and fall back to neutral values while the
 * screen is unattached. toggle() either disconnects or runs one connect attempt, marked by a flag
 * in the scope that blocks a second, and showFailure() turns what it throws into a dialog or a
 * route. The same changed() signal also drives the plan offer, which is limited by a remembered
 * key and a stored cooldown. Coroutines here can outlive the screen, so they hold it through a
 * QPointer or use only locals after a wait.
 */
#include "screens/home/home_screen.h"

#include <QLocale>
#include <QPointer>
#include <QQmlEngine>
#include <QUrl>

#include "api/exceptions.h"
#include "base/state_error.h"
#include "connection/connect_flow.h"
#include "connection/user_disconnect.h"
#include "platform/clock.h"
#include "router/ui_host.h"
#include "scope/app_scope.h"
#include "screens/home/network_diagnosis_texts.h"
#include "screens/screen_host.h"
#include "servers/auto_choice.h"
#include "servers/ping.h"
#include "session/session.h"
#include "subscription/upsell_cooldown.h"
#include "vpn/firewall/kill_switch.h"
#include "vpn/vpn_stream.h"

namespace qvarn {

namespace {

const QString settingsRoute = QStringLiteral("/settings");
const QString serversRoute = QStringLiteral("/servers");
const QString subscriptionRoute = QStringLiteral("/subscription");

// Compared with the router's current path before the plan offer is shown, so it must stay equal to
// the route this screen is registered under.
const QString homeRoute = QStringLiteral("/home");

// Action ids come back as the answer of a dialog or sheet. Unlink and upgrade are set on the
// device-limit dialog below; switch and refresh must match what the two sheets answer with.
const QString unlinkAction = QStringLiteral("unlink");
const QString upgradeAction = QStringLiteral("upgrade");
const QString switchPlanAction = QStringLiteral("switch");
const QString planUpsellSheet = QStringLiteral("planUpsell");
const QString networkDiagnosisSheet = QStringLiteral("networkDiagnosis");
const QString refreshDiagnosisAction = QStringLiteral("refresh");

// A JSON string is taken without its quotes, which dump() would keep; other values are written as
// JSON, so the number 3 becomes "3".
QString jsonText(const nlohmann::json& value) {
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    return QString::fromStdString(value.dump());
}

// The device-limit detail's text for a key, or the fallback when it is missing or null.
QString detailText(const nlohmann::json& entry, const char* key, const QString& fallback) {
    if (!entry.is_object() || !entry.contains(key) || entry[key].is_null()) {
        return fallback;
    }
    return jsonText(entry[key]);
}

// Builds one line per device, such as "Laptop · windows". A device without a name gets the general
// word, and one without a platform ends after the separator. A detail of another shape gives no
// rows instead of throwing.
QStringList deviceRows(const nlohmann::json& detail) {
    QStringList rows;
    if (!detail.is_object() || !detail.contains("devices") || !detail["devices"].is_array()) {
        return rows;
    }
    for (const nlohmann::json& device : detail["devices"]) {
        rows.append(detailText(device, "name", QStringLiteral("Устройство")) +
                    QStringLiteral(" · ") + detailText(device, "platform", QString()));
    }
    return rows;
}

}  // namespace

QString vpnStateWord(VpnState state) {
    switch (state) {
        case VpnState::disconnected:
            return QStringLiteral("НЕ ПОДКЛЮЧЕНО");
        case VpnState::connecting:
            return QStringLiteral("СОЕДИНЯЕМ…");
        case VpnState::connected:
            return QStringLiteral("ЗАЩИЩЕНО");
        case VpnState::error:
            return QStringLiteral("ОШИБКА");
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can point
    // out a state added later.
    return {};
}

QString subscriptionCardSubtitle(const SubscriptionDto& subscription) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // The end is converted to local time first, so the day can differ from the backend's: 22:30
    // UTC on the 31st reads as the 1st at UTC+3. The fixed English locale keeps month names the
    // same whatever the system language.
    const QString date = english.toString(subscription.ends_at.toLocalTime(), "dd MMM yyyy");
    const QString renewal =
        subscription.auto_renew ? QStringLiteral("вкл") : QStringLiteral("выкл");
    return QStringLiteral("до %1 · автопродление %2").arg(date, renewal);
}

QString transportMismatchText(const TransportMismatchException& mismatch) {
    QStringList available;
    for (const QString& transport : mismatch.available()) {
        available.append(transport.toUpper());
    }
    const QString list =
        available.isEmpty() ? QStringLiteral("ничего") : available.join(QStringLiteral(", "));
    // All three values go into one arg() call, so a "%2" inside a server code is left as it stands
    // instead of being filled by the next value.
    return QStringLiteral(
               "Сервер «%1» не поддерживает %2.\n\nДоступно на этом сервере: %3.\n\nОткрой "
               "Настройки → Транспорт и переключись на «Авто» (или один из поддерживаемых), либо "
               "выбери другой сервер.")
        .arg(mismatch.server().code, mismatch.wanted().toUpper(), list);
}

QVariantMap planUpsellSheetData(const UpsellOffer& offer) {
    // A saving below 1 percent gets the headline without a number; 20 gives "Экономьте 20% каждый
    // месяц".
    const QString headline =
        offer.percentSaved < 1
            ? QStringLiteral("Длинный срок выгоднее")
            : QStringLiteral("Экономьте %1% каждый месяц").arg(offer.percentSaved);
    const QString perMonth = QStringLiteral(" ⭐/мес");
    return {
        {"headline", headline},
        {"body", QStringLiteral("Перейдите с «%1» на «%2». Оставшиеся дни сохранятся.")
                     .arg(offer.currentPlan.title, offer.nextPlan.title)},
        {"currentLabel", QStringLiteral("Сейчас")},
        {"currentValue", formatMonthlyStars(offer.currentMonthlyStars) + perMonth},
        {"nextLabel", offer.nextPlan.title},
        {"nextValue", formatMonthlyStars(offer.nextMonthlyStars) + perMonth},
        // One substitution: a "%1" inside a backend title stays as written.
        {"switchLabel",
         QStringLiteral("Перейти на %1 · %2 ⭐")
             .arg(offer.nextPlan.title.toLower(), QString::number(offer.nextPlan.price_stars))},
        {"laterLabel", QStringLiteral("Не сейчас")},
    };
}

HomeScreenState::HomeScreenState(QObject* parent) : ScreenState(parent) {}

// Expects scope() to be available. Reading a provider creates its holder if it does not exist yet,
// so attaching this screen also brings the network diagnosis and the two lists to life.
void HomeScreenState::attached() {
    AppScope& scope = this->scope();
    watch(&scope.sessionProvider(), SIGNAL(stateChanged()));
    watch(&scope.vpnStreamProvider(), SIGNAL(changed()));
    watch(scope.serversFutureProvider().notifier(), SIGNAL(changed()));
    watch(&scope.pingProvider(), SIGNAL(changed()));
    watch(scope.plansFutureProvider().notifier(), SIGNAL(changed()));
    watch(&scope.networkDiagnosisProvider(), SIGNAL(changed()));
    watch(&scope.killSwitchProvider(), SIGNAL(changed()));
    // Back in the foreground the network may be another one; the holder decides whether a
    // run is allowed now.
    connect(&scope, &AppScope::applicationResumed, this,
            [&scope] { scope.networkDiagnosisProvider().startRefresh(); });
    scope.selectedServerProvider().listen(this, [this](const auto&) { Q_EMIT changed(); });
    connect(&scope, &AppScope::connectingFromSaved, this,
            [this] { snack(connectingFromSavedText()); });
    scope.connectAttemptProvider().listen(this, [this](bool) { Q_EMIT changed(); });
    scope.autoPickProvider().listen(this, [this](const auto&) { Q_EMIT changed(); });
    // Connected before the emit at the end of this method, so an account and a plan list that are
    // already loaded are considered at once, without waiting for another change.
    connect(this, &HomeScreenState::changed, this, &HomeScreenState::considerPlanUpsell);

    AutoModeStatusNotifier& autoMode = scope.autoModeStatusProvider();
    // Starts the comparison from the present status, so a phase reached before this screen existed
    // raises no snack.
    _lastAutoModeStatus = autoMode.state();
    connect(&autoMode, &AutoModeStatusNotifier::changed, this,
            [this, &autoMode] { onAutoModeStatus(autoMode.state()); });

    // The tray's connect item runs this screen's control.
    if (ScreenHost* host = ScreenHost::forEngine(qmlEngine(this))) {
        host->noteHomeScreen(this);
    }

    // The screen watches both lists, so it starts loading them; a failure reads as empty.
    scope.serversFutureProvider().loadQuietly();
    scope.plansFutureProvider().loadQuietly();
    // Getters read before attachment gave their fallbacks; this makes the bindings read the real
    // values.
    Q_EMIT changed();
}

QString HomeScreenState::blockedLine() const {
    if (!isAttached() || !scope().killSwitchProvider().blocksWithoutTunnel()) {
        return {};
    }
    return QStringLiteral("Интернет заблокирован, пока VPN не подключён");
}

// Forwards a signal given in SIGNAL() form to changed(), which lets one helper serve holders of
// unrelated types. Such connections are matched by name at run time, so a renamed signal still
// compiles and then fails to connect.
void HomeScreenState::watch(QObject* source, const char* signal) {
    connect(source, signal, this, SIGNAL(changed()));
}

VpnState HomeScreenState::shownState() const {
    if (!isAttached()) {
        return VpnState::disconnected;
    }
    // The stream may have no state yet; that reads as disconnected.
    return scope().vpnStreamProvider().state().value_or(VpnState::disconnected);
}

bool HomeScreenState::busy() const {
    return isAttached() && scope().connectAttemptProvider().value();
}

// The attempt flag rises before the tunnel itself starts to move, for instance while the server
// list loads. In that gap a busy screen shows connecting; once the tunnel reports connecting or
// connected, its own state passes through unchanged.
VpnState HomeScreenState::buttonState() const {
    const VpnState shown = shownState();
    // Also over an earlier failure: a tap then would start a second attempt beside this one.
    const bool notYetComingUp = shown == VpnState::disconnected || shown == VpnState::error;
    return busy() && notYetComingUp ? VpnState::connecting : shown;
}

// Calls scope() unchecked, so callers test isAttached() first. A list that is not loaded yet
// counts as empty.
QList<ServerDto> HomeScreenState::listedServers() const {
    return scope().serversFutureProvider().value().value_or(QList<ServerDto>());
}

std::optional<ServerDto> HomeScreenState::shownServer() const {
    if (!isAttached()) {
        return std::nullopt;
    }
    const std::optional<ServerDto>& selected = scope().selectedServerProvider().value();
    // The user's pick wins over the automatic choice. With neither, the result is empty and the
    // title falls back to the bare "Авто".
    return selected ? selected : scope().autoChoiceShown(listedServers()).server;
}

// An unattached screen counts as automatic, which is why serverSubtitle() needs its attachment
// check only on the automatic branch.
bool HomeScreenState::serverIsAuto() const {
    return !isAttached() || !scope().selectedServerProvider().value().has_value();
}

QString HomeScreenState::serverFlag() const {
    const std::optional<ServerDto> server = shownServer();
    return server ? server->flag_emoji : QString();
}

QString HomeScreenState::serverTitle() const {
    const std::optional<ServerDto> server = shownServer();
    const QString place =
        server ? QStringLiteral("%1, %2").arg(server->city, server->country) : QString();
    // A pinned server reads "Paris, France" and an automatic one "Авто · Paris, France".
    if (!serverIsAuto()) {
        return place;
    }
    return server ? QStringLiteral("Авто · ") + place : QStringLiteral("Авто");
}

QString HomeScreenState::serverSubtitle() const {
    if (!serverIsAuto()) {
        return QStringLiteral("нажми, чтобы сменить локацию");
    }
    if (!isAttached()) {
        return autoRuleSubtitle(AutoRule::firstListed);
    }
    return autoRuleSubtitle(scope().autoChoiceShown(listedServers()).rule);
}

bool HomeScreenState::hasSubscription() const {
    return isAttached() && scope().sessionProvider().hasSubscription();
}

QString HomeScreenState::subscriptionTitle() const {
    if (!hasSubscription()) {
        return QStringLiteral("Нет подписки");
    }
    // Both dereferences rest on hasSubscription() above: it may be true only while the account and
    // its subscription are set. subscriptionSubtitle() relies on the same rule.
    return scope().sessionProvider().state().me->subscription->plan_title;
}

QString HomeScreenState::subscriptionSubtitle() const {
    if (!hasSubscription()) {
        return QStringLiteral("Купить за пару тапов в Telegram");
    }
    return subscriptionCardSubtitle(*scope().sessionProvider().state().me->subscription);
}

void HomeScreenState::tapConnect() {
    if (!busy()) {
        // The returned task is not awaited. The coroutine runs straight away up to its first wait,
        // and a connect sets the attempt flag before that, so a second tap already finds busy()
        // true.
        toggle();
    }
}

void HomeScreenState::connectAtStart() {
    if (!isAttached() || busy()) {
        return;
    }
    // toggle() would disconnect a tunnel that is up, so a start goes ahead only from disconnected
    // or error. The service is asked directly because the stream may not have reported a state
    // yet.
    const VpnState state = VpnService::instance().state();
    if (state == VpnState::disconnected || state == VpnState::error) {
        toggle();
    }
}

void HomeScreenState::openSettings() {
    if (isAttached()) {
        ui().push(settingsRoute);
    }
}

void HomeScreenState::openServers() {
    if (isAttached()) {
        ui().push(serversRoute);
    }
}

void HomeScreenState::openSubscription() {
    if (isAttached()) {
        ui().push(subscriptionRoute);
    }
}

const NetworkDiagnosisState& HomeScreenState::networkState() const {
    // The result is a reference, so the fallback has to live beyond the call; a static empty state
    // does.
    static const NetworkDiagnosisState none;
    return isAttached() ? scope().networkDiagnosisProvider().state() : none;
}

bool HomeScreenState::networkLoading() const {
    return networkState().loading;
}

QString HomeScreenState::networkLabelText() const {
    return networkLabel(networkState(), shownState() == VpnState::connected);
}

QColor HomeScreenState::networkColor() const {
    return networkStatusColor(networkState());
}

QString HomeScreenState::networkIcon() const {
    const std::optional<NetworkDiagnosis>& diagnosis = networkState().diagnosis;
    return networkIconName(diagnosis ? std::optional(diagnosis->zone) : std::nullopt);
}

bool HomeScreenState::showingSavedAccount() const {
    return isAttached() && scope().sessionProvider().showingSaved();
}

QString HomeScreenState::savedAccountLine() {
    return QStringLiteral("Нет связи с сервером Qvarn — показаны сохранённые данные");
}

QString HomeScreenState::connectingFromSavedText() {
    return QStringLiteral("Нет связи с сервером Qvarn — подключаемся по сохранённой настройке");
}

void HomeScreenState::showNetworkDiagnosis() {
    if (isAttached()) {
        showNetworkDiagnosisSheet();
    }
}

QCoro::Task<> HomeScreenState::showNetworkDiagnosisSheet() {
    AppScope& scope = this->scope();
    UiHost& ui = this->ui();
    // The sheet shows a snapshot taken now, and canRefresh comes from the same snapshot. A refresh
    // answer therefore counts only if the button was enabled when the sheet opened.
    const QVariantMap data = networkSheetData(networkState(), shownState() == VpnState::connected);
    const bool canRefresh = data.value("buttonEnabled").toBool();
    // Named first: g++ 12 destroys a braced temporary inside co_await twice.
    SheetRequest request{.name = networkDiagnosisSheet, .data = data, .owner = this};
    // The screen may be gone once this returns. Only locals are used below; touching a member
    // there would first need a QPointer check, as in showPlanUpsell().
    const QString answer = co_await ui.showSheet(std::move(request));
    if (answer == refreshDiagnosisAction && canRefresh) {
        scope.networkDiagnosisProvider().startRefresh();
    }
}

// One control for both directions: a connected tunnel is taken down, and from other states a
// connect is attempted. Failures of the connect part are collected and shown at the end.
QCoro::Task<> HomeScreenState::toggle() {
    if (!isAttached()) {
        co_return;
    }
    QPointer<HomeScreenState> self(this);
    AppScope& scope = this->scope();
    UiHost& ui = this->ui();
    VpnService& vpn = VpnService::instance();

    if (vpn.state() == VpnState::connected) {
        co_await disconnectByUser(scope.autoModeProvider(), scope.killSwitchProvider());
        // A failed disconnect is recognised by the service's state after the wait, and its last
        // error becomes the dialog's text.
        if (self && vpn.state() == VpnState::error) {
            showError(vpn.lastError(), QStringLiteral("Ошибка отключения"));
        }
        co_return;
    }

    Observable<bool>& attempt = scope.connectAttemptProvider();
    // Raised before the first wait, and shared through the scope so that the tray sees the same
    // attempt.
    attempt.set(true);
    std::exception_ptr failure;
    try {
        scope.autoModeProvider().noteManualConnect();
        // This is a reference into the session's state, which may change during a wait. It is read
        // only before the first one.
        const std::optional<Me>& me = scope.sessionProvider().state().me;
        if (!me || !me->subscription) {
            if (self) {
                ui.push(subscriptionRoute);
            }
        } else {
            const QList<ServerDto> servers = co_await scope.serversFutureProvider().get();
            if (servers.isEmpty()) {
                // The screen can disappear while the list loads. Only the message depends on it;
                // the connect below goes on without the screen.
                if (self) {
                    ui.showSnack(QStringLiteral("Нет доступных серверов"));
                }
            } else {
                // The pick is read after the list has arrived, so a choice made while it was
                // loading still counts.
                if (const std::optional<ServerDto> pinned =
                        scope.selectedServerProvider().value()) {
                    // A pinned tunnel has no automatic pick. Without this reset the server of an
                    // earlier automatic connect could still be named as the choice.
                    scope.autoPickProvider().set(std::nullopt);
                    co_await connectToServer(scope.connectContext(), *pinned);
                } else {
                    co_await connectToAutoServer(scope.connectContext(), servers,
                                                 scope.autoChooser());
                }
            }
        }
    } catch (...) {
        // Keeping the exception lets the code below run on both paths: the failure is shown and
        // the attempt flag is lowered.
        failure = std::current_exception();
    }

    if (self && failure) {
        showFailure(failure);
    }
    // Success, an early refusal and a failure all arrive here. If the flag stayed up, busy() would
    // hold and later taps would be ignored.
    attempt.set(false);
}

// Rethrows the stored exception to sort it by type; the specific handlers must stay before the
// catch-all. The pointer must not be null, which toggle() checks. A missing subscription opens the
// purchase route instead of a dialog.
void HomeScreenState::showFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const TransportMismatchException& mismatch) {
        showError(transportMismatchText(mismatch));
    } catch (const NoSubscriptionException&) {
        ui().push(subscriptionRoute);
    } catch (const DeviceLimitException& limit) {
        showDeviceLimitDialog(limit.detail());
    } catch (...) {
        showError(errorText(std::current_exception()));
    }
}

void HomeScreenState::showError(const QString& message, const QString& title) {
    DialogRequest request{.title = title,
                          .text = message,
                          .monospace = true,
                          .actions = {{.id = QStringLiteral("ok"), .label = QStringLiteral("OK")}},
                          .owner = this};
    // Not awaited: the only answer is "ok", and nothing follows from it.
    ui().showDialog(std::move(request));
}

void HomeScreenState::snack(const QString& text) {
    ui().showSnack(text);
}

// Takes the detail by value because the dialog stays open long after showFailure() has left its
// handler, and a reference into the caught exception would then dangle.
QCoro::Task<> HomeScreenState::showDeviceLimitDialog(nlohmann::json detail) {
    const QString limit =
        detail.is_object() && detail.contains("limit") ? jsonText(detail["limit"]) : QString();
    DialogRequest request{
        .title = QStringLiteral("Лимит устройств"),
        .text = QStringLiteral("На твоём плане можно подключить максимум %1 устройств. Чтобы "
                               "войти на этом — улучши план или отвяжи одно из существующих:")
                    .arg(limit),
        .rows = deviceRows(detail),
        .rowIcon = QStringLiteral("devices"),
        .actions = {{.id = QStringLiteral("close"), .label = QStringLiteral("Закрыть")},
                    {.id = unlinkAction, .label = QStringLiteral("Отвязать устройство")},
                    {.id = upgradeAction,
                     .label = QStringLiteral("Улучшить план"),
                     .filled = true}},
        .owner = this};
    QPointer<HomeScreenState> self(this);
    UiHost& ui = this->ui();
    const QString choice = co_await ui.showDialog(std::move(request));
    if (!self) {
        co_return;
    }
    // Other answers, "close" included, leave the user on this screen.
    if (choice == unlinkAction) {
        ui.push(settingsRoute);
    } else if (choice == upgradeAction) {
        ui.push(subscriptionRoute);
    }
}

// Runs on each changed(), so it must stay cheap and may run many times for the same data. It calls
// scope() without a check because the connection is made only in attached(). Until both the
// subscription and the plans are present it does nothing.
void HomeScreenState::considerPlanUpsell() {
    const std::optional<Me>& me = scope().sessionProvider().state().me;
    const std::optional<QList<PlanDto>>& plans = scope().plansFutureProvider().value();
    if (me && me->subscription && plans) {
        schedulePlanUpsell(*me, *plans);
    }
}

void HomeScreenState::schedulePlanUpsell(const Me& me, const QList<PlanDto>& plans) {
    if (!isAttached() || !me.subscription) {
        return;
    }
    const std::optional<UpsellOffer> offer = buildUpsellOffer(plans, me.subscription->plan_code);
    if (!offer) {
        return;
    }
    // The key joins the account, its plan and the offered plan, such as "42:month:year". The same
    // offer is not started twice, while another account or a changed plan forms a new key.
    const QString key =
        QStringLiteral("%1:%2:%3")
            .arg(QString::number(me.id), offer->currentPlan.code, offer->nextPlan.code);
    if (key == _lastUpsellKey) {
        return;
    }
    // Stored before the coroutine starts, since further changed() signals are likely during its
    // delay and each would otherwise start another run.
    _lastUpsellKey = key;
    runPlanUpsell(*offer, me.id);
}

// The offer is taken by value because the caller's copy is gone once the first wait suspends this
// coroutine.
QCoro::Task<> HomeScreenState::runPlanUpsell(UpsellOffer offer, qint64 userId) {
    QPointer<HomeScreenState> self(this);
    AppScope& scope = this->scope();
    UiHost& ui = this->ui();
    // The wait also lets the screen draw its first frame before anything slides over it.
    co_await scope.sleeper().sleep(upsellDelay);
    if (!self) {
        co_return;
    }
    // Another screen, or a dialog or sheet, is on top: offer again at a later rebuild, and
    // leave the week untouched.
    if (ui.currentPath() != homeRoute || ui.overlayOpen()) {
        // Forgetting the key lets the next changed() start the offer again; with the key kept, it
        // would be skipped as already handled.
        _lastUpsellKey.reset();
        co_return;
    }
    UpsellCooldownStore cooldown(scope.settingsStore(), scope.clock());
    // The showing is recorded before the sheet opens, and a record that fails stops the offer, so
    // no sheet appears without a stored mark. The key stays set here, so this screen does not try
    // the same offer again.
    if (!cooldown.canShow(userId) || !cooldown.markShown(userId)) {
        co_return;
    }
    if (ui.currentPath() == homeRoute && !ui.overlayOpen()) {
        co_await showPlanUpsell(std::move(offer));
    }
}

QCoro::Task<> HomeScreenState::showPlanUpsell(UpsellOffer offer) {
    QPointer<HomeScreenState> self(this);
    UiHost& ui = this->ui();
    // Named first: g++ 12 destroys a braced temporary inside co_await twice.
    SheetRequest request{
        .name = planUpsellSheet, .data = planUpsellSheetData(offer), .owner = this};
    const QString answer = co_await ui.showSheet(std::move(request));
    if (self && answer == switchPlanAction) {
        // Plan codes come from the backend, so they are escaped for the query: "a&b" becomes
        // "a%26b" and stays one value. The encoded bytes are plain ASCII, so fromLatin1() loses
        // nothing.
        const QString code = QString::fromLatin1(QUrl::toPercentEncoding(offer.nextPlan.code));
        ui.push(subscriptionRoute + QStringLiteral("?plan=") + code);
    }
}

std::optional<QString> autoModeMessage(const AutoModeStatus& previous,
                                       const AutoModeStatus& status) {
    // Only a change of phase can speak; a new text or server within the same phase stays silent.
    if (status.phase == previous.phase) {
        return std::nullopt;
    }
    // The tunnel the failover tried last is up.
    if (previous.phase == AutoModePhase::failedOver && status.phase == AutoModePhase::monitoring) {
        // The place is taken from the failed-over status, because that one names the server being
        // tried. The city is preferred, then the code; with neither, the sentence without a name
        // is used.
        const QString where = previous.serverCity.value_or(previous.serverCode.value_or(QString()));
        return where.isEmpty() ? QStringLiteral("Переключились на другой сервер")
                               : QStringLiteral("Переключились на %1").arg(where);
    }
    if (status.phase == AutoModePhase::exhausted) {
        return status.message.value_or(QStringLiteral("Не удалось переподключиться"));
    }
    return std::nullopt;
}

void HomeScreenState::onAutoModeStatus(const AutoModeStatus& status) {
    // The new status is stored before the snack is shown, so the next change is compared with this
    // one even if showing it leads to another.
    const AutoModeStatus previous = std::exchange(_lastAutoModeStatus, status);
    if (const std::optional<QString> text = autoModeMessage(previous, status)) {
        snack(*text);
    }
}

}  // namespace qvarn
