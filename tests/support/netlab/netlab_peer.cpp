// qvarn_netlab_peer: the lab's far side, one role per run, each printing "ready" once it
// listens and serving until ended:
//
//   http  <address> <port>                     answers every request with the address it came from
//   dns   <address> <answer>                   answers every A query with <answer>
//   relay <address> <port> <udp host> <port>   white-mode relay: each WebSocket byte message
//                                              goes to the UDP peer as one datagram, and back
//
//   sink  <address> <port>                     reads each connection to its end, then answers
//                                              "ok" and closes
//   echo  <address> <port>                     sends back whatever each connection sends
//
// and client roles, for traffic made by a program other than the test's own:
//
//   get   <address> <port>                     one HTTP request; prints the answer's body and
//                                              exits 0, or exits 1 without one within 3 s
//   resolve <address>                          one A query to a DNS server; prints the address
//                                              answered and exits 0, or exits 1 without an
//                                              answer within 3 s
//   send  <address> <port> <bytes>             sends that much to a sink; prints the
//                                              microseconds from connecting to its "ok"
//   rtt   <address> <port> <count>             64-byte round trips to an echo, one at a time;
//                                              prints each one's microseconds

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <cstdio>
#include <memory>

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

// A sink connection starts with the number of bytes that follow, as a line; once they have all
// arrived it answers "ok". An echo connection gets back whatever it sends.
int serveTcp(const QHostAddress& address, quint16 port, bool echo) {
    QTcpServer server;
    if (!server.listen(address, port)) {
        std::fprintf(stderr, "tcp: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    QObject::connect(&server, &QTcpServer::newConnection, [&server, echo] {
        while (QTcpSocket* client = server.nextPendingConnection()) {
            client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            auto expected = std::make_shared<qint64>(-1);
            auto header = std::make_shared<QByteArray>();
            QObject::connect(client, &QTcpSocket::readyRead, client, [=] {
                QByteArray data = client->readAll();
                if (echo) {
                    client->write(data);
                    return;
                }
                if (*expected < 0) {
                    *header += data;
                    const qsizetype end = header->indexOf('\n');
                    if (end < 0) {
                        return;
                    }
                    *expected = header->left(end).toLongLong();
                    data = header->mid(end + 1);
                }
                *expected -= data.size();
                if (*expected <= 0) {
                    client->write("ok");
                }
            });
            QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        }
    });
    ready();
    return QCoreApplication::exec();
}

int send(const QHostAddress& address, quint16 port, qint64 bytes) {
    QTcpSocket socket;
    QElapsedTimer timer;
    timer.start();
    socket.connectToHost(address, port);
    if (!socket.waitForConnected(5000)) {
        return 1;
    }
    const QByteArray chunk(64 * 1024, 'q');
    bytes = (bytes + chunk.size() - 1) / chunk.size() * chunk.size();
    socket.write(QByteArray::number(bytes) + '\n');
    for (qint64 sent = 0; sent < bytes; sent += chunk.size()) {
        socket.write(chunk);
        while (socket.bytesToWrite() > 4 * chunk.size()) {
            if (!socket.waitForBytesWritten(10000)) {
                return 1;
            }
        }
    }
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(10000)) {
    }
    QByteArray answer;
    while (!answer.contains("ok") && socket.waitForReadyRead(10000)) {
        answer += socket.readAll();
    }
    if (!answer.contains("ok")) {
        return 1;
    }
    std::printf("%lld\n", static_cast<long long>(timer.nsecsElapsed() / 1000));
    return 0;
}

int roundTrips(const QHostAddress& address, quint16 port, int count) {
    QTcpSocket socket;
    socket.connectToHost(address, port);
    if (!socket.waitForConnected(5000)) {
        return 1;
    }
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const QByteArray message(64, 'r');
    for (int i = 0; i < count; ++i) {
        QElapsedTimer timer;
        timer.start();
        socket.write(message);
        QByteArray echoed;
        while (echoed.size() < message.size() && socket.waitForReadyRead(5000)) {
            echoed += socket.readAll();
        }
        if (echoed.size() < message.size()) {
            return 1;
        }
        std::printf("%lld\n", static_cast<long long>(timer.nsecsElapsed() / 1000));
    }
    return 0;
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

int resolve(const QHostAddress& server) {
    QByteArray query = QByteArray::fromHex("7a5101000001000000000000");
    for (const QByteArray label : {QByteArray("probe"), QByteArray("lab"), QByteArray("test")}) {
        query.append(static_cast<char>(label.size())).append(label);
    }
    query += QByteArray::fromHex("0000010001");  // the root label, type A, class IN
    QUdpSocket socket;
    socket.connectToHost(server, 53);
    if (!socket.waitForConnected(3000) || socket.write(query) != query.size() ||
        !socket.waitForReadyRead(3000)) {
        return 1;
    }
    // The stand-ins answer with one A record, which ends the reply.
    const QByteArray reply = socket.readAll();
    if (reply.size() < query.size() + 16 || reply.left(2) != query.left(2)) {
        return 1;
    }
    const QByteArray address = reply.right(4);
    std::printf("%d.%d.%d.%d\n", static_cast<unsigned char>(address[0]),
                static_cast<unsigned char>(address[1]), static_cast<unsigned char>(address[2]),
                static_cast<unsigned char>(address[3]));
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
    if ((role == "sink" || role == "echo") && args.size() == 3) {
        return serveTcp(QHostAddress(args[1]), static_cast<quint16>(args[2].toUInt()),
                        role == "echo");
    }
    if (role == "send" && args.size() == 4) {
        return send(QHostAddress(args[1]), static_cast<quint16>(args[2].toUInt()),
                    args[3].toLongLong());
    }
    if (role == "rtt" && args.size() == 4) {
        return roundTrips(QHostAddress(args[1]), static_cast<quint16>(args[2].toUInt()),
                          args[3].toInt());
    }
    if (role == "get" && args.size() == 3) {
        return get(QHostAddress(args[1]), static_cast<quint16>(args[2].toUInt()));
    }
    if (role == "resolve" && args.size() == 2) {
        return resolve(QHostAddress(args[1]));
    }
    std::fprintf(stderr,
                 "usage: qvarn_netlab_peer http|dns|relay|sink|echo|get|resolve|send|rtt ...\n");
    return 2;
}
