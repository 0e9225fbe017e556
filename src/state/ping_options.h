#pragma once

#include <QtGlobal>
#include <chrono>

namespace qvarn {

// How latency probes connect. Tests shorten the limit and move the fallback port to a loopback
// listener of their own.
struct PingOptions {
    // One connection attempt that has not completed by then counts as no answer.
    std::chrono::milliseconds connectLimit{2'000};
    // Tried after the endpoint's own port fails, and alone when the endpoint names no port.
    quint16 fallbackPort = 443;
};

}  // namespace qvarn
