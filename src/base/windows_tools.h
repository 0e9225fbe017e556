#pragma once

#include <QString>
#include <QStringList>

namespace qvarn {

// The Windows tools the client runs, by the bare names the process runner resolves to the
// system's own copies.
inline const QString kNetsh = QStringLiteral("netsh");
inline const QString kRoute = QStringLiteral("route");
inline const QString kPowerShell = QStringLiteral("powershell");
inline const QString kPing = QStringLiteral("ping");
inline const QString kTaskkill = QStringLiteral("taskkill");

// The arguments that run `command` in powershell: no user profile, which could change what the
// client reads back, and no prompt, which would wait for a user who never sees the console.
QStringList powerShellArguments(const QString& command);

}  // namespace qvarn
