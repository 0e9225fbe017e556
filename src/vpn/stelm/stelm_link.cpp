#include "vpn/stelm/stelm_link.h"

#include <QHash>
#include <QHostAddress>
#include <QStringList>
#include <QUrl>
#include <algorithm>

namespace qvarn::stelm {

namespace {

const QString kDefaultDns = QStringLiteral("1.1.1.1");

// Form decoding: "+" is a space, then percent escapes (so "%2B" stays a plus sign).
QString formDecode(QString text) {
    text.replace(u'+', u' ');
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// The first value of every key; later repeats of a key are ignored.
QHash<QString, QString> queryValues(const QString& query) {
    QHash<QString, QString> values;
    for (const QString& pair : query.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype equals = pair.indexOf(u'=');
        const QString key = formDecode(equals < 0 ? pair : pair.left(equals));
        if (!values.contains(key)) {
            values.insert(key, equals < 0 ? QString() : formDecode(pair.mid(equals + 1)));
        }
    }
    return values;
}

std::optional<int> portNumber(const QString& text) {
    bool ok = false;
    const int port = text.toInt(&ok);
    const bool digitsOnly = !text.isEmpty() && std::all_of(text.begin(), text.end(),
                                                           [](QChar c) { return c.isDigit(); });
    if (!ok || !digitsOnly || port < 1 || port > 65535) {
        return std::nullopt;
    }
    return port;
}

// A key as the tunnel program reads it: one word on its line of the configuration file.
bool isKeyText(const QString& text) {
    return std::none_of(text.begin(), text.end(), [](QChar c) {
        return c.isSpace() || c.category() == QChar::Other_Control;
    });
}

bool isDecimal(QStringView text, int highest) {
    if (text.isEmpty() || text.size() > 3 || (text.size() > 1 && text.front() == u'0') ||
        !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        return false;
    }
    return text.toInt() <= highest;
}

// Only hex digits, colons and dots: QHostAddress would trim blanks and take a zone after '%',
// and neither belongs in an endpoint that goes into the tunnel program's configuration.
bool isIPv6(const QString& text) {
    const bool plain = std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') ||
               c == u':' || c == u'.';
    });
    QHostAddress address;
    return plain && address.setAddress(text) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

// Letters, digits, hyphens and underscores in dot-separated labels, as DNS names are written.
bool isHostName(const QString& text) {
    QString name = text;
    if (name.endsWith(u'.')) {
        name.chop(1);
    }
    if (name.isEmpty() || name.size() > 253) {
        return false;
    }
    const QStringList labels = name.split(u'.');
    return std::all_of(labels.begin(), labels.end(), [](const QString& label) {
        const auto allowed = [](QChar c) {
            return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                   (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
        };
        return !label.isEmpty() && label.size() <= 63 && !label.startsWith(u'-') &&
               !label.endsWith(u'-') && std::all_of(label.begin(), label.end(), allowed);
    });
}

bool isServerHost(const QString& host, bool bracketed) {
    return bracketed ? isIPv6(host) : isDottedIPv4(host) || isHostName(host);
}

// Blanks around an entry are allowed; line breaks and other control characters are not.
bool isDnsList(const QString& value) {
    if (std::any_of(value.begin(), value.end(),
                    [](QChar c) { return c.category() == QChar::Other_Control; })) {
        return false;
    }
    const QStringList entries = value.split(u',');
    return std::all_of(entries.begin(), entries.end(), [](const QString& entry) {
        const QString address = entry.trimmed();
        return address.isEmpty() || isDottedIPv4(address) || isIPv6(address);
    });
}

}  // namespace

bool isDottedIPv4(const QString& text, bool allowPrefix) {
    const qsizetype slash = text.indexOf(u'/');
    if (slash >= 0 && (!allowPrefix || !isDecimal(QStringView(text).mid(slash + 1), 32))) {
        return false;
    }
    const QStringList parts = text.left(slash < 0 ? text.size() : slash).split(u'.');
    return parts.size() == 4 && std::all_of(parts.begin(), parts.end(), [](const QString& part) {
               return isDecimal(part, 255);
           });
}

// The link is cut up by hand rather than through QUrl: the key must stay byte for byte as the
// backend wrote it, and QUrl normalises percent escapes and host names.
StelmLink parseStelmLink(const QString& link) {
    StelmLink parsed;
    const qsizetype schemeEnd = link.indexOf(QStringLiteral("://"));
    const QString rest = schemeEnd < 0 ? link : link.mid(schemeEnd + 3);
    qsizetype authorityEnd = rest.size();
    for (const QChar stop : {u'/', u'?', u'#'}) {
        const qsizetype at = rest.indexOf(stop);
        if (at >= 0 && at < authorityEnd) {
            authorityEnd = at;
        }
    }
    const QString authority = rest.left(authorityEnd);
    const qsizetype at = authority.lastIndexOf(u'@');
    parsed.stelmKey = at < 0 ? QString() : authority.left(at);
    const QString hostPort = authority.mid(at + 1);

    QString writtenHost;
    QString portText;
    const bool bracketed = hostPort.startsWith(u'[');
    if (bracketed) {
        const qsizetype close = hostPort.indexOf(u']');
        writtenHost = close < 0 ? hostPort : hostPort.left(close + 1);
        parsed.host = close < 0 ? QString() : hostPort.mid(1, close - 1);
        if (close >= 0 && hostPort.mid(close + 1).startsWith(u':')) {
            portText = hostPort.mid(close + 2);
        }
    } else {
        const qsizetype colon = hostPort.lastIndexOf(u':');
        writtenHost = colon < 0 ? hostPort : hostPort.left(colon);
        parsed.host = writtenHost;
        portText = colon < 0 ? QString() : hostPort.mid(colon + 1);
    }
    if (const std::optional<int> port = portNumber(portText); port && !parsed.host.isEmpty()) {
        parsed.endpoint = writtenHost + u':' + QString::number(*port);
    }

    const qsizetype queryStart = rest.indexOf(u'?', authorityEnd);
    if (queryStart >= 0) {
        const qsizetype fragment = rest.indexOf(u'#', queryStart);
        const QHash<QString, QString> query =
            queryValues(rest.mid(queryStart + 1, fragment < 0 ? -1 : fragment - queryStart - 1));
        parsed.privateKey = query.value(QStringLiteral("private_key"));
        parsed.publicKey = query.value(QStringLiteral("public_key"));
        parsed.clientIp = query.value(QStringLiteral("client_ip"));
        const QString dnsList = query.value(QStringLiteral("dns"));
        // An empty first entry would leave the adapter without any DNS server; the default
        // resolver is the better answer to a broken value.
        const QString dns = dnsList.section(u',', 0, 0).trimmed();
        parsed.dns = dns.isEmpty() ? kDefaultDns : dns;
        // The first entry becomes the adapter's IPv4 DNS server (netsh interface ipv4).
        parsed.wellFormed = isDnsList(dnsList) && (dns.isEmpty() || isDottedIPv4(dns));
    } else {
        parsed.dns = kDefaultDns;
    }
    // These values become lines of stelm0.conf, netsh arguments and a PowerShell filter, where
    // a line break adds a line and a wildcard selects another adapter: only their plain shapes
    // pass. Empty values are left to the completeness check.
    parsed.wellFormed = parsed.wellFormed && isKeyText(parsed.stelmKey) &&
                        isKeyText(parsed.privateKey) && isKeyText(parsed.publicKey) &&
                        (parsed.clientIp.isEmpty() || isDottedIPv4(parsed.clientIp, true)) &&
                        (parsed.host.isEmpty() || isServerHost(parsed.host, bracketed));
    return parsed;
}

QByteArray stelmConfigText(const StelmLink& link, const QString& endpoint) {
    const QStringList lines = {
        QStringLiteral("[Interface]"),
        QStringLiteral("PrivateKey = ") + link.privateKey,
        QStringLiteral("Address = ") + link.clientIp,
        QStringLiteral("DNS = ") + link.dns,
        QStringLiteral("StelmKey = ") + link.stelmKey,
        QString(),
        QStringLiteral("[Peer]"),
        QStringLiteral("PublicKey = ") + link.publicKey,
        QStringLiteral("Endpoint = ") + endpoint,
        QStringLiteral("AllowedIPs = 0.0.0.0/0"),
        QStringLiteral("PersistentKeepalive = 15"),
    };
    return (lines.join(u'\n') + u'\n').toUtf8();
}

QString addressPart(const QString& clientIp) {
    return clientIp.section(u'/', 0, 0);
}

QString tunnelGateway(const QString& clientIp) {
    const QString address = addressPart(clientIp);
    const QStringList parts = address.split(u'.');
    if (parts.size() != 4) {
        return address;
    }
    return QStringList(parts.mid(0, 3)).join(u'.') + QStringLiteral(".1");
}

}  // namespace qvarn::stelm
