#pragma once

#include <qcoro/qcorotask.h>

namespace qvarn {

class AutoModeController;
class KillSwitchNotifier;

// The user's own disconnect, from the home screen or the tray. The automatic mode stands down
// and the kill switch's session ends before the tunnel goes, so neither reads the drop as one
// to recover from. Never fails; the VPN service's state tells how the stop went.
QCoro::Task<> disconnectByUser(AutoModeController& autoMode, KillSwitchNotifier& killSwitch);

}  // namespace qvarn
