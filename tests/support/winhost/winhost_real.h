#pragma once

// The look-alikes' real-network mode, for the network-namespace lab: inside a namespace the lab
// made, route, netsh, powershell, ping, taskkill, amneziawg and stelm change and read the
// namespace's own routing table, addresses and resolver, and the tunnel programs carry real
// WireGuard packets through wireguard-go. Never used outside the lab: it acts on whatever
// network the process runs in.

#include "winhost_tool.h"

namespace qvarn::winhost {

// Set (to "1") by the lab in the environment of the process that starts the look-alikes.
inline constexpr char kRealNetworkVariable[] = "QVARN_WINHOST_REAL";
// The resolver file of the client namespace (/etc/netns/<name>/resolv.conf).
inline constexpr char kResolverFileVariable[] = "QVARN_NETLAB_RESOLV";
// The name of the client namespace's physical uplink ("up0").
inline constexpr char kUplinkVariable[] = "QVARN_NETLAB_UPLINK";

bool realNetworkMode();

// Answers the invocation on the real network; none when this tool has no real form (the
// simulated one answers then).
std::optional<int> runRealTool(const StateFolder& state, const Invocation& invocation);

}  // namespace qvarn::winhost
