/*
 * Wraps Qt's tray icon and its menu, building both on first use and passing clicks and menu
 * choices on as signals. The icon builds the menu along with itself, while the menu can also be
 * built alone. Item settings that arrive before the menu exists are kept in members and applied
 * when it is built.
 */
#include "app/tray_icon.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace qvarn {

SystemTrayIcon::SystemTrayIcon(QObject* parent) : TrayIcon(parent) {}

SystemTrayIcon::~SystemTrayIcon() {
    // The icon may never have been built; if it was, it lets go of the menu before the two are
    // destroyed.
    if (_icon) {
        _icon->setContextMenu(nullptr);
    }
}

QMenu& SystemTrayIcon::menu() {
    if (!_menu) {
        _menu = std::make_unique<QMenu>();
        _menu->addAction(QStringLiteral("Открыть Qvarn"), this,
                         [this] { Q_EMIT menuChosen(MenuItem::open); });
        _toggle = _menu->addAction(_toggleLabel, this,
                                   [this] { Q_EMIT menuChosen(MenuItem::toggleTunnel); });
        // A setToggleItem() call made before the menu existed takes effect here, through the
        // stored label and enabled flag.
        _toggle->setEnabled(_toggleEnabled);
        _unblock = _menu->addAction(QStringLiteral("Разблокировать интернет"), this,
                                    [this] { Q_EMIT menuChosen(MenuItem::unblock); });
        _unblock->setVisible(_unblockShown);
        _menu->addSeparator();
        _menu->addAction(QStringLiteral("Выход"), this,
                         [this] { Q_EMIT menuChosen(MenuItem::quit); });
    }
    return *_menu;
}

QSystemTrayIcon& SystemTrayIcon::icon() {
    if (!_icon) {
        _icon = std::make_unique<QSystemTrayIcon>();
        _icon->setContextMenu(&menu());
        connect(_icon.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    // Only a plain click is passed on; a right click arrives as Context, and the
                    // menu set above opens by itself.
                    if (reason == QSystemTrayIcon::Trigger) {
                        Q_EMIT clicked();
                    }
                });
    }
    return *_icon;
}

bool SystemTrayIcon::available() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void SystemTrayIcon::show() {
    icon().show();
}

void SystemTrayIcon::setIcon(const QIcon& image) {
    icon().setIcon(image);
}

void SystemTrayIcon::setToolTip(const QString& text) {
    icon().setToolTip(text);
}

void SystemTrayIcon::setToggleItem(const QString& label, bool enabled) {
    _toggleLabel = label;
    _toggleEnabled = enabled;
    // Null until menu() has run; the values stored above are enough until then.
    if (_toggle) {
        _toggle->setText(label);
        _toggle->setEnabled(enabled);
    }
}

void SystemTrayIcon::setUnblockItem(bool shown) {
    _unblockShown = shown;
    if (_unblock) {
        _unblock->setVisible(shown);
    }
}

void SystemTrayIcon::showMessage(const QString& title, const QString& text) {
    icon().showMessage(title, text, icon().icon());
}

}  // namespace qvarn
