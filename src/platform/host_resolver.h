#pragma once

#include <qcoro/qcorotask.h>
#include <QHostAddress>
#include <QSet>
#include <QString>
#include <chrono>
#include <optional>

namespace qvarn {

// The operating system's name resolution, behind an interface so tests can make it fail for
// a name without touching the machine's DNS.
class HostResolver {
public:
    virtual ~HostResolver() = default;
    // The host's IPv4 addresses as texts; empty on any failure, also when `limit` runs out.
    virtual QCoro::Task<QSet<QString>> lookupIPv4(QString host,
                                                  std::chrono::milliseconds limit) = 0;
};

// The system's resolver, asked afresh on every lookup: an A query to the DNS servers the
// system is configured with. Qt's host lookup is not used, since its process-wide cache would
// answer for a minute with what it learnt on another network. Literal addresses and the
// "localhost" names are answered without a query.
class SystemHostResolver final : public HostResolver {
public:
    // nameserver: ask this server instead of the system's (port 53).
    explicit SystemHostResolver(std::optional<QHostAddress> nameserver = std::nullopt)
        : _nameserver(std::move(nameserver)) {}

    QCoro::Task<QSet<QString>> lookupIPv4(QString host, std::chrono::milliseconds limit) override;

private:
    std::optional<QHostAddress> _nameserver;
};

}  // namespace qvarn
