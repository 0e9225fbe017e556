/*
 * Holds the PowerShell text that ranks the IPv4 default routes and prints the winner, and the
 * parser that reads that line back. Both depend on one format, next hop, bar, index, so they must
 * change together. Output that breaks it yields no route, not a partial one.
 */
#include "vpn/stelm/physical_route.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace qvarn {

// A lower tier beats any score: Ethernet at 50 wins over PPP at 5, and the score decides only
// inside a tier. When nothing qualifies the script prints nothing.
const QString kPhysicalRouteScript = QStringLiteral(
    "$best=$null\n"
    "$bestTier=2\n"
    "$bestScore=[int]::MaxValue\n"
    "foreach ($r in (Get-NetRoute -DestinationPrefix '0.0.0.0/0' -AddressFamily IPv4 "
    "-ErrorAction SilentlyContinue)) {\n"
    "  $a = Get-NetAdapter -InterfaceIndex $r.ifIndex -IncludeHidden -ErrorAction "
    "SilentlyContinue\n"
    "  if (-not $a -or $a.Status -ne 'Up') { continue }\n"
    "  $tier = 2\n"
    "  if ($r.NextHop -ne '0.0.0.0' -and $a.HardwareInterface -and\n"
    "      ($a.InterfaceType -eq 6 -or $a.InterfaceType -eq 71)) { $tier = 0 }\n"
    "  elseif ($a.InterfaceType -eq 23 -or $a.InterfaceType -eq 243 -or\n"
    "          $a.InterfaceType -eq 244) { $tier = 1 }\n"
    "  if ($tier -eq 2) { continue }\n"
    "  $ipif = Get-NetIPInterface -InterfaceIndex $r.ifIndex -AddressFamily IPv4 "
    "-ErrorAction SilentlyContinue\n"
    "  $score = [int]$r.RouteMetric + [int]$ipif.InterfaceMetric\n"
    "  if ($tier -lt $bestTier -or ($tier -eq $bestTier -and $score -lt $bestScore)) {\n"
    "    $best=$r\n"
    "    $bestTier=$tier\n"
    "    $bestScore=$score\n"
    "  }\n"
    "}\n"
    "if ($best) { \"$($best.NextHop)|$($best.ifIndex)\" }\n");

namespace {

// The address parser reads only up to a NUL, so "168.1\0 anything" would pass; the gateway
// goes to route.exe as an argument and must be nothing but an address.
bool isAddressText(const QString& text) {
    QHostAddress address;
    // The character test runs first, so setAddress never sees a NUL, blank or zone suffix. Empty
    // text passes it and fails in setAddress.
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) {
                           return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') ||
                                  (c >= u'A' && c <= u'F') || c == u'.' || c == u':';
                       }) &&
           address.setAddress(text);
}

}  // namespace

std::optional<PhysicalRoute> parsePhysicalRoute(const QString& output) {
    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    const QStringList lines = output.trimmed().split(lineBreak);
    const QString last = lines.isEmpty() ? QString() : lines.last().trimmed();
    const QStringList parts = last.split(u'|');
    // Empty output still splits into one empty part, so a run that found no route ends here.
    if (parts.size() != 2) {
        return std::nullopt;
    }
    bool isNumber = false;
    const int ifIndex = parts[1].toInt(&isNumber);
    if (!isAddressText(parts[0]) || !isNumber || ifIndex <= 0) {
        return std::nullopt;
    }
    return PhysicalRoute{parts[0], ifIndex};
}

}  // namespace qvarn
