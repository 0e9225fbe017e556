/*
 * Finds out whether a tunnel that has come up really carries the machine's traffic, from a single
 * PowerShell run that reads the Windows adapter, route and DNS state. The script prints fields
 * separated by "|", the parser turns them into a HostNetworkView, and plain functions compare that
 * view with a TunnelExpectation and word each gap for the user. TunnelCheck ties them together:
 * missing() judges a fresh view and remembers the adapter's index, which a caller can later hand
 * to adapterGone() to look for routes left behind. A failed read leaves its reason in _failure.
 */
#include "vpn/tunnel_check.h"

#include <QHostAddress>
#include <QRegularExpression>

#include "base/powershell_quote.h"
#include "base/state_error.h"
#include "base/windows_tools.h"
#include "platform/debug_log.h"
#include "platform/process_runner.h"

namespace qvarn {

namespace {

// Text that is no IP address gives a null QHostAddress, so a host name counts as not IPv6.
bool isIpv6(const QString& address) {
    return QHostAddress(address).protocol() == QAbstractSocket::IPv6Protocol;
}

// Returns the gap in words, or an empty string. For a full tunnel the IPv4 text names the adapter
// and not the destination, so two failing probes yield the same sentence and the caller can merge
// them.
QString routeProblem(const HostNetworkView& view, const QString& destination, int tunnel,
                     const QString& adapter, const TunnelExpectation& expected) {
    const std::optional<int> chosen = view.routeInterface.value(destination);
    if (isIpv6(destination) && expected.fullTunnel) {
        // No IPv6 route at all is as good as blocked; a route around the tunnel is a leak.
        return chosen && *chosen != tunnel ? QStringLiteral("IPv6 идёт мимо туннеля") : QString();
    }
    // An empty optional never equals an index, so a destination without a route goes on to be
    // reported. Split-tunnel IPv6 addresses are judged here too.
    if (chosen == tunnel) {
        return {};
    }
    return expected.fullTunnel ? QStringLiteral("нет маршрута по умолчанию через %1").arg(adapter)
                               : QStringLiteral("маршрут к %1 идёт мимо туннеля").arg(destination);
}

}  // namespace

QString tunnelCheckScript(const QString& adapter, const QStringList& destinations) {
    QStringList quoted;
    for (const QString& destination : destinations) {
        quoted.append(powerShellSingleQuoted(destination));
    }
    // Errors are silenced so that a failed lookup still prints its line with empty fields, such as
    // "route|2001:db8::1||". Find-NetRoute returns a source address object beside the route; the
    // DestinationPrefix filter keeps the route. Both values go into one arg() call, so a "%2"
    // inside the adapter's name is not substituted again.
    return QStringLiteral(
               "$ErrorActionPreference = 'SilentlyContinue'\n"
               "$t = Get-NetAdapter -IncludeHidden -Name %1\n"
               "if ($t) { \"tunnel|$($t.ifIndex)\" }\n"
               "foreach ($d in @(%2)) {\n"
               "  $r = Find-NetRoute -RemoteIPAddress $d | Where-Object { $_.DestinationPrefix } "
               "| Select-Object -First 1\n"
               "  \"route|$d|$($r.InterfaceIndex)|$($r.NextHop)\"\n"
               "}\n"
               "Get-DnsClientServerAddress | Where-Object { $_.ServerAddresses } | ForEach-Object "
               "{ \"dns|$($_.InterfaceIndex)|$($_.ServerAddresses -join ',')\" }\n")
        .arg(powerShellSingleQuoted(adapter), quoted.join(QStringLiteral(",")));
}

HostNetworkView parseHostNetworkView(const QString& output) {
    HostNetworkView view;
    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    for (const QString& rawLine : output.split(lineBreak)) {
        // Empty fields are kept by this split: "route|2001:db8::1||" still has four parts, and its
        // empty index becomes "no route".
        const QStringList parts = rawLine.trimmed().split(u'|');
        bool isNumber = false;
        if (parts.size() == 2 && parts[0] == QStringLiteral("tunnel")) {
            const int index = parts[1].toInt(&isNumber);
            if (isNumber && index > 0) {
                view.tunnelIfIndex = index;
            }
        } else if (parts.size() == 4 && parts[0] == QStringLiteral("route")) {
            const int index = parts[2].toInt(&isNumber);
            view.routeInterface.insert(parts[1],
                                       isNumber && index > 0 ? std::optional(index) : std::nullopt);
        } else if (parts.size() == 3 && parts[0] == QStringLiteral("dns")) {
            const int index = parts[1].toInt(&isNumber);
            const QStringList servers = parts[2].split(u',', Qt::SkipEmptyParts);
            if (isNumber && !servers.isEmpty()) {
                // Windows lists an interface once per address family, so a second line with the
                // same index replaces the first. missingTunnelPieces only asks whether the list is
                // empty, so either line serves.
                view.dnsServers.insert(index, servers);
            }
        }
    }
    return view;
}

QStringList missingTunnelPieces(const HostNetworkView& view, const TunnelExpectation& expected) {
    // Every later comparison needs the tunnel's index, so a missing adapter is reported alone.
    if (!view.tunnelIfIndex) {
        return {QStringLiteral("адаптер %1 не найден").arg(expected.adapter)};
    }
    const int tunnel = *view.tunnelIfIndex;
    QStringList missing;
    const QStringList destinations =
        expected.fullTunnel ? kTunnelProbeDestinations : expected.tunnelledDestinations;
    for (const QString& destination : destinations) {
        const QString problem = routeProblem(view, destination, tunnel, expected.adapter, expected);
        // With the tunnel at index 12 and both IPv4 probes routed through 5, the same sentence
        // comes up twice and is listed once.
        if (!problem.isEmpty() && !missing.contains(problem)) {
            missing.append(problem);
        }
    }
    for (const QString& server : expected.bypassDestinations) {
        const std::optional<int> chosen = view.routeInterface.value(server);
        // For the server the test is reversed: any interface but the tunnel will do, while having
        // no route also counts as a gap.
        if (!chosen || *chosen == tunnel) {
            missing.append(
                QStringLiteral("маршрут к серверу %1 не закреплён за физическим подключением")
                    .arg(server));
        }
    }
    if (expected.needsDns && view.dnsServers.value(tunnel).isEmpty()) {
        missing.append(QStringLiteral("DNS-серверы туннеля не заданы"));
    }
    return missing;
}

// The text says that the connection was cancelled and its setup removed, so it holds only for a
// caller that has done both.
QString tunnelNotCarryingMessage(const QString& adapter, const QStringList& missing) {
    return QStringLiteral(
               "Туннель %1 поднялся, но трафик пошёл бы мимо него: %2. Подключение отменено, "
               "всё, что было настроено для него, убрано.")
        .arg(adapter, missing.join(QStringLiteral("; ")));
}

TunnelCheck::TunnelCheck(ProcessRunner& processes, std::chrono::milliseconds toolTimeout)
    : _processes(processes), _toolTimeout(toolTimeout) {}

QCoro::Task<QStringList> TunnelCheck::missing(TunnelExpectation expected) {
    // The same choice as in missingTunnelPieces; the two must agree, or an address would be judged
    // without having been looked up.
    QStringList destinations =
        expected.fullTunnel ? kTunnelProbeDestinations : expected.tunnelledDestinations;
    destinations.append(expected.bypassDestinations);
    const std::optional<HostNetworkView> view = co_await read(expected.adapter, destinations);
    if (!view) {
        co_return QStringList{
            QStringLiteral("не удалось прочитать маршруты Windows (%1)").arg(_failure)};
    }
    _tunnelIfIndex = view->tunnelIfIndex;
    co_return missingTunnelPieces(*view, expected);
}

QCoro::Task<std::optional<bool>> TunnelCheck::adapterGone(QString adapter,
                                                          std::optional<int> formerIfIndex) {
    const std::optional<HostNetworkView> view = co_await read(adapter, kTunnelProbeDestinations);
    if (!view) {
        co_return std::nullopt;
    }
    if (view->tunnelIfIndex) {
        co_return false;
    }
    for (const std::optional<int>& chosen : view->routeInterface) {
        // Without the first test, an unknown former index would equal the empty entry of a
        // destination that has no route, and the adapter would never count as gone.
        if (formerIfIndex && chosen == formerIfIndex) {
            co_return false;
        }
    }
    co_return true;
}

QCoro::Task<std::optional<HostNetworkView>> TunnelCheck::read(QString adapter,
                                                              QStringList destinations) {
    RunOptions options;
    options.timeout = _toolTimeout;
    ProcessResult result;
    try {
        result = co_await _processes.run(
            kPowerShell, powerShellArguments(tunnelCheckScript(adapter, destinations)), options);
    } catch (const std::exception& error) {
        _failure = errorText(error);
        co_return std::nullopt;
    }
    // Output cut off by the timeout is not parsed, since its absent lines would read as absent
    // routes.
    if (result.timedOut) {
        _failure = QStringLiteral("powershell: нет ответа за %1 мс").arg(_toolTimeout.count());
        co_return std::nullopt;
    }
    co_return parseHostNetworkView(result.standardOutput);
}

}  // namespace qvarn
