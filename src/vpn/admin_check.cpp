/*
 * Passes the elevation answer from SystemInfo to callers that await it.
 */
#include "vpn/admin_check.h"

#include "platform/system_info.h"

namespace qvarn {

QCoro::Task<bool> isWindowsAdmin(const SystemInfo& system) {
    co_return system.runsElevated();
}

}  // namespace qvarn
