#include "base/windows_tools.h"

namespace qvarn {

QStringList powerShellArguments(const QString& command) {
    return {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
            QStringLiteral("-Command"), command};
}

}  // namespace qvarn
