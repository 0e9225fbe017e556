// The far side of the bridge benchmark, in a process of its own: a plain UDP echo and a
// WebSocket echo relay (each binary message sent back as it came) on 127.0.0.1. Prints the two
// ports on one line, "udp {port} ws {port}", and runs until its standard input closes. With
// "qt" as its argument the relay is Qt's WebSocket server, as it was before the relay on
// plain sockets, to compare the two.

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <cstdio>

#include "quit_on_closed_input.h"
#include "raw_ws_relay.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);

    QUdpSocket udpEcho;
    if (!udpEcho.bind(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot bind the UDP echo\n");
        return 1;
    }
    QObject::connect(&udpEcho, &QUdpSocket::readyRead, [&udpEcho] {
        while (udpEcho.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = udpEcho.receiveDatagram();
            udpEcho.writeDatagram(datagram.data(), datagram.senderAddress(),
                                  static_cast<quint16>(datagram.senderPort()));
        }
    });

    const bool qtRelay = argc > 1 && QString(argv[1]) == QLatin1String("qt");
    qvarn::bench::RawWsRelay rawRelay;
    QWebSocketServer relay(QStringLiteral("echo relay"), QWebSocketServer::NonSecureMode);
    const quint16 relayPort =
        qtRelay ? (relay.listen(QHostAddress::LocalHost, 0) ? relay.serverPort() : 0)
                : rawRelay.listen();
    if (relayPort == 0) {
        std::fprintf(stderr, "cannot listen for WebSockets\n");
        return 1;
    }
    QObject::connect(&relay, &QWebSocketServer::newConnection, [&relay] {
        while (QWebSocket* client = relay.nextPendingConnection()) {
            client->setParent(&relay);
            QObject::connect(
                client, &QWebSocket::binaryMessageReceived,
                [client](const QByteArray& message) { client->sendBinaryMessage(message); });
            QObject::connect(client, &QWebSocket::disconnected, client, &QObject::deleteLater);
        }
    });

    qvarn::bench::quitWhenInputCloses();

    std::printf("udp %u ws %u\n", udpEcho.localPort(), relayPort);
    std::fflush(stdout);
    return QCoreApplication::exec();
}
