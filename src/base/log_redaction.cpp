#include "base/log_redaction.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>
#include <functional>

namespace qvarn {

namespace {

const QString kMark = QString::fromUtf8(redactionMark);

// Replaces, for each match, what `replacement` gives for it.
QString replaceMatches(const QString& text, const QRegularExpression& pattern,
                       const std::function<QString(const QRegularExpressionMatch&)>& replacement) {
    QString result;
    qsizetype copied = 0;
    QRegularExpressionMatchIterator matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        result += QStringView(text).mid(copied, match.capturedStart() - copied);
        result += replacement(match);
        copied = match.capturedEnd();
    }
    result += QStringView(text).mid(copied);
    return result;
}

// Replaces every match's `group` (the whole match for 0) with the mark.
QString redactGroup(const QString& text, const QRegularExpression& pattern, int group = 0) {
    return replaceMatches(text, pattern, [group](const QRegularExpressionMatch& match) {
        const QString whole = match.captured();
        const qsizetype start = match.capturedStart(group) - match.capturedStart();
        return whole.left(start) + kMark + whole.mid(start + match.capturedLength(group));
    });
}

// "a=1&b" → "a=•••&•••".
QString redactQuery(const QString& query) {
    QStringList pairs = query.split(QLatin1Char('&'));
    for (QString& pair : pairs) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        if (!pair.isEmpty()) {
            pair = equals < 0 ? kMark : pair.left(equals + 1) + kMark;
        }
    }
    return pairs.join(QLatin1Char('&'));
}

// A path segment that reads like a key rather than a name: an invoice's "$slug", or a run that
// mixes letters and digits, too short for the rules that find long keys anywhere.
bool looksLikeKey(const QString& segment) {
    static const QRegularExpression invoiceSlug(QStringLiteral("^\\$[A-Za-z0-9_-]+$"));
    static const QRegularExpression mixedRun(
        QStringLiteral("^(?=[A-Za-z0-9_~-]*[0-9])(?=[A-Za-z0-9_~-]*[A-Za-z])[A-Za-z0-9_~-]{6,}$"));
    return invoiceSlug.match(segment).hasMatch() || mixedRun.match(segment).hasMatch();
}

QString redactPath(const QString& path) {
    QStringList segments = path.split(QLatin1Char('/'));
    for (QString& segment : segments) {
        if (looksLikeKey(segment)) {
            segment = kMark;
        }
    }
    return segments.join(QLatin1Char('/'));
}

// A link keeps its scheme, host and the names in its path; who it signs in as, keys in its
// path and its query values go. A WebSocket address is the relay itself, which censors must
// not learn: it goes whole.
QString redactLink(const QString& scheme, const QString& rest) {
    const QString lowerScheme = scheme.toLower();
    if (lowerScheme == QLatin1String("ws") || lowerScheme == QLatin1String("wss")) {
        return scheme + QStringLiteral("://") + kMark;
    }
    static const QRegularExpression authorityEnd(QStringLiteral("[/?#]"));
    const qsizetype cut = rest.indexOf(authorityEnd);
    QString authority = cut < 0 ? rest : rest.left(cut);
    const QString tail = cut < 0 ? QString() : rest.mid(cut);
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        authority = kMark + authority.mid(at);
    }
    static const QRegularExpression pathEnd(QStringLiteral("[?#]"));
    const qsizetype pathLength = tail.indexOf(pathEnd) < 0 ? tail.size() : tail.indexOf(pathEnd);
    QString rebuilt = redactPath(tail.left(pathLength));
    const QString afterPath = tail.mid(pathLength);
    if (afterPath.startsWith(QLatin1Char('?'))) {
        const qsizetype hash = afterPath.indexOf(QLatin1Char('#'));
        const qsizetype end = hash < 0 ? afterPath.size() : hash;
        rebuilt += QLatin1Char('?') + redactQuery(afterPath.mid(1, end - 1)) + afterPath.mid(end);
    } else {
        rebuilt += afterPath;
    }
    return scheme + QStringLiteral("://") + authority + rebuilt;
}

