#include "platform/tcp_connect.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

#include "base/resume_gate.h"

namespace qvarn {

QCoro::Task<TcpConnectResult> connectTcp(QString host, quint16 port,
                                         std::chrono::milliseconds limit) {
    // Declared first, so the socket and timer go before the gate their signals open.
    ResumeGate gate;
    QTimer deadline;
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    TcpConnectResult result{.timedOut = true, .message = QStringLiteral("Connection timed out")};
    // The first outcome counts; the gate resumes the wait only on the next turn of the loop.
    const auto settle = [&](TcpConnectResult outcome) {
        if (!gate.isOpen()) {
            result = std::move(outcome);
            gate.open();
        }
    };
    QObject::connect(&socket, &QAbstractSocket::connected, &deadline,
                     [&] { settle(TcpConnectResult{.connected = true}); });
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &deadline,
                     [&](QAbstractSocket::SocketError error) {
                         settle(TcpConnectResult{.error = error, .message = socket.errorString()});
                     });
    QObject::connect(&deadline, &QTimer::timeout, &deadline, [&] { gate.open(); });
    deadline.setSingleShot(true);
    deadline.start(limit);
    socket.connectToHost(host, port);
    co_await gate.wait();
    QObject::disconnect(&socket, nullptr, &deadline, nullptr);
    deadline.stop();
    socket.abort();
    co_return result;
}

}  // namespace qvarn
