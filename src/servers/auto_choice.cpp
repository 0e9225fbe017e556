/*
 * Picks the server for the automatic mode and the rule that explains the pick to the user.
 * chooseAutoServer narrows the candidates by network zone and failed transport, then takes the
 * fastest measured one or else the first. shownAutoChoice fits that result to the server the
 * tunnel really uses, and the subtitle functions put the rule into words.
 */
#include "servers/auto_choice.h"

namespace qvarn {

namespace {

// Keeps the list's order, so the first of a narrowed pool is still the one listed earliest.
template <typename Keep>
QList<ServerDto> onlyThose(const QList<ServerDto>& servers, Keep keep) {
    QList<ServerDto> kept;
    for (const ServerDto& server : servers) {
        if (keep(server)) {
            kept.append(server);
        }
    }
    return kept;
}

bool isWhiteMode(const ServerDto& server) {
    return server.type == QLatin1String("stelmwhite");
}

// The fastest measured server; none when nothing of the list is measured.
std::optional<ServerDto> fastest(const QList<ServerDto>& servers, const PingState& ping) {
    std::optional<ServerDto> best;
    Latency bestMs;
    for (const ServerDto& server : servers) {
        const Latency latency = ping.latencyOf(server.id);
        // Unmeasured servers are passed over, and the strict comparison keeps the earlier of
        // equals: of none, 40 and 40 the second server wins.
        if (latency && (!bestMs || *latency < *bestMs)) {
            best = server;
            bestMs = latency;
        }
    }
    return best;
}

}  // namespace

TransportKind transportKindOf(const ServerDto& server) {
    const bool stream = server.type == QLatin1String("xray") || isWhiteMode(server);
    return stream ? TransportKind::stream : TransportKind::udp;
}

AutoChoice chooseAutoServer(const QList<ServerDto>& candidates, const PingState& ping,
                            std::optional<NetworkZone> zone,
                            std::optional<TransportKind> failedKind) {
    QList<ServerDto> pool = candidates;
    std::optional<AutoRule> narrowedBy;
    // First: on a whitelist only white mode passes, whatever kind failed before.
    if (zone == NetworkZone::whitelistLikely) {
        const QList<ServerDto> white = onlyThose(pool, isWhiteMode);
        // Without a white mode server the zone is disregarded, so the pool never becomes empty
        // here.
        if (!white.isEmpty()) {
            pool = white;
            narrowedBy = AutoRule::whiteMode;
        }
    }
    if (failedKind) {
        const QList<ServerDto> other = onlyThose(
            pool, [&](const ServerDto& server) { return transportKindOf(server) != *failedKind; });
        // Applied only if it leaves some servers and drops others. With udp failed, a pool of two
        // stream and one udp shrinks to two, while three stream ones stay under the earlier rule.
        // A white mode pool is all stream, so this step never changes it.
        if (!other.isEmpty() && other.size() < pool.size()) {
            pool = other;
            narrowedBy = AutoRule::otherTransport;
        }
    }
    if (pool.isEmpty()) {
        return {};
    }
    if (std::optional<ServerDto> best = fastest(pool, ping)) {
        // A narrowing rule is named before latency, even though latency decided within the
        // narrowed pool.
        return {std::move(best), narrowedBy.value_or(AutoRule::lowestLatency)};
    }
    return {pool.first(), narrowedBy.value_or(AutoRule::firstListed)};
}

// While a tunnel is up its own server is shown, even if a fresh choice would now differ. Without a
// tunnel, or when its server is not in the list, the choice of now is shown.
AutoChoice shownAutoChoice(std::optional<qint64> tunnelServer, const std::optional<AutoPick>& pick,
                           const QList<ServerDto>& servers, const AutoChoice& now) {
    if (!tunnelServer) {
        return now;
    }
    for (const ServerDto& server : servers) {
        if (server.id != *tunnelServer) {
            continue;
        }
        // The pick's rule counts only for the server it was made for.
        if (pick && pick->serverId == server.id) {
            return {server, pick->rule};
        }
        // Not chosen automatically (a pick since undone): the rule of now, where it agrees.
        const bool same = now.server && now.server->id == server.id;
        return {server, same ? now.rule : AutoRule::firstListed};
    }
    return now;
}

QString autoRuleSubtitle(AutoRule rule) {
    switch (rule) {
        case AutoRule::firstListed:
            return QStringLiteral("выбираем лучший сервер автоматически");
        case AutoRule::lowestLatency:
            return QStringLiteral("самый быстрый по пингу");
        case AutoRule::whiteMode:
            return QStringLiteral("сеть похожа на белые списки — белый режим");
        case AutoRule::otherTransport:
            return QStringLiteral("другой транспорт после сбоя");
        case AutoRule::savedConfiguration:
            return QStringLiteral("нет связи с сервером Qvarn — сохранённая настройка");
    }
    return {};
}

QString autoTileSubtitle(AutoRule rule, const ServerDto& server) {
    const QString place = QStringLiteral("%1, %2").arg(server.city, server.country);
    switch (rule) {
        // Both rules read the same on the tile; only autoRuleSubtitle tells them apart.
        case AutoRule::firstListed:
        case AutoRule::lowestLatency:
            return QStringLiteral("сейчас лучший: ") + place;
        case AutoRule::whiteMode:
            return QStringLiteral("белый режим: ") + place;
        case AutoRule::otherTransport:
            return QStringLiteral("другой транспорт после сбоя: ") + place;
        case AutoRule::savedConfiguration:
            return QStringLiteral("сохранённая настройка: ") + place;
    }
    return place;
}

}  // namespace qvarn
