#pragma once

#include <QUrl>

namespace qvarn {

// Opens links outside the client (Telegram, invoices, downloads).
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // True when the system accepted the link.
    virtual bool open(const QUrl& url) = 0;
};

class SystemUrlOpener final : public UrlOpener {
public:
    bool open(const QUrl& url) override;
};

}  // namespace qvarn
