#pragma once

#include <QList>
#include <QString>
#include <functional>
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
    // The backend is out of reach: a server whose configuration is saved.
    savedConfiguration,
};

struct AutoChoice {
    std::optional<ServerDto> server;
    AutoRule rule = AutoRule::firstListed;
};

// The automatic choice over a list, by the measurements and the network as they stand.
using AutoChooser = std::function<AutoChoice(const QList<ServerDto>&)>;

// The automatic choice among `candidates` (in list order). On a network that looks like a
// whitelist, white-mode servers come first, also after a white-mode failure: nothing else
// passes there. Then, after a failure on one kind of transport, servers of the other kind come
// first; only when there are none is the same kind tried again. Within what remains: the
// lowest measured latency (the first listed among equals), or the first listed when none is
// measured.
AutoChoice chooseAutoServer(const QList<ServerDto>& candidates, const PingState& ping,
                            std::optional<NetworkZone> zone,
                            std::optional<TransportKind> failedKind = std::nullopt);

// The automatic choice a tunnel was started with: its server and the rule that chose it.
struct AutoPick {
    qint64 serverId = 0;
    AutoRule rule = AutoRule::firstListed;

    bool operator==(const AutoPick&) const = default;
};

// The automatic choice as the screens name it. While a tunnel is up or coming up
// (`tunnelServer`), the listed server it runs to, with the rule that chose it when `pick` was
// that server; otherwise `now`, what «Авто» would take.
AutoChoice shownAutoChoice(std::optional<qint64> tunnelServer, const std::optional<AutoPick>& pick,
                           const QList<ServerDto>& servers, const AutoChoice& now);

// The short subtitle that says why the automatic choice fell on its server.
QString autoRuleSubtitle(AutoRule rule);
// The servers screen's «Авто» line for a server: "{why}: {city}, {country}".
QString autoTileSubtitle(AutoRule rule, const ServerDto& server);

}  // namespace qvarn
