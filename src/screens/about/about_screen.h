#pragma once

#include <QtQml/qqmlregistration.h>
#include <QString>
#include <optional>

#include "platform/app_version.h"
#include "screens/about/about_contacts.h"
#include "screens/screen_state.h"

namespace qvarn {

// "Qvarn" until the version is known, then "Qvarn {version} ({build})".
QString aboutVersionLine(const std::optional<AppVersion>& version);

// The about screen: the installed version, the maker and three ways to reach them.
class AboutScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString versionLine READ versionLine NOTIFY changed)
    Q_PROPERTY(QString siteTitle READ siteTitle CONSTANT)
    Q_PROPERTY(QString botTitle READ botTitle CONSTANT)
    Q_PROPERTY(QString emailTitle READ emailTitle CONSTANT)

public:
    explicit AboutScreenState(QObject* parent = nullptr);

    QString versionLine() const { return aboutVersionLine(_version); }
    QString siteTitle() const { return _contacts.siteHost; }
    QString botTitle() const { return QStringLiteral("@") + _contacts.botHandle; }
    QString emailTitle() const { return _contacts.email; }

    // Links open outside the client; whether the system took them is of no further use here,
    // but a contact the link guard refuses is said so.
    Q_INVOKABLE void openSite();
    Q_INVOKABLE void openBot();
    Q_INVOKABLE void copyEmail();
    // Copies the last lines of the support log, with every secret taken out.
    Q_INVOKABLE void copySupportLog();
    static constexpr int supportLogLines = 500;
    Q_INVOKABLE void goBack();

Q_SIGNALS:
    void changed();

protected:
    void attached() override;

private:
    void openContact(const QUrl& link);

    AboutContacts _contacts = buildAboutContacts();
    std::optional<AppVersion> _version;
};

}  // namespace qvarn
