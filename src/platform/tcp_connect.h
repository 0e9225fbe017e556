#pragma once

#include <qcoro/qcorotask.h>
#include <QAbstractSocket>
#include <QString>
#include <chrono>

namespace qvarn {

// How one TCP connection attempt ended.
struct TcpConnectResult {
    bool connected = false;
    // The limit ran out before the connection stood or failed.
    bool timedOut = false;
    // The socket's error kind when it failed; meaningless when connected or timed out.
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    QString message;
};

// Opens a TCP connection to host:port, directly (never through a proxy, which would answer for
// the far side), and closes it as soon as it stands. The host is resolved by the system.
QCoro::Task<TcpConnectResult> connectTcp(QString host, quint16 port,
                                         std::chrono::milliseconds limit);

}  // namespace qvarn
