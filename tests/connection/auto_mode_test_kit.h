#pragma once

#include <QHostAddress>
#include <QString>
#include <QTcpServer>

#include "connection/auto_mode.h"

namespace qvarn::test {

// A port on 127.0.0.1 where nothing listens: connections are refused at once.
inline quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// "phase «message» @server", compact for comparing published statuses in order.
inline QString describe(const AutoModeStatus& status) {
    QString text = autoModePhaseName(status.phase);
    if (status.message) {
        text += " «" + *status.message + "»";
    }
    if (status.serverCode) {
        text += " @" + *status.serverCode;
    }
    return text;
}

}  // namespace qvarn::test
