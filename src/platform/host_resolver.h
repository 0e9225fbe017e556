#pragma once

#include <qcoro/qcorotask.h>
#include <QSet>
#include <QString>
#include <chrono>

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

// Qt's resolver (the system's).
class SystemHostResolver final : public HostResolver {
public:
    QCoro::Task<QSet<QString>> lookupIPv4(QString host, std::chrono::milliseconds limit) override;
};

}  // namespace qvarn
