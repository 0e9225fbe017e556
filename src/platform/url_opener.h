#pragma once

#include <QList>
#include <QUrl>

namespace qvarn {

// Opens links outside the client (Telegram, invoices, downloads).
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // True when the system accepted the link.
    virtual bool open(const QUrl& url) = 0;
};

// Hands a link from the backend to the opener only when it is a web or Telegram link
// (http, https, tg): anything else (file:, a program's own scheme) would let the backend start
// programs on this computer. False when refused or when the opener could not open it.
bool openExternalLink(UrlOpener& opener, const QUrl& url);

class SystemUrlOpener final : public UrlOpener {
public:
    bool open(const QUrl& url) override;
};

class RecordingUrlOpener final : public UrlOpener {
public:
    bool open(const QUrl& url) override {
        opened.append(url);
        return succeeds;
    }
    QList<QUrl> opened;
    bool succeeds = true;
};

}  // namespace qvarn
