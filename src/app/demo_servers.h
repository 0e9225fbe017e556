#pragma once

#include <chrono>

namespace qvarn {

// Where the demo's servers sit: each on an address of its own on loopback, at the distance the
// demo gives it. A loopback connection opens at once, so the demo client holds every latency
// probe of an address back by its distance; the list spans every grade of the latency badge.
struct DemoServerAddress {
    const char* host;
    std::chrono::milliseconds distance;
};

inline constexpr DemoServerAddress demoServerAddresses[] = {
    {"127.0.0.21", std::chrono::milliseconds(42)},  {"127.0.0.22", std::chrono::milliseconds(57)},
    {"127.0.0.23", std::chrono::milliseconds(96)},  {"127.0.0.24", std::chrono::milliseconds(143)},
    {"127.0.0.25", std::chrono::milliseconds(24)},  {"127.0.0.26", std::chrono::milliseconds(228)},
    {"127.0.0.27", std::chrono::milliseconds(317)},
};

}  // namespace qvarn
