/*
 * Throws StateError unless the API base URL starts with the https scheme.
 */
#include "vpn/release_signing.h"

#include "platform/state_error.h"

namespace qvarn {

void assertProdSafe(const QString& apiBaseUrl) {
    if (!apiBaseUrl.startsWith(QLatin1String("https://"))) {
        throw StateError("QVARN_API must be an https:// URL in prod builds; got \"" + apiBaseUrl +
                         "\"");
    }
}

}  // namespace qvarn
