/*
 * Turns state changes in the app scope into tray updates, and tray clicks and menu choices into
 * window, tunnel and quit actions. Nothing reacts until start() finds a tray and connects the
 * signals. Most signals lead to refresh(), which works out the icon, tooltip and menu items from
 * current state rather than from the signal. Two handlers instead compare the new state with a
 * remembered one, to decide whether a hidden window warrants a message. Connecting goes through
 * the injected actions, while disconnecting and unblocking act on the scope directly.
 */
#include "app/tray_controller.h"

#include <QEvent>

#include "app/tray_icons.h"
#include "base/state_error.h"
#include "connection/user_disconnect.h"
#include "platform/settings_store.h"
#include "router/dialog_request.h"
#include "router/ui_host.h"
#include "scope/app_scope.h"
#include "screens/home/home_screen.h"
#include "screens/unblock_question.h"
#include "session/session.h"
#include "updates/updater.h"
#include "vpn/firewall/kill_switch.h"
#include "vpn/vpn_service.h"
#include "vpn/vpn_stream.h"

namespace qvarn {

// The scope and tray are held by reference and must outlive this object; the window is tracked by
// a QPointer, so it may be destroyed first.
TrayController::TrayController(AppScope& scope, TrayIcon& tray, QWindow& window, Actions actions,
                               QObject* parent)
    : QObject(parent), _scope(scope), _tray(tray), _window(&window), _actions(std::move(actions)) {}

TrayController::~TrayController() {
    if (_window) {
        _window->removeEventFilter(this);
    }
}

void TrayController::start() {
    // Without a tray the close filter is never installed, so closing the window keeps its normal
    // effect instead of hiding it where no icon could bring it back. A second call must not
    // connect the signals twice.
    if (_active || !_tray.available()) {
        return;
    }
    _active = true;
    connect(&_scope.vpnStreamProvider(), &VpnStreamNotifier::changed, this,
            &TrayController::refresh);
    connect(&_scope.vpnStreamProvider(), &VpnStreamNotifier::changed, this,
            &TrayController::onTunnelState);
    // Seeds the comparison in onTunnelState(): a tunnel already connected now and lost later
    // counts as a drop, which an empty previous state would not.
    _tunnelState = _scope.vpnStreamProvider().state();
    connect(&_scope.sessionProvider(), &SessionNotifier::stateChanged, this,
            &TrayController::refresh);
    connect(&_scope.updaterProvider(), &UpdaterNotifier::stateChanged, this,
            &TrayController::refresh);
    connect(&_scope.killSwitchProvider(), &KillSwitchNotifier::changed, this,
            &TrayController::refresh);
    // A running attempt makes canConnect() false, so the connect item has to be rebuilt when this
    // value changes.
    _scope.connectAttemptProvider().listen(this, [this](bool) { refresh(); });
    AutoModeStatusNotifier& autoMode = _scope.autoModeStatusProvider();
    _lastAutoModeStatus = autoMode.state();
    connect(&autoMode, &AutoModeStatusNotifier::changed, this,
            [this, &autoMode] { onAutoModeStatus(autoMode.state()); });
    connect(&_tray, &TrayIcon::clicked, this, &TrayController::toggleWindow);
    connect(&_tray, &TrayIcon::menuChosen, this, &TrayController::onMenuChosen);
    _window->installEventFilter(this);
    // Runs before show() so the icon has its picture, tooltip and items when it appears;
    // _iconState is still empty, which forces the first setIcon().
    refresh();
    _tray.show();
}

void TrayController::refresh() {
    // No reported state yet counts as disconnected, so the menu offers to connect.
    const VpnState shown = _scope.vpnStreamProvider().state().value_or(VpnState::disconnected);
    const bool blocked = _scope.killSwitchProvider().blocksWithoutTunnel();
    // The icon is drawn anew only when the tunnel's state changed, not on every account or
    // update change.
    if (_iconState != shown || _iconBlocked != blocked) {
        _iconState = shown;
        _iconBlocked = blocked;
        _tray.setIcon(blocked ? blockedTrayIcon() : trayIconFor(shown));
    }
    _tray.setToolTip(QStringLiteral("Qvarn — ") + vpnStateWord(shown) +
                     (blocked ? QStringLiteral(", интернет заблокирован") : QString()));
    _tray.setUnblockItem(blocked);
    if (tunnelInUse()) {
        _tray.setToggleItem(QStringLiteral("Отключить"), true);
    } else {
        _tray.setToggleItem(QStringLiteral("Подключить"), canConnect());
    }
}

// Connecting counts as in use, so an attempt still under way can be stopped from the menu.
bool TrayController::tunnelInUse() const {
    const VpnState shown = _scope.vpnStreamProvider().state().value_or(VpnState::disconnected);
    return shown == VpnState::connected || shown == VpnState::connecting;
}

bool TrayController::canConnect() const {
    // An empty std::function throws when called, so the action is tested before it is asked; a
    // missing one leaves the item disabled.
    return _scope.sessionProvider().signedIn() && !_scope.updaterProvider().blocksApp() &&
           !_scope.connectAttemptProvider().value() && _actions.connectControlReachable &&
           _actions.connectControlReachable();
}

// Whatever the window shows and whoever is signed in: a running tunnel can always be stopped.
void TrayController::disconnectTunnel() {
    disconnectByUser(_scope.autoModeProvider(), _scope.killSwitchProvider());
}

void TrayController::onMenuChosen(TrayIcon::MenuItem item) {
    switch (item) {
        case TrayIcon::MenuItem::open:
            showWindow();
            return;
        case TrayIcon::MenuItem::toggleTunnel:
            // Checked again: the menu may have been built before an attempt started.
            if (tunnelInUse()) {
                disconnectTunnel();
            } else if (canConnect() && _actions.runConnectControl) {
                showWindow();
                _actions.runConnectControl();
            }
            return;
        case TrayIcon::MenuItem::unblock:
            confirmUnblock();
            return;
        case TrayIcon::MenuItem::quit:
            if (_actions.quit) {
                _actions.quit();
            }
            return;
    }
}

void TrayController::showWindow() {
    if (!_window) {
        return;
    }
    _window->show();
    _window->raise();
    _window->requestActivate();
}

void TrayController::toggleWindow() {
    if (_window && _window->isVisible()) {
        _window->hide();
    } else {
        showWindow();
    }
}

bool TrayController::eventFilter(QObject* watched, QEvent* event) {
    if (_active && watched == _window && event->type() == QEvent::Close) {
        // Ignoring the event refuses the close, and returning true keeps it from reaching the
        // window itself.
        event->ignore();
        hideToTray();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void TrayController::hideToTray() {
    _window->hide();
    SettingsStore& settings = _scope.settingsStore();
    const QString key = QLatin1String(hintShownKey);
    // An unset key reads as false, so the hint appears on the first hide and, once stored, not
    // again.
    if (settings.boolean(key).value_or(false)) {
        return;
    }
    _tray.showMessage(QStringLiteral("Qvarn"),
                      QStringLiteral("Qvarn продолжает работать в трее и следит за туннелем. "
                                     "Чтобы выйти, выберите «Выход» в меню значка."));
    settings.setBoolean(key, true);
}

void TrayController::onAutoModeStatus(const AutoModeStatus& status) {
    // The remembered status is replaced before the early return below, so changes seen in a
    // visible window are not reported later as if they were new.
    const AutoModeStatus previous = std::exchange(_lastAutoModeStatus, status);
    // The user took over, or the automatic mode gave up (which it says itself): no recovery
    // is coming to be told about.
    if (status.phase == AutoModePhase::idle || status.phase == AutoModePhase::exhausted) {
        _dropTold = false;
    }
    if (_window && _window->isVisible()) {
        return;
    }
    if (const std::optional<QString> text = autoModeMessage(previous, status)) {
        _tray.showMessage(QStringLiteral("Qvarn"), *text);
    }
}

void TrayController::onTunnelState() {
    const std::optional<VpnState> state = _scope.vpnStreamProvider().state();
    // Stored even when empty: connected, then no state, then disconnected is not a drop, because
    // the previous state is then empty.
    const std::optional<VpnState> previous = std::exchange(_tunnelState, state);
    if (!state || state == previous) {
        return;
    }
    const bool hidden = !_window || !_window->isVisible();
    // Only a direct step from connected counts. Connected to connecting to disconnected announces
    // nothing, since the last step starts from connecting.
    const bool dropped = previous == VpnState::connected &&
                         (state == VpnState::disconnected || state == VpnState::error);
    if (dropped && !_scope.autoModeProvider().userStopped()) {
        if (hidden) {
            // Set only when the drop was really announced, so a recovery message never refers to a
            // drop the user was not told about. The branch below clears it on reconnecting even if
            // the window is visible by then, which keeps an old drop from being paired with a
            // later connection.
            _dropTold = true;
            _tray.showMessage(QStringLiteral("Qvarn"),
                              QStringLiteral("Соединение прервалось — переподключаемся"));
        }
    } else if (state == VpnState::connected && std::exchange(_dropTold, false) && hidden) {
        _tray.showMessage(QStringLiteral("Qvarn"), QStringLiteral("Соединение восстановлено"));
    }
}

QCoro::Task<> TrayController::confirmUnblock() {
    // The controller can be destroyed while the dialog is open; this pointer then becomes null,
    // which the code after the wait can test.
    QPointer<TrayController> self(this);
    UiHost* ui = _actions.uiHost ? _actions.uiHost() : nullptr;
    if (ui) {
        showWindow();
        DialogRequest request =
            unblockQuestion(QStringLiteral(". Включить её можно в настройках."), this);
        const QString answer = co_await ui->showDialog(std::move(request));
        // The self test comes first, as no member may be touched once the controller is gone. Any
        // answer but the confirming one leaves the block in place.
        if (!self || answer != unblockAnswer) {
            co_return;
        }
    }
    // onMenuChosen() does not await this task, so a failure has to be handled here to reach the
    // user.
    try {
        _scope.killSwitchProvider().unblock();
    } catch (const StateError& failure) {
        if (ui) {
            ui->showSnack(failure.message());
        }
    }
}

}  // namespace qvarn
