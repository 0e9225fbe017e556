/*
 * Tells both controllers of the user's intent before the first suspension, and only then waits for
 * the tunnel to stop.
 */
#include "connection/user_disconnect.h"

#include "connection/auto_mode.h"
#include "vpn/firewall/kill_switch.h"
#include "vpn/vpn_service.h"

namespace qvarn {

QCoro::Task<> disconnectByUser(AutoModeController& autoMode, KillSwitchNotifier& killSwitch) {
    autoMode.noteManualDisconnect();
    killSwitch.endSession();
    co_await VpnService::instance().disconnect();
}

}  // namespace qvarn
