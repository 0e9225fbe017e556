#pragma once

#include <QList>
#include <QString>
#include <QUrl>

namespace qvarn {

// Every fixed public address the client reaches on its own. Tests and the demo replace them
// with loopback stand-ins so nothing leaves the machine.
struct PublicEndpoints {
    // The public resolver whose TLS port tells whether the internet is reachable at all.
    QString internetProbeHost = QStringLiteral("1.1.1.1");
    quint16 internetProbePort = 443;
    // Pages that answer 204 when the internet works, asked in this order: a large CDN's, then
    // a large search provider's.
    QList<QUrl> connectivityCheckUrls = {QUrl("https://cp.cloudflare.com/generate_204"),
                                         QUrl("https://www.gstatic.com/generate_204")};
};

}  // namespace qvarn
