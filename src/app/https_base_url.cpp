#include "app/https_base_url.h"

#include "base/state_error.h"

namespace qvarn {

void assertProdSafe(const QString& apiBaseUrl) {
    if (!apiBaseUrl.startsWith(QLatin1String("https://"))) {
        throw StateError("QVARN_API must be an https:// URL in prod builds; got \"" + apiBaseUrl +
                         "\"");
    }
}

}  // namespace qvarn
