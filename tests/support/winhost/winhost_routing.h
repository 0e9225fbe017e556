#pragma once

#include <QString>
#include <QStringList>

#include "winhost_tool.h"

namespace qvarn::winhost {

// The check the client runs once a tunnel is up (PowerShell with Find-NetRoute), answered from
// the network state: the tunnel adapter's index, the chosen route to each destination, every
// interface's DNS servers.
int tunnelCheck(const StateFolder& state, const QString& command);
// Before that check is answered: waits for sing-box's adapter when the scenario brings it up.
void settleTunnelQuery(const StateFolder& state, const QString& command);
// route add / delete / print.
int route(const StateFolder& state, const QStringList& args);
// netsh interface ipv4|ipv6 routes, interface metric and DNS servers.
int netsh(const StateFolder& state, const QStringList& args);

}  // namespace qvarn::winhost