QString redactLinks(const QString& text) {
    static const QRegularExpression link(
        QStringLiteral("\\b([A-Za-z][A-Za-z0-9+.-]{0,15})://([^\\s\"'<>]+)"));
    return replaceMatches(text, link, [](const QRegularExpressionMatch& match) {
        return redactLink(match.captured(1), match.captured(2));
    });
}

// A value named like a secret: "password=…", "\"access_token\": \"…\"", "PrivateKey = …",
// "stelm_ws_url: …". A quoted value goes up to its closing quote, spaces and commas included.
QString redactNamedValues(const QString& text) {
    static const QRegularExpression namedValue(
        QStringLiteral(
            "\\b[A-Za-z_-]*(?:token|jwt|passw(?:or)?d|secret|key|uuid|short_?id|ws_url|link|"
            "payload|refresh|authorization|cookie)[\"']?\\s*[:=]\\s*"
            "(?:\"((?:[^\"\\\\]|\\\\.)*)\"|'((?:[^'\\\\]|\\\\.)*)'|[\"']?([^\\s\"',;&}\\]]+))"),
        QRegularExpression::CaseInsensitiveOption);
    return replaceMatches(text, namedValue, [](const QRegularExpressionMatch& match) {
        for (int group = 1; group <= 3; ++group) {
            if (match.capturedLength(group) > 0) {
                const QString whole = match.captured();
                const qsizetype start = match.capturedStart(group) - match.capturedStart();
                return whole.left(start) + kMark + whole.mid(start + match.capturedLength(group));
            }
        }
        return match.captured();
    });
}

// Addresses that tell nothing about which server, relay or site the user reaches: the public
// resolvers the client itself names.
bool isWellKnownResolver(const QHostAddress& address) {
    static const QSet<QString> resolvers{QStringLiteral("1.1.1.1"), QStringLiteral("1.0.0.1"),
                                         QStringLiteral("8.8.8.8"), QStringLiteral("8.8.4.4"),
                                         QStringLiteral("9.9.9.9")};
    return resolvers.contains(address.toString());
}

bool isPrivateIPv4(quint32 ip) {
    const auto inRange = [ip](quint32 network, int prefix) {
        return (ip >> (32 - prefix)) == (network >> (32 - prefix));
    };
    return inRange(0x00000000, 8)      // this network
           || inRange(0x0A000000, 8)   // 10/8
           || inRange(0x64400000, 10)  // shared address space of carrier NAT
           || inRange(0x7F000000, 8)   // loopback
           || inRange(0xA9FE0000, 16)  // link-local
           || inRange(0xAC100000, 12)  // 172.16/12
           || inRange(0xC0A80000, 16)  // 192.168/16
           || inRange(0xE0000000, 3);  // multicast, reserved, broadcast and netmasks
}

// Whether an address written with `prefix` bits is a whole network (a route) rather than one
// host in it.
bool isNetwork(const QHostAddress& address, int prefix) {
    const int bits = address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
    if (prefix < 0 || prefix >= bits) {
        return false;
    }
    // The subnet comes back with the host bits cleared.
    return QHostAddress::parseSubnet(address.toString() + QLatin1Char('/') +
                                     QString::number(prefix))
               .first == address;
}

// A host address anyone on the path could tie to the user's servers, relays or sites.
bool isPublicHost(const QHostAddress& address, int prefix) {
    if (address.isNull() || isNetwork(address, prefix) || isWellKnownResolver(address)) {
        return false;
    }
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (isIPv4) {
        return !isPrivateIPv4(ipv4);
    }
    // Loopback, unspecified, link-local, unique-local and multicast stay on the machine or its
    // own network.
    static const QList<QPair<QHostAddress, int>> localIPv6{
        QHostAddress::parseSubnet(QStringLiteral("::1/128")),
        QHostAddress::parseSubnet(QStringLiteral("::/128")),
        QHostAddress::parseSubnet(QStringLiteral("fe80::/10")),
        QHostAddress::parseSubnet(QStringLiteral("fc00::/7")),
        QHostAddress::parseSubnet(QStringLiteral("ff00::/8"))};
    for (const auto& [network, length] : localIPv6) {
        if (address.isInSubnet(network, length)) {
            return false;
        }
    }
    return true;
}

int prefixOf(const QRegularExpressionMatch& match, int group) {
    return match.capturedLength(group) > 0 ? match.captured(group).toInt() : -1;
}

