/*
 * Resolves a host to IPv4 addresses with one DNS query under a time limit. Names that need no
 * query are answered first; otherwise the lookup and a one-shot timer both open the same gate, and
 * the coroutine resumes on whichever is first. Failure and timeout alike give an empty set.
 */
#include "platform/host_resolver.h"

#include <QDnsLookup>
#include <QObject>
#include <QTimer>

#include "base/resume_gate.h"

namespace qvarn {

namespace {

// What needs no query: an address written out, and the loopback names that resolvers must
// never forward.
std::optional<QSet<QString>> answeredLocally(const QString& host) {
    // An empty set is a final answer, "no addresses", while nullopt sends the caller on to the
    // query. An IPv6 literal such as "::1" therefore ends with an empty set.
    if (host.isEmpty()) {
        return QSet<QString>{};
    }
    const QHostAddress literal(host);
    if (!literal.isNull()) {
        if (literal.protocol() != QAbstractSocket::IPv4Protocol) {
            return QSet<QString>{};
        }
        return QSet<QString>{literal.toString()};
    }
    const QString name = host.toLower();
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost"))) {
        return QSet<QString>{QStringLiteral("127.0.0.1")};
    }
    return std::nullopt;
}

}  // namespace

QCoro::Task<QSet<QString>> SystemHostResolver::lookupIPv4(QString host,
                                                          std::chrono::milliseconds limit) {
    if (std::optional<QSet<QString>> local = answeredLocally(host)) {
        co_return *local;
    }
    // Declared first, so the lookup and timer go before the gate their signals open.
    ResumeGate gate;
    QTimer deadline;
    QDnsLookup lookup(QDnsLookup::A, host);
    if (_nameserver) {
        lookup.setNameserver(*_nameserver);
    }
    // Connected before lookup() starts, so its end cannot be missed.
    QObject::connect(&lookup, &QDnsLookup::finished, &deadline, [&] { gate.open(); });
    QObject::connect(&deadline, &QTimer::timeout, &deadline, [&] { gate.open(); });
    deadline.setSingleShot(true);
    deadline.start(limit);
    lookup.lookup();
    co_await gate.wait();
    // Must precede abort(), which emits finished as well and would open the gate a second time.
    QObject::disconnect(&lookup, nullptr, &deadline, nullptr);
    deadline.stop();
    QSet<QString> addresses;
    // Still unfinished means the timer came first.
    if (!lookup.isFinished()) {
        lookup.abort();
        co_return addresses;
    }
    if (lookup.error() != QDnsLookup::NoError) {
        co_return addresses;
    }
    for (const QDnsHostAddressRecord& record : lookup.hostAddressRecords()) {
        if (record.value().protocol() == QAbstractSocket::IPv4Protocol) {
            addresses.insert(record.value().toString());
        }
    }
    co_return addresses;
}

}  // namespace qvarn
