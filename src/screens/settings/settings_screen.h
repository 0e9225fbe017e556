#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <optional>

#include "api/models.h"
#include "screens/screen_state.h"

namespace qvarn {

// The first letter of the first name in upper case, or "?".
QString avatarLetterFor(const std::optional<Me>& me);
// "@username", else the e-mail, else "tg id {id}", else "—".
QString contactLineFor(const std::optional<Me>& me);
// "{platform} · {wg_address} · {server_code}", with "-" for a missing server code.
QString deviceLineFor(const DeviceDto& device);
// The icon of a device by its platform.
QString iconFor(const QString& platform);
// The transports Xray servers offer: the union over the loaded list's xray servers; only
// "tcp" while the list is loading or failed.
QSet<QString> supportedTransportsFor(const std::optional<QList<ServerDto>>& servers);

// The settings screen: the account, the theme, the transport preference, the ways into split
// tunnelling, the referral programme and the about screen, and the account's devices with
// removal. Everything it shows comes from the app-wide holders.
class SettingsScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString avatarLetter READ avatarLetter NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString contactLine READ contactLine NOTIFY changed)
    // The "Аккаунт" section with the Telegram link card: an account without a Telegram id.
    Q_PROPERTY(bool showAccountSection READ showAccountSection NOTIFY changed)
    Q_PROPERTY(QString themeMode READ themeMode NOTIFY changed)
    // "" for the automatic choice, "tcp" otherwise.
    Q_PROPERTY(QString transportPref READ transportPref NOTIFY changed)
    Q_PROPERTY(bool tcpLocked READ tcpLocked NOTIFY changed)
    Q_PROPERTY(QString devicesHeading READ devicesHeading NOTIFY changed)
    // "loading", "error", "empty" or "list".
    Q_PROPERTY(QString devicesState READ devicesState NOTIFY changed)
    Q_PROPERTY(QString devicesError READ devicesError NOTIFY changed)
    // One map per device, in the backend's order: id, name, line, icon.
    Q_PROPERTY(QVariantList devices READ deviceRows NOTIFY changed)
    // The scheduled start at log-on as Task Scheduler has it, and whether it is being read or
    // changed.
    Q_PROPERTY(bool launchAtLogon READ launchAtLogon NOTIFY changed)
    Q_PROPERTY(bool launchAtLogonBusy READ launchAtLogonBusy NOTIFY changed)
    Q_PROPERTY(bool connectOnStart READ connectOnStart NOTIFY changed)
    // "Блокировать интернет без VPN": "off", "on_drop" or "always", and the LAN option.
    Q_PROPERTY(QString killSwitchLevel READ killSwitchLevel NOTIFY changed)
    Q_PROPERTY(bool killSwitchLan READ killSwitchLan NOTIFY changed)

public:
    explicit SettingsScreenState(QObject* parent = nullptr);

    std::optional<Me> account() const;
    QString avatarLetter() const { return avatarLetterFor(account()); }
    QString name() const;
    QString contactLine() const { return contactLineFor(account()); }
    bool showAccountSection() const;
    QString themeMode() const;
    QString transportPref() const;
    bool transportAvailable(const QString& transport) const;
    bool tcpLocked() const { return !transportAvailable(QStringLiteral("tcp")); }
    QString devicesHeading() const;
    QString devicesState() const;
    QString devicesError() const;
    QVariantList deviceRows() const;
    bool launchAtLogon() const;
    bool launchAtLogonBusy() const;
    bool connectOnStart() const;
    QString killSwitchLevel() const;
    bool killSwitchLan() const;

    Q_INVOKABLE void signOut();
    Q_INVOKABLE void setTheme(const QString& mode);
    // A tap on an available transport pill ("" for the automatic choice).
    Q_INVOKABLE void selectTransport(const QString& transport);
    // A tap on a locked transport pill.
    Q_INVOKABLE void lockedTransport(const QString& transport);
    Q_INVOKABLE void openReferral();
    Q_INVOKABLE void openSplitTunneling();
    Q_INVOKABLE void openAbout();
    Q_INVOKABLE void removeDevice(qint64 deviceId);
    Q_INVOKABLE void setLaunchAtLogon(bool wanted);
    Q_INVOKABLE void setConnectOnStart(bool wanted);
    // The switch turns blocking on at "при обрыве", or off; the pills pick the level. A change
    // the packet filter refuses is shown as a snack message and changes nothing.
    Q_INVOKABLE void setKillSwitch(bool wanted);
    Q_INVOKABLE void setKillSwitchLevel(const QString& level);
    Q_INVOKABLE void setKillSwitchLan(bool wanted);

    // Waits for the sign-out, then goes to the login screen; a failed sign-out stays here.
    QCoro::Task<> logout();
    // Removes the device at the backend, then reloads the list and the account. Failures are
    // silent.
    QCoro::Task<> remove(qint64 deviceId);
    // Creates or removes the scheduled task; a failure is shown as a snack message.
    QCoro::Task<> changeLaunchAtLogon(bool wanted);

Q_SIGNALS:
    void changed();

protected:
    void attached() override;

private:
    // The account's device list; null until the screen is shown.
    const AsyncValue<QList<DeviceDto>>* devices() const;
    void watch(QObject* source, const char* signal);
    void considerTransportReset();

    bool _resetScheduled = false;
};

}  // namespace qvarn
