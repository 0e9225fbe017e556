#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <QWindow>
#include <functional>
#include <optional>

#include "app/tray_icon.h"
#include "connection/auto_mode.h"

namespace qvarn {

class AppScope;
class UiHost;

// Keeps the program reachable from the tray: the icon and tooltip follow the tunnel, the menu
// opens the window, runs the home screen's connect control or ends the program, and closing the
// window hides it to the tray, so the automatic mode goes on looking after the tunnel. While the
// window is hidden, the automatic mode's messages come as tray messages.
class TrayController : public QObject {
    Q_OBJECT

public:
    struct Actions {
        // Whether the home screen's connect control can be run now (the home screen is at
        // the bottom of the window's stack).
        std::function<bool()> connectControlReachable;
        // Runs the home screen's connect control in the shown window.
        std::function<void()> runConnectControl;
        // Ends the program.
        std::function<void()> quit;
        // The window's dialogs and snack messages (the unblock's confirmation); none: the
        // unblock asks nothing.
        std::function<UiHost*()> uiHost;
    };

    TrayController(AppScope& scope, TrayIcon& tray, QWindow& window, Actions actions,
                   QObject* parent = nullptr);
    ~TrayController() override;

    // Shows the icon when the desktop has a tray, and from then on closing hides the window.
    void start();
    // Shows the window and brings it to the front.
    void showWindow();
    // Builds the menu's tunnel item anew; the shown screen changed, for one.
    void refresh();

    // Set once the user has been told that closing keeps the program in the tray.
    static constexpr char hintShownKey[] = "qv_tray_hint_shown";

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A tunnel is up or coming up, and the item stops it.
    bool tunnelInUse() const;
    // The item runs the home screen's connect control.
    bool canConnect() const;
    void disconnectTunnel();
    void onMenuChosen(TrayIcon::MenuItem item);
    // "Разблокировать интернет": shows the window, asks once, then turns the kill switch off.
    QCoro::Task<> confirmUnblock();
    void toggleWindow();
    void hideToTray();
    void onAutoModeStatus(const AutoModeStatus& status);
    // A tunnel that drops without the user asking, and its return, are told while hidden.
    void onTunnelState();

    AppScope& _scope;
    TrayIcon& _tray;
    QPointer<QWindow> _window;
    Actions _actions;
    bool _active = false;
    AutoModeStatus _lastAutoModeStatus;
    std::optional<VpnState> _iconState;
    bool _iconBlocked = false;
    std::optional<VpnState> _tunnelState;
    // A drop was told and its recovery has not been yet.
    bool _dropTold = false;
};

}  // namespace qvarn
