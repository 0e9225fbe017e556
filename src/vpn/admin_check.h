#pragma once

#include <qcoro/qcorotask.h>

namespace qvarn {

class SystemInfo;

// Whether this program runs with administrator rights, as its own process token says. Asks no
// other program, so neither a stopped Windows service nor a policy that forbids the command
// prompt can make an administrator look like a user. Never fails.
QCoro::Task<bool> isWindowsAdmin(const SystemInfo& system);

}  // namespace qvarn
