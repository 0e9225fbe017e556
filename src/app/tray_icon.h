#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <memory>

class QMenu;
class QAction;
class QSystemTrayIcon;

namespace qvarn {

// The icon in the taskbar's notification area, with its menu. The program talks to it through
// this interface, so tests use a double (test machines have no tray).
class TrayIcon : public QObject {
    Q_OBJECT

public:
    enum class MenuItem { open, toggleTunnel, unblock, quit };

    using QObject::QObject;

    // Whether the desktop has a notification area at all.
    virtual bool available() const = 0;
    virtual void show() = 0;
    virtual void setIcon(const QIcon& icon) = 0;
    virtual void setToolTip(const QString& text) = 0;
    // The connect item's label ("Подключить" / "Отключить") and whether it can be chosen.
    virtual void setToggleItem(const QString& label, bool enabled) = 0;
    virtual void showMessage(const QString& title, const QString& text) = 0;
    // Whether the menu offers "Разблокировать интернет" (while the kill switch blocks).
    virtual void setUnblockItem(bool shown) { Q_UNUSED(shown); }

Q_SIGNALS:
    // A left click (or its keyboard equivalent) on the icon.
    void clicked();
    void menuChosen(qvarn::TrayIcon::MenuItem item);
};

// The system's tray icon and its menu ("Открыть Qvarn", the connect item, "Выход").
class SystemTrayIcon final : public TrayIcon {
    Q_OBJECT

public:
    explicit SystemTrayIcon(QObject* parent = nullptr);
    ~SystemTrayIcon() override;

    bool available() const override;
    void show() override;
    void setIcon(const QIcon& icon) override;
    void setToolTip(const QString& text) override;
    void setToggleItem(const QString& label, bool enabled) override;
    void showMessage(const QString& title, const QString& text) override;
    void setUnblockItem(bool shown) override;

    // The menu as it is shown (the screenshot tool renders it).
    QMenu& menu();

private:
    // The icon and its menu are widgets, built on first use: a desktop without a tray never
    // pays for them, and one with a tray pays once the window is up.
    QSystemTrayIcon& icon();

    std::unique_ptr<QMenu> _menu;
    std::unique_ptr<QSystemTrayIcon> _icon;
    QAction* _toggle = nullptr;
    QAction* _unblock = nullptr;
    bool _unblockShown = false;
    QString _toggleLabel = QStringLiteral("Подключить");
    bool _toggleEnabled = true;
};

}  // namespace qvarn
