#pragma once

#include <chrono>

namespace qvarn {

// Time limits of the network diagnosis. Each check has its own, so one stalled step cannot
// hold the others; tests shorten them to milliseconds.
struct DiagnosisLimits {
    // The system resolver.
    std::chrono::milliseconds systemDns{4'000};
    // The encrypted resolver: the client's connection and idle limits, and each step
    // (opening the request, the response head, the whole body).
    std::chrono::milliseconds dohConnect{4'000};
    std::chrono::milliseconds dohStep{5'000};
    std::chrono::milliseconds tcpConnect{4'000};
    // The whole TLS handshake, connection included.
    std::chrono::milliseconds tlsHandshake{5'000};
    // The page request: the client's connection and idle limits, and each of its steps
    // (opening the request, the response head, the first bytes of the body).
    std::chrono::milliseconds httpConnect{5'000};
    std::chrono::milliseconds httpStep{6'000};
    // One site as a whole.
    std::chrono::milliseconds site{30'000};
};

}  // namespace qvarn
