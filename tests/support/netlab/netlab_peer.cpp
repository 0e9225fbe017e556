// qvarn_netlab_peer: the lab's far side, one role per run, each printing "ready" once it
// listens and serving until ended:
//
//   http  <address> <port>                     answers every request with the address it came from
//   dns   <address> <answer>                   answers every A query with <answer>
//   relay <address> <port> <udp host> <port>   white-mode relay: each WebSocket byte message
//                                              goes to the UDP peer as one datagram, and back
//
// and one client role, for requests made by a program other than the test's own:
//
//   get   <address> <port>                     one HTTP request; prints the answer's body and
//                                              exits 0, or exits 1 without one within 3 s

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <cstdio>

namespace {

void ready() {
    std::puts("ready");
    std::fflush(stdout);
}

int serveHttp(const QHostAddress& address, quint16 port) {
    QTcpServer server;
    if (!server.listen(address, port)) {
        std::fprintf(stderr, "http: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    QObject::connect(&server, &QTcpServer::newConnection, [&server] {
        while (QTcpSocket* client = server.nextPendingConnection()) {
            QObject::connect(client, &QTcpSocket::readyRead, client, [client] {
                if (!client->readAll().contains("\r\n\r\n")) {
                    return;  // the request's head is not complete yet
                }
                const QByteArray body = client->peerAddress().toString().toLatin1();
                client->write("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\n\r\n" + body);
                client->disconnectFromHost();
            });
            QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        }
    });
    ready();
    return QCoreApplication::exec();
}

// One A record for the question, whatever it asks.
QByteArray dnsAnswer(const QByteArray& query, const QHostAddress& answer) {
    if (query.size() < 12) {
        return {};
    }
    qsizetype end = 12;
    while (end < query.size() && query.at(end) != 0) {
        end += static_cast<unsigned char>(query.at(end)) + 1;
    }
    end += 5;  // the root label, type and class
    if (end > query.size()) {
        return {};
    }
    QByteArray reply = query.left(end);
    reply[2] = static_cast<char>(0x81);  // a response, recursion desired
    reply[3] = static_cast<char>(0x80);  // recursion available, no error
    reply[6] = 0;
    reply[7] = 1;  // one answer
    reply[8] = reply[9] = reply[10] = reply[11] = 0;
    const quint32 ip = answer.toIPv4Address();
    reply += QByteArray::fromHex("c00c000100010000003c0004");
    reply.append(static_cast<char>(ip >> 24)).append(static_cast<char>(ip >> 16));
    reply.append(static_cast<char>(ip >> 8)).append(static_cast<char>(ip));
    return reply;
}

int serveDns(const QHostAddress& address, const QHostAddress& answer) {
    QUdpSocket socket;
    if (!socket.bind(address, 53)) {
        std::fprintf(stderr, "dns: %s\n", qPrintable(socket.errorString()));
        return 1;
    }
    QObject::connect(&socket, &QUdpSocket::readyRead, [&] {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram query = socket.receiveDatagram();
            const QByteArray reply = dnsAnswer(query.data(), answer);
            if (!reply.isEmpty()) {
                socket.writeDatagram(reply, query.senderAddress(),
                                     static_cast<quint16>(query.senderPort()));
            }
        }
    });
    ready();
    return QCoreApplication::exec();
}

int serveRelay(const QHostAddress& address, quint16 port, const QHostAddress& udpHost,
               quint16 udpPort) {
    QWebSocketServer server(QStringLiteral("netlab-relay"), QWebSocketServer::NonSecureMode);
    if (!server.listen(address, port)) {
        std::fprintf(stderr, "relay: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
        while (QWebSocket* client = server.nextPendingConnection()) {
            auto* udp = new QUdpSocket(client);
            udp->bind(QHostAddress::LocalHost, 0);
            QObject::connect(client, &QWebSocket::binaryMessageReceived, udp,
                             [udp, udpHost, udpPort](const QByteArray& message) {
                                 udp->writeDatagram(message, udpHost, udpPort);
                             });
            QObject::connect(udp, &QUdpSocket::readyRead, client, [udp, client] {
                while (udp->hasPendingDatagrams()) {
                    client->sendBinaryMessage(udp->receiveDatagram().data());
                }
                client->flush();
            });
            QObject::connect(client, &QWebSocket::disconnected, client, &QObject::deleteLater);
        }
    });
    ready();
    return QCoreApplication::exec();
}

int get(const QHostAddress& address, quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(address, port);
    if (!socket.waitForConnected(3000)) {
        return 1;
    }
    socket.write("GET / HTTP/1.0\r\n\r\n");
    QByteArray answer;
    while (socket.waitForReadyRead(3000)) {
        answer += socket.readAll();
    }
    const qsizetype body = answer.indexOf("\r\n\r\n");
    if (body < 0) {
        return 1;
    }
    std::fputs(answer.mid(body + 4).constData(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString role = args.value(0);
    if (role == "http" && args.size() == 3) {
        return serveHttp(QHostAddress(args[1]), static_cast<quint16>(args[2].toUInt()));
    }
    if (role == "dns" && args.size() == 3) {
        return serveDns(QHostAddress(args[1]), QHostAddress(args[2]));
    }
    if (role == "relay" && args.size() == 5) {
        return serveRelay(QHostAddress(args[1]), static_cast<quint16>(args[2].toUInt()),
                          QHostAddress(args[3]), static_cast<quint16>(args[4].toUInt()));
    }
    if (role == "get" && args.size() == 3) {
        return get(QHostAddress(args[1]), static_cast<quint16>(args[2].toUInt()));
    }
    std::fprintf(stderr, "usage: qvarn_netlab_peer http|dns|relay|get ...\n");
    return 2;
}
