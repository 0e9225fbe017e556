#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>

#include "api/models.h"
#include "vpn/split/split_tunneling.h"

namespace qvarn {

// The AmneziaWG part of a tunnel configuration; fields carry the backend's key names.
struct WGConfigDto {
    qint64 device_id = 0;
    qint64 server_id = 0;
    QString wg_quick;  // the whole wg-quick configuration file
    QString wg_address;
    QString wg_dns;
    QString server_endpoint;
    QString wg_server_public_key;

    // The seven AmneziaWG values of a tunnel configuration.
    static WGConfigDto fromTunnel(const TunnelConfigDto& tunnel);

    bool operator==(const WGConfigDto&) const = default;
};

// Turns the site settings into the AllowedIPs of an AmneziaWG configuration.
class SplitRouteBuilder {
public:
    // The configuration with its AllowedIPs rewritten for the site mode; unchanged when the
    // mode yields no ranges (includeOnly with nothing that resolves).
    static QCoro::Task<WGConfigDto> apply(WGConfigDto wg, SplitConfig split);

    // Every address of every site as a host range (/32, /128), first occurrence kept, in the
    // resolver's order. Sites that fail to resolve are logged and skipped.
    static QCoro::Task<QStringList> resolveAll(QStringList sites);
};

}  // namespace qvarn
