#include "platform/url_opener.h"

#include "platform/unelevated_shell.h"

namespace qvarn {

bool openExternalLink(UrlOpener& opener, const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    const bool allowed = scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                         scheme == QLatin1String("tg");
    if (!url.isValid() || !allowed) {
        return false;
    }
    return opener.open(url);
}

bool SystemUrlOpener::open(const QUrl& url) {
    return openLinkUnelevated(url);
}

}  // namespace qvarn
