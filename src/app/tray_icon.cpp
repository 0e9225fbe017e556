#include "app/tray_icon.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace qvarn {

SystemTrayIcon::SystemTrayIcon(QObject* parent)
    : TrayIcon(parent),
      _menu(std::make_unique<QMenu>()),
      _icon(std::make_unique<QSystemTrayIcon>()) {
    _menu->addAction(QStringLiteral("Открыть Qvarn"), this,
                     [this] { Q_EMIT menuChosen(MenuItem::open); });
    _toggle = _menu->addAction(QStringLiteral("Подключить"), this,
                               [this] { Q_EMIT menuChosen(MenuItem::toggleTunnel); });
    _menu->addSeparator();
    _menu->addAction(QStringLiteral("Выход"), this, [this] { Q_EMIT menuChosen(MenuItem::quit); });
    _icon->setContextMenu(_menu.get());
    connect(_icon.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) {
                    Q_EMIT clicked();
                }
            });
}

SystemTrayIcon::~SystemTrayIcon() {
    _icon->setContextMenu(nullptr);
}

bool SystemTrayIcon::available() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void SystemTrayIcon::show() {
    _icon->show();
}

void SystemTrayIcon::setIcon(const QIcon& icon) {
    _icon->setIcon(icon);
}

void SystemTrayIcon::setToolTip(const QString& text) {
    _icon->setToolTip(text);
}

void SystemTrayIcon::setToggleItem(const QString& label, bool enabled) {
    _toggle->setText(label);
    _toggle->setEnabled(enabled);
}

void SystemTrayIcon::showMessage(const QString& title, const QString& text) {
    _icon->showMessage(title, text, _icon->icon());
}

}  // namespace qvarn
