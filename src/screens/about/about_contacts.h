#pragma once

#include <QString>
#include <QUrl>

namespace qvarn {

// The maker's contacts, compiled in from the build settings.
struct AboutContacts {
    QString siteHost;   // shown as the site row's title
    QUrl siteUrl;       // what the site row opens
    QString botHandle;  // without the leading "@"
    QUrl botUrl;
    QString email;
};

AboutContacts buildAboutContacts();

}  // namespace qvarn
