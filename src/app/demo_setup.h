#pragma once

#include "scope/app_scope.h"

namespace qvarn {

// The demo build talks only to the local demo backend: it trusts that backend's own CA (the
// file named by QVARN_DEMO_CA_FILE) and points every public address at loopback.
AppScopeOverrides demoOverrides();

class Router;

// Logs every navigation ("[demo] go /login"), so a run without a screen shows where it went.
void logDemoNavigation(Router& router);

}  // namespace qvarn
