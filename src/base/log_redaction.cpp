#include "base/log_redaction.h"

#include <QRegularExpression>

namespace qvarn {

namespace {

const QString kMark = QString::fromUtf8(redactionMark);

// Replaces every match's `group` (the whole match for 0) with the mark.
QString redactGroup(const QString& text, const QRegularExpression& pattern, int group = 0) {
    QString result;
    qsizetype copied = 0;
    QRegularExpressionMatchIterator matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        result += QStringView(text).mid(copied, match.capturedStart(group) - copied);
        result += kMark;
        copied = match.capturedEnd(group);
    }
    result += QStringView(text).mid(copied);
    return result;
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

// A link keeps its scheme, host and path; who it signs in as and its query values go. A
// WebSocket address is the relay itself, which censors must not learn: it goes whole.
QString redactLink(const QString& scheme, const QString& rest) {
    const QString lowerScheme = scheme.toLower();
    if (lowerScheme == QLatin1String("ws") || lowerScheme == QLatin1String("wss")) {
        return scheme + QStringLiteral("://") + kMark;
    }
    static const QRegularExpression authorityEnd(QStringLiteral("[/?#]"));
    const qsizetype cut = rest.indexOf(authorityEnd);
    QString authority = cut < 0 ? rest : rest.left(cut);
    QString tail = cut < 0 ? QString() : rest.mid(cut);
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        authority = kMark + authority.mid(at);
    }
    const qsizetype question = tail.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        const qsizetype hash = tail.indexOf(QLatin1Char('#'), question);
        const qsizetype end = hash < 0 ? tail.size() : hash;
        tail = tail.left(question + 1) + redactQuery(tail.mid(question + 1, end - question - 1)) +
               tail.mid(end);
    }
    return scheme + QStringLiteral("://") + authority + tail;
}

QString redactLinks(const QString& text) {
    static const QRegularExpression link(
        QStringLiteral("\\b([A-Za-z][A-Za-z0-9+.-]{0,15})://([^\\s\"'<>]+)"));
    QString result;
    qsizetype copied = 0;
    QRegularExpressionMatchIterator matches = link.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        result += QStringView(text).mid(copied, match.capturedStart() - copied);
        result += redactLink(match.captured(1), match.captured(2));
        copied = match.capturedEnd();
    }
    result += QStringView(text).mid(copied);
    return result;
}

}  // namespace

QString redactLogLine(const QString& line) {
    static const QRegularExpression bearer(QStringLiteral("\\bbearer\\s+([A-Za-z0-9._~+/=-]+)"),
                                           QRegularExpression::CaseInsensitiveOption);
    // A value named like a secret: "password=…", "\"access_token\": \"…\"", "PrivateKey = …",
    // "stelm_ws_url: …".
    static const QRegularExpression namedValue(
        QStringLiteral("\\b[A-Za-z_-]*(?:token|jwt|passw(?:or)?d|secret|key|uuid|ws_url|link|"
                       "payload|refresh|authorization|cookie)"
                       "\\s*[\"']?\\s*[:=]\\s*[\"']?([^\\s\"',;&}\\]]+)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression jwt(
        QStringLiteral("\\beyJ[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]*"));
    static const QRegularExpression email(
        QStringLiteral("[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)*\\.[A-Za-z]{2,}"));
    static const QRegularExpression uuid(
        QStringLiteral("\\b[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-"
                       "[0-9A-Fa-f]{12}\\b"));
    // A padded base64 key (WireGuard keys are 44 characters).
    static const QRegularExpression base64Key(
        QStringLiteral("(?<![A-Za-z0-9+/])[A-Za-z0-9+/]{40,}={1,2}(?![A-Za-z0-9+/=])"));
    // Any other long opaque run of letters and digits (tokens, hashes, unpadded keys).
    static const QRegularExpression opaqueRun(
        QStringLiteral("(?<![A-Za-z0-9_+-])(?=[A-Za-z0-9_-]*[0-9])(?=[A-Za-z0-9_-]*[A-Za-z])"
                       "[A-Za-z0-9_-]{32,}(?![A-Za-z0-9_-])"));

    QString text = redactLinks(line);
    text = redactGroup(text, bearer, 1);
    text = redactGroup(text, namedValue, 1);
    for (const QRegularExpression* pattern : {&jwt, &email, &uuid, &base64Key, &opaqueRun}) {
        text = redactGroup(text, *pattern);
    }
    return text;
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
