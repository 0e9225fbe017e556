#pragma once

#include <chrono>

namespace qvarn {

// The backend client's time limits. Tests shorten them instead of waiting them out.
struct ApiTimeouts {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds receive{20'000};
    // The release check runs at start-up and must not hold the splash for long.
    std::chrono::milliseconds releaseCheckSend{5'000};
    std::chrono::milliseconds releaseCheckReceive{8'000};
};

}  // namespace qvarn
