#include "platform/url_opener.h"

#include <QDesktopServices>

namespace qvarn {

bool SystemUrlOpener::open(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

}  // namespace qvarn
