#pragma once

#include <QUrl>

namespace qvarn {

// Opens a link with the user's own, unelevated rights. On Windows the client runs as
// administrator, and whatever it starts directly (a browser, Telegram) would inherit that
// token; the desktop's shell runs unelevated, so the link is handed to it. True when the
// system accepted the link.
bool openLinkUnelevated(const QUrl& url);

}  // namespace qvarn
