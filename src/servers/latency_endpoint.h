#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace qvarn {

// Where a latency probe connects for a server endpoint ("host:port").
struct LatencyTarget {
    // The text before the first ":"; never empty.
    QString host;
    // The endpoint's own port when the text after the last ":" is a number, then the fallback
    // port. Numbers outside 1-65535 stay in the list; the probe treats them as no answer.
    std::vector<int> ports;

    bool operator==(const LatencyTarget&) const = default;
};

// None when the endpoint names no host.
std::optional<LatencyTarget> latencyTarget(const QString& endpoint, int fallbackPort);

}  // namespace qvarn
