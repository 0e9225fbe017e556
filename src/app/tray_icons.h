#pragma once

#include <QIcon>
#include <QImage>

#include "vpn/vpn_service.h"

namespace qvarn {

// The tray's brand mark for a tunnel state: a rounded tile with the mark in white. Grey while
// no tunnel runs, the accent once it is up, red after a failure; while it comes up, the grey
// tile carries an accent dot. The tile keeps every variant legible on light and dark taskbars.
QImage trayIconImage(VpnState state, int pixels);
// The variant at the sizes a taskbar asks for (16, 20, 24, 32, 48 and 64 pixels).
QIcon trayIconFor(VpnState state);
// While the kill switch blocks with no tunnel up: the grey tile with a red no-entry badge.
QImage blockedTrayIconImage(int pixels);
QIcon blockedTrayIcon();

}  // namespace qvarn