// IPv6 first, so the IPv4 pass never sees the tail of an IPv4-mapped address. A run of hex
// digits and colons is one only if it parses as one: times of day and MAC addresses do not.
QString redactIPv6(const QString& text) {
    static const QRegularExpression candidate(
        QStringLiteral("(?<![\\w:.])([0-9A-Fa-f]{0,4}(?::[0-9A-Fa-f]{0,4}){2,7}(?:(?<=:)\\d{1,3}(?:"
                       "\\.\\d{1,3}){3})?)"
                       "(?:/(\\d{1,3}))?(?!\\w|\\.\\d)"));
    return replaceMatches(text, candidate, [](const QRegularExpressionMatch& match) {
        QHostAddress address;
        if (!address.setAddress(match.captured(1)) ||
            address.protocol() != QAbstractSocket::IPv6Protocol ||
            !isPublicHost(address, prefixOf(match, 2))) {
            return match.captured();
        }
        return kMark + match.captured().mid(match.capturedLength(1));
    });
}

QString redactIPv4(const QString& text) {
    static const QRegularExpression candidate(
        QStringLiteral("(?<![\\w.:])(\\d{1,3}(?:\\.\\d{1,3}){3})(?:/(\\d{1,2}))?(?!\\w|\\.\\d)"));
    return replaceMatches(text, candidate, [](const QRegularExpressionMatch& match) {
        QHostAddress address;
        if (!address.setAddress(match.captured(1)) ||
            address.protocol() != QAbstractSocket::IPv4Protocol ||
            !isPublicHost(address, prefixOf(match, 2))) {
            return match.captured();
        }
        return kMark + match.captured().mid(match.capturedLength(1));
    });
}

bool hasLetterAndDigit(const QString& text) {
    bool letter = false;
    bool digit = false;
    for (const QChar c : text) {
        letter = letter || c.isLetter();
        digit = digit || c.isDigit();
    }
    return letter && digit;
}

// Any other long opaque run of letters and digits (tokens, hashes, unpadded keys). Whether it
// mixes both is checked apart from the pattern, which so stays linear on a runaway line.
QString redactOpaqueRuns(const QString& text) {
    static const QRegularExpression run(
        QStringLiteral("(?<![A-Za-z0-9_+-])[A-Za-z0-9_-]{32,}(?![A-Za-z0-9_-])"));
    return replaceMatches(text, run, [](const QRegularExpressionMatch& match) {
        return hasLetterAndDigit(match.captured()) ? kMark : match.captured();
    });
}

}  // namespace

QString redactLogLine(const QString& line) {
    static const QRegularExpression bearer(QStringLiteral("\\bbearer\\s+([A-Za-z0-9._~+/=-]+)"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression jwt(
        QStringLiteral("\\beyJ[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]*"));
    // Addresses in any script, and domains in their Unicode or their punycode form.
    static const QRegularExpression email(
        QStringLiteral("[\\p{L}\\p{N}._%+-]+@[\\p{L}\\p{N}-]+(?:\\.[\\p{L}\\p{N}-]+)*"
                       "\\.(?:xn--[\\p{L}\\p{N}-]+|\\p{L}{2,})"));
    static const QRegularExpression uuid(
        QStringLiteral("\\b[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-"
                       "[0-9A-Fa-f]{12}\\b"));
    // A padded base64 key (WireGuard keys are 44 characters).
    static const QRegularExpression base64Key(
        QStringLiteral("(?<![A-Za-z0-9+/])[A-Za-z0-9+/]{40,}={1,2}(?![A-Za-z0-9+/=])"));

    QString text = redactLinks(line);
    text = redactGroup(text, bearer, 1);
    text = redactNamedValues(text);
    for (const QRegularExpression* pattern : {&jwt, &email, &uuid, &base64Key}) {
        text = redactGroup(text, *pattern);
    }
    text = redactOpaqueRuns(text);
    return redactIPv4(redactIPv6(text));
}

QString supportLogText(const QStringList& lines) {
    QStringList redacted;
    redacted.reserve(lines.size());
    for (const QString& line : lines) {
        redacted.append(redactLogLine(line));
    }
    return redacted.join(QLatin1Char('\n'));
}

}  // namespace qvarn
