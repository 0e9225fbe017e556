#pragma once

#include <QColor>
#include <QString>
#include <QVariantMap>
#include <optional>

#include "diagnosis/network_diagnosis.h"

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

// The status bar's colour: the accent while checking or without a result, then by zone.
QColor networkStatusColor(const NetworkDiagnosisState& state);
// The glyph that stands for a zone; a question mark without one.
QString networkIconName(std::optional<NetworkZone> zone);

// What the diagnosis sheet shows, fixed when it opens: title, description, hasDiagnosis, rows
// (label, text), checkedAt, buttonLabel, buttonEnabled.
QVariantMap networkSheetData(const NetworkDiagnosisState& state, bool vpnConnected);

}  // namespace qvarn
