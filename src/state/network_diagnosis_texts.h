#pragma once

#include <QString>

#include "state/network_diagnosis.h"

namespace qvarn {

// What the home screen says about the diagnosis. `vpnConnected`: the tunnel shown is up, so
// a diagnosis on hand was taken before it.

// The zone in a few words, and in a sentence.
QString networkZoneLabel(NetworkZone zone);
QString networkZoneDescription(NetworkZone zone);

// The one-line text of the status bar.
QString networkLabel(const NetworkDiagnosisState& state, bool vpnConnected);
// The explanation in the diagnosis sheet.
QString networkDescription(const NetworkDiagnosisState& state, bool vpnConnected);

}  // namespace qvarn
