#include "platform/host_resolver.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QObject>

#include "platform/resume_gate.h"

namespace qvarn {

QCoro::Task<QSet<QString>> SystemHostResolver::lookupIPv4(QString host,
                                                          std::chrono::milliseconds limit) {
    // Declared first, so the context and timer go before the gate their callbacks open.
    ResumeGate gate;
    QObject context;
    QTimer deadline;
    QSet<QString> addresses;
    const int lookup = QHostInfo::lookupHost(host, &context, [&](const QHostInfo& info) {
        if (gate.isOpen()) {
            return;
        }
        if (info.error() == QHostInfo::NoError) {
            for (const QHostAddress& address : info.addresses()) {
                if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                    addresses.insert(address.toString());
                }
            }
        }
        gate.open();
    });
    QObject::connect(&deadline, &QTimer::timeout, &context, [&] {
        QHostInfo::abortHostLookup(lookup);
        gate.open();
    });
    deadline.setSingleShot(true);
    deadline.start(limit);
    co_await gate.wait();
    deadline.stop();
    QObject::disconnect(&deadline, nullptr, &context, nullptr);
    co_return addresses;
}

}  // namespace qvarn
