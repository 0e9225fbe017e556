#pragma once

#include <QString>

namespace qvarn {

// Refuses to start with a backend URL that is not https. Throws StateError.
void assertProdSafe(const QString& apiBaseUrl);

}  // namespace qvarn
