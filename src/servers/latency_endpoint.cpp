#include "servers/latency_endpoint.h"

namespace qvarn {

std::optional<LatencyTarget> latencyTarget(const QString& endpoint, int fallbackPort) {
    const qsizetype firstColon = endpoint.indexOf(QLatin1Char(':'));
    LatencyTarget target;
    target.host = firstColon < 0 ? endpoint : endpoint.left(firstColon);
    if (target.host.isEmpty()) {
        return std::nullopt;
    }
    const qsizetype lastColon = endpoint.lastIndexOf(QLatin1Char(':'));
    if (lastColon > 0 && lastColon < endpoint.size() - 1) {
        bool isNumber = false;
        const int port = endpoint.mid(lastColon + 1).toInt(&isNumber, 10);
        if (isNumber) {
            target.ports.push_back(port);
        }
    }
    target.ports.push_back(fallbackPort);
    return target;
}

}  // namespace qvarn
