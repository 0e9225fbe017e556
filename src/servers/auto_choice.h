#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "api/models.h"
#include "diagnosis/network_diagnosis.h"
#include "servers/ping.h"

namespace qvarn {

// How a server's tunnel travels, as far as a censor can tell: plain UDP (Stelm, AmneziaWG) or
// TCP and WebSocket that look like web traffic (VLESS over Xray, Stelm in white mode).
enum class TransportKind { udp, stream };

TransportKind transportKindOf(const ServerDto& server);

// Which rule picked the automatic server.
enum class AutoRule {
    // Nothing measured yet: the first server of the list.
    firstListed,
    // The lowest measured latency.
    lowestLatency,
    // The network lets only listed addresses through: a white-mode server.
    whiteMode,
    // A tunnel of one kind failed: a server of the other kind.
    otherTransport,
};

struct AutoChoice {
    std::optional<ServerDto> server;
    AutoRule rule = AutoRule::firstListed;
};

// The automatic choice among `candidates` (in list order). After a failure on one kind of
// transport, servers of the other kind come first; only when there are none is the same kind
// tried again. On a network that looks like a whitelist, white-mode servers come first. Within
// what remains: the lowest measured latency (the first listed among equals), or the first
// listed when none is measured.
AutoChoice chooseAutoServer(const QList<ServerDto>& candidates, const PingState& ping,
                            std::optional<NetworkZone> zone,
                            std::optional<TransportKind> failedKind = std::nullopt);

// The short subtitle that says why the automatic choice fell on its server.
QString autoRuleSubtitle(AutoRule rule);

}  // namespace qvarn
