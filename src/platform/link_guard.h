#pragma once

#include <QString>

namespace qvarn {

class UrlOpener;

// Where a link comes from decides which schemes it may use.
enum class LinkSource {
    // Links the backend sends (invoices, bot links, downloads): web pages over https and
    // Telegram's own tg: links.
    backend,
    // The maker's contacts compiled into the build: web pages over https and e-mail.
    contact,
};

enum class LinkOpening {
    opened,
    // The guard refused the link; the opener was never asked.
    refused,
    // The link passed the guard but the system could not open it.
    notOpened,
};

// Whether the client may hand this link to the system. Everything else (plain http, file:,
// a program's own scheme such as ms-settings:, javascript:, relative or empty links) could make
// the system start programs or leave the user's traffic unencrypted, so it is refused.
bool isAllowedLink(const QString& link, LinkSource source);

// The one way the client opens a link outside itself: through the guard, then the opener.
LinkOpening openGuardedLink(UrlOpener& opener, const QString& link, LinkSource source);

}  // namespace qvarn
