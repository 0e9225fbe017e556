#pragma once

#include <qcoro/qcorotask.h>
#include <chrono>

namespace qvarn {

class ProcessRunner;

// How long "net session" may take before the check gives up; on a domain member it can take a
// few seconds to reach the domain controller.
inline constexpr std::chrono::milliseconds adminCheckTimeout{30'000};

// Whether this program runs with administrator rights. "net session" lists the sessions of the
// server service, which Windows refuses to anyone else, so its exit code tells. Never fails:
// a program that cannot be started, fails or does not answer in time means no.
QCoro::Task<bool> isWindowsAdmin(ProcessRunner& processes,
                                 std::chrono::milliseconds timeout = adminCheckTimeout);

}  // namespace qvarn
