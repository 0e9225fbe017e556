#pragma once

// The secrets tests look for: a sentinel password, the credential each kind of tunnel
// configuration carries, and the forms a secret could take on its way into a text.

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "api/models.h"

namespace qvarn::test {

inline const QString sentinelPassword = QStringLiteral("Sentinel-Pa55word-7QxZ");

// The credential a tunnel configuration carries.
inline QStringList tunnelCredentials(const TunnelConfigDto& config) {
    if (config.isAwg()) {
        const QRegularExpression privateKey(QStringLiteral("PrivateKey\\s*=\\s*(\\S+)"));
        return {privateKey.match(config.wg_quick).captured(1)};
    }
    if (config.isVless()) {
        const QRegularExpression uuid(QStringLiteral("\"(?:id|uuid)\"\\s*:\\s*\"([^\"]+)\""));
        return {uuid.match(config.vless_outbound).captured(1)};
    }
    // The link names the device's key and the server's secret in its user part and query.
    const QUrl link(config.stelm_link);
    QStringList secrets{config.stelm_link, link.userName()};
    for (const QString& pair : link.query(QUrl::FullyDecoded).split('&')) {
        const QString value = pair.section('=', 1);
        if (value.size() >= 16) {
            secrets.append(value);
        }
    }
    return secrets;
}

// Each secret also in the forms it could take on its way into a text.
inline QStringList withEncodings(const QStringList& secrets) {
    QStringList forms;
    for (const QString& secret : secrets) {
        if (secret.size() < 8) {
            continue;  // too short to tell apart from ordinary text
        }
        forms << secret << QString::fromLatin1(QUrl::toPercentEncoding(secret))
              << QString::fromLatin1(secret.toUtf8().toBase64());
    }
    forms.removeDuplicates();
    return forms;
}

}  // namespace qvarn::test
