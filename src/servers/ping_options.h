#pragma once

#include <qcoro/qcorotask.h>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <functional>
#include <map>

namespace qvarn {

// How latency probes connect. Tests shorten the limit and move the fallback port to a loopback
// listener of their own.
struct PingOptions {
    // Resolves a server's name: its addresses, empty on failure or once `limit` has passed.
    using Lookup = std::function<QCoro::Task<QList<QHostAddress>>(QString host,
                                                                  std::chrono::milliseconds limit)>;

    // One connection attempt that has not completed by then counts as no answer. The name
    // lookup before it has its own limit: a slow resolver (common where the network is
    // censored) must not use up the server's time to answer.
    std::chrono::milliseconds connectLimit{2'000};
    // Tried after the endpoint's own port fails, and alone when the endpoint names no port.
    quint16 fallbackPort = 443;
    // Only the demo sets this: its servers all sit on loopback, where every connection opens at
    // once, so this much is added to what is measured for these hosts, giving them the
    // distances of real servers.
    std::map<QString, std::chrono::milliseconds> simulatedDistance;
    // At most this many connection attempts at once; 0 lets the system's room for open
    // descriptors decide. Each attempt holds one descriptor while it waits.
    int maxConnections = 0;
    std::chrono::milliseconds resolveLimit{5'000};
    // Tests put a resolver of their own here; empty: the system's.
    Lookup lookup;
};

}  // namespace qvarn
