#include "screens/settings/settings_screen.h"

#include <QPointer>
#include <QTimer>

#include "api/client.h"
#include "base/state_error.h"
#include "platform/startup_settings.h"
#include "router/ui_host.h"
#include "scope/app_scope.h"
#include "servers/transport_pref.h"
#include "session/session.h"
#include "theme/theme_provider.h"
#include "vpn/firewall/kill_switch.h"

namespace qvarn {

namespace {

// A missing text and an empty one count as the same, so an empty user name falls through to the
// next choice instead of showing a bare "@".
bool present(const std::optional<QString>& text) {
    return text && !text->isEmpty();
}

}  // namespace

QString avatarLetterFor(const std::optional<Me>& me) {
    if (!me || !present(me->first_name)) {
        return QStringLiteral("?");
    }
    // The first character as the user sees it, also when it lies outside the basic plane.
    const QString& name = *me->first_name;
    // A character outside the basic plane takes two QChars, and cutting after one would leave half
    // a pair. The size check covers a name that is nothing but a lone high surrogate; present()
    // has already ruled out an empty name, so at(0) is valid.
    const int length = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
    return name.left(length).toUpper();
}

QString contactLineFor(const std::optional<Me>& me) {
    if (!me) {
        return QStringLiteral("—");
    }
    if (present(me->tg_username)) {
        return QStringLiteral("@") + *me->tg_username;
    }
    if (present(me->email)) {
        return *me->email;
    }
    if (me->tg_id) {
        return QStringLiteral("tg id %1").arg(*me->tg_id);
    }
    return QStringLiteral("—");
}

QString deviceLineFor(const DeviceDto& device) {
    // The three-argument arg() fills all places in one pass, so a "%2" inside a platform or
    // address is not replaced in turn.
    return QStringLiteral("%1 · %2 · %3")
        .arg(device.platform, device.wg_address, device.server_code.value_or(QStringLiteral("-")));
}

// Matches are exact and in lower case; "Windows" or an unknown platform gets the general "devices"
// icon.
QString iconFor(const QString& platform) {
    if (platform == QLatin1String("android") || platform == QLatin1String("ios")) {
        return QStringLiteral("phone");
    }
    if (platform == QLatin1String("windows")) {
        return QStringLiteral("laptopWindows");
    }
    if (platform == QLatin1String("macos")) {
        return QStringLiteral("laptopMac");
    }
    if (platform == QLatin1String("linux")) {
        return QStringLiteral("computer");
    }
    return QStringLiteral("devices");
}

// No list and a list without xray servers differ: the first gives {"tcp"}, so the pill is not
// locked during loading, the second gives an empty set, which locks it.
QSet<QString> supportedTransportsFor(const std::optional<QList<ServerDto>>& servers) {
    if (!servers) {
        return {QStringLiteral("tcp")};
    }
    QSet<QString> supported;
    for (const ServerDto& server : *servers) {
        if (server.type == QLatin1String("xray")) {
            for (const QString& transport : server.available_transports) {
                supported.insert(transport);
            }
        }
    }
    return supported;
}

SettingsScreenState::SettingsScreenState(QObject* parent) : ScreenState(parent) {}

void SettingsScreenState::attached() {
    AppScope& scope = this->scope();
    watch(&scope.sessionProvider(), SIGNAL(stateChanged()));
    watch(scope.devicesFutureProvider().notifier(), SIGNAL(changed()));
    watch(scope.serversFutureProvider().notifier(), SIGNAL(changed()));
    watch(&scope.themeProvider(), SIGNAL(modeChanged()));
    watch(&scope.transportPrefProvider(), SIGNAL(changed()));
    watch(&scope.startupSettingsProvider(), SIGNAL(changed()));
    watch(&scope.killSwitchProvider(), SIGNAL(changed()));
    // The task may have been removed by hand since it was last read.
    scope.startupSettingsProvider().refreshLaunchAtLogon();
    connect(this, &SettingsScreenState::changed, this,
            &SettingsScreenState::considerTransportReset);
    scope.serversFutureProvider().loadQuietly();
    scope.devicesFutureProvider().loadQuietly();
    Q_EMIT changed();
}

// The sources have different types, so the connection goes by signal text. It must come from
// SIGNAL() and match the source's declaration: a misspelt name still compiles and only gives a
// warning at run time.
void SettingsScreenState::watch(QObject* source, const char* signal) {
    connect(source, signal, this, SIGNAL(changed()));
}

std::optional<Me> SettingsScreenState::account() const {
    if (!isAttached()) {
        return std::nullopt;
    }
    return scope().sessionProvider().state().me;
}

QString SettingsScreenState::name() const {
    const std::optional<Me> me = account();
    return me && present(me->first_name) ? *me->first_name : QStringLiteral("—");
}

// False without an account too, so the section does not flash up before one is loaded. Once a
// session refresh brings a Telegram id, it disappears.
bool SettingsScreenState::showAccountSection() const {
    const std::optional<Me> me = account();
    return me && !me->tg_id;
}

QString SettingsScreenState::themeMode() const {
    return isAttached() ? scope().themeProvider().modeName() : QStringLiteral("system");
}

QString SettingsScreenState::transportPref() const {
    return isAttached() ? scope().transportPrefProvider().valueText() : QString();
}

bool SettingsScreenState::transportAvailable(const QString& transport) const {
    if (transport.isEmpty()) {
        return true;  // the automatic choice is always there
    }
    const std::optional<QList<ServerDto>> servers =
        isAttached() ? scope().serversFutureProvider().value() : std::nullopt;
    return supportedTransportsFor(servers).contains(transport);
}

// Runs on each changed(). Without a loaded list it decides nothing, since the {"tcp"} fallback
// would make any other preference look unsupported. If the loaded xray servers offer only "grpc",
// for example, a "tcp" preference schedules one reset, and the flag keeps further signals from
// queueing more.
void SettingsScreenState::considerTransportReset() {
    if (_resetScheduled || !scope().serversFutureProvider().value()) {
        return;
    }
    const std::optional<QString>& preference = scope().transportPrefProvider().state();
    if (!preference || transportAvailable(*preference)) {
        return;
    }
    // A preference no Xray server can meet would make every Xray connect fail: back to "Авто"
    // once the screen has been drawn.
    _resetScheduled = true;
    // With this as context, the call is dropped if the screen is destroyed first. The conditions
    // are checked again because the list or the preference may have changed since scheduling. The
    // flag is cleared first, so the changed() that follows from set() finds it in its normal
    // state.
    QTimer::singleShot(0, this, [this] {
        _resetScheduled = false;
        const std::optional<QString>& current = scope().transportPrefProvider().state();
        if (current && scope().serversFutureProvider().value() && !transportAvailable(*current)) {
            scope().transportPrefProvider().set(std::nullopt);
        }
    });
}

// Reads "0 / 3" until the account is there.
QString SettingsScreenState::devicesHeading() const {
    const std::optional<Me> me = account();
    return QStringLiteral("Устройства (%1 / %2)")
        .arg(me ? me->devices_used : 0)
        .arg(me ? me->devices_limit : 3);
}

QString SettingsScreenState::devicesState() const {
    return loadStatus(devices(), [](const QList<DeviceDto>& list) {
        return list.isEmpty() ? QStringLiteral("empty") : QStringLiteral("list");
    });
}

QString SettingsScreenState::devicesError() const {
    return loadError(devices(), [](const std::exception_ptr& failure) {
        return QStringLiteral("Ошибка: ") + errorText(failure);
    });
}

const AsyncValue<QList<DeviceDto>>* SettingsScreenState::devices() const {
    return isAttached() ? &scope().devicesFutureProvider() : nullptr;
}

QVariantList SettingsScreenState::deviceRows() const {
    QVariantList rows;
    if (!isAttached()) {
        return rows;
    }
    // value_or() returns a list of its own, which the loop keeps alive; the holder may change
    // without affecting the iteration.
    for (const DeviceDto& device :
         scope().devicesFutureProvider().value().value_or(QList<DeviceDto>())) {
        rows.append(QVariantMap{{"id", device.id},
                                {"name", device.name},
                                {"line", deviceLineFor(device)},
                                {"icon", iconFor(device.platform)}});
    }
    return rows;
}

void SettingsScreenState::signOut() {
    logout();
}

// The references are taken before the wait, because the screen may be gone after it. The kill
// switch is told of the sign-out even then; only the navigation needs the screen. A failed
// sign-out returns before either.
QCoro::Task<> SettingsScreenState::logout() {
    if (!isAttached()) {
        co_return;
    }
    QPointer<SettingsScreenState> self(this);
    UiHost& ui = this->ui();
    AppScope& scope = this->scope();
    try {
        co_await scope.sessionProvider().logout();
    } catch (...) {
        co_return;  // not shown: the account stays signed in
    }
    scope.killSwitchProvider().signOut();
    if (self) {
        ui.go(QStringLiteral("/login"));
    }
}

void SettingsScreenState::setTheme(const QString& mode) {
    if (isAttached()) {
        scope().themeProvider().set(appThemeModeFromName(mode));
    }
}

// The empty string from the page becomes "no preference", which considerTransportReset() leaves
// alone.
void SettingsScreenState::selectTransport(const QString& transport) {
    if (isAttached()) {
        scope().transportPrefProvider().set(
            transport.isEmpty() ? std::nullopt : std::optional<QString>(transport));
    }
}

void SettingsScreenState::lockedTransport(const QString& transport) {
    if (isAttached()) {
        ui().showSnack(QStringLiteral("Ни один xray-сервер пока не поддерживает %1. Когда "
                                      "появится — пилюля разблокируется автоматически.")
                           .arg(transport.toUpper()));
    }
}

void SettingsScreenState::openReferral() {
    if (isAttached()) {
        ui().push(QStringLiteral("/referral"));
    }
}

void SettingsScreenState::openSplitTunneling() {
    if (isAttached()) {
        ui().push(QStringLiteral("/split-tunneling"));
    }
}

void SettingsScreenState::openAbout() {
    if (isAttached()) {
        ui().push(QStringLiteral("/about"));
    }
}

void SettingsScreenState::removeDevice(qint64 deviceId) {
    remove(deviceId);
}

// The backend goes first, so a refused removal leaves the list untouched. The account is refreshed
// as well because the count in devicesHeading() comes from it, not from the list. After the first
// wait only locals are used, so closing the screen does not stop the rest.
QCoro::Task<> SettingsScreenState::remove(qint64 deviceId) {
    if (!isAttached()) {
        co_return;
    }
    AppScope& scope = this->scope();
    try {
        const std::shared_ptr<QVApiClient> api = scope.apiClientProvider();
        co_await api->removeDevice(deviceId);
        scope.devicesFutureProvider().invalidate();
        co_await scope.sessionProvider().refresh();
    } catch (...) {
        // Not shown: the device stays in the list.
    }
}

bool SettingsScreenState::launchAtLogon() const {
    return isAttached() && scope().startupSettingsProvider().launchAtLogon();
}

bool SettingsScreenState::launchAtLogonBusy() const {
    return isAttached() && scope().startupSettingsProvider().launchAtLogonBusy();
}

bool SettingsScreenState::connectOnStart() const {
    return isAttached() && scope().startupSettingsProvider().connectOnStart();
}

void SettingsScreenState::setLaunchAtLogon(bool wanted) {
    if (isAttached()) {
        changeLaunchAtLogon(wanted);
    }
}

// Needs an attached screen, which setLaunchAtLogon() checks before calling. Only a StateError
// leads to a message, and only while the screen still exists.
QCoro::Task<> SettingsScreenState::changeLaunchAtLogon(bool wanted) {
    QPointer<SettingsScreenState> self(this);
    UiHost& ui = this->ui();
    try {
        co_await scope().startupSettingsProvider().setLaunchAtLogon(wanted);
    } catch (const StateError& failure) {
        if (self) {
            ui.showSnack((wanted ? QStringLiteral("Не удалось включить автозапуск: ")
                                 : QStringLiteral("Не удалось выключить автозапуск: ")) +
                         failure.message());
        }
    }
}

void SettingsScreenState::setConnectOnStart(bool wanted) {
    if (isAttached()) {
        scope().startupSettingsProvider().setConnectOnStart(wanted);
    }
}

QString SettingsScreenState::killSwitchLevel() const {
    return isAttached() ? killSwitchLevelName(scope().killSwitchProvider().level())
                        : QStringLiteral("off");
}

bool SettingsScreenState::killSwitchLan() const {
    return isAttached() && scope().killSwitchProvider().allowLan();
}

// Switching on gives "on_drop" whatever level was set before; "always" is reached only through
// setKillSwitchLevel().
void SettingsScreenState::setKillSwitch(bool wanted) {
    setKillSwitchLevel(wanted ? QStringLiteral("on_drop") : QStringLiteral("off"));
}

void SettingsScreenState::setKillSwitchLevel(const QString& level) {
    if (!isAttached()) {
        return;
    }
    // The holder reports a refusal by throwing within the call, so the message appears at once and
    // no wait or lifetime check is needed.
    try {
        scope().killSwitchProvider().setLevel(killSwitchLevelFromName(level));
    } catch (const StateError& failure) {
        ui().showSnack(failure.message());
    }
}

void SettingsScreenState::setKillSwitchLan(bool wanted) {
    if (!isAttached()) {
        return;
    }
    try {
        scope().killSwitchProvider().setAllowLan(wanted);
    } catch (const StateError& failure) {
        ui().showSnack(failure.message());
    }
}

}  // namespace qvarn
