#pragma once

#include <QtGlobal>
#include <chrono>

namespace qvarn {

// Time limits of one health probe. Tests shorten them and move the tunnel gateway's port to a
// loopback listener of their own.
struct HealthProbeOptions {
    // One TCP connection (the tunnel gateway, the public resolver).
    std::chrono::milliseconds tcpLimit{2'000};
    // A check page: reaching the server, sending the request, waiting for the answer, and the
    // longest silence while its body arrives.
    std::chrono::milliseconds connectLimit{3'000};
    std::chrono::milliseconds requestLimit{4'000};
    std::chrono::milliseconds responseLimit{4'000};
    std::chrono::milliseconds idleLimit{3'000};
    // The AmneziaWG gateway answers DNS inside the tunnel.
    quint16 gatewayPort = 53;
};

}  // namespace qvarn
