/*
 * Lets a link reach the opener only when its scheme suits its source. The text is parsed in the
 * same strict mode for the check and for the opening, so both see the same URL.
 */
#include "platform/link_guard.h"

#include <QUrl>

#include "platform/url_opener.h"

namespace qvarn {

namespace {

bool isHttps(const QUrl& url) {
    return url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

bool isTelegram(const QUrl& url) {
    return url.scheme() == QLatin1String("tg") && !url.host().isEmpty();
}

// A mail link has no "//" part, so its address is found in the path.
bool isMail(const QUrl& url) {
    return url.scheme() == QLatin1String("mailto") && url.host().isEmpty() &&
           url.path().contains(u'@');
}

}  // namespace

bool isAllowedLink(const QString& link, LinkSource source) {
    // Strict parsing: a link with blanks, line breaks or stray characters is no link at all.
    const QUrl url(link, QUrl::StrictMode);
    if (link.isEmpty() || !url.isValid() || url.isRelative()) {
        return false;
    }
    switch (source) {
        case LinkSource::backend:
            return isHttps(url) || isTelegram(url);
        case LinkSource::contact:
            return isHttps(url) || isMail(url);
    }
    // Reached only by a value outside the enumeration, which is refused.
    return false;
}

LinkOpening openGuardedLink(UrlOpener& opener, const QString& link, LinkSource source) {
    if (!isAllowedLink(link, source)) {
        return LinkOpening::refused;
    }
    return opener.open(QUrl(link, QUrl::StrictMode)) ? LinkOpening::opened : LinkOpening::notOpened;
}

}  // namespace qvarn
