/*
 * Hands links to openLinkUnelevated() and returns its verdict unchanged.
 */
#include "platform/url_opener.h"

#include "platform/unelevated_shell.h"

namespace qvarn {

bool SystemUrlOpener::open(const QUrl& url) {
    return openLinkUnelevated(url);
}

}  // namespace qvarn
