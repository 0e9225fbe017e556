// White mode: the local UDP <-> WebSocket bridge against a real WebSocket server on 127.0.0.1
// and the simulated Windows host.

#include <QCryptographicHash>
#include <QNetworkDatagram>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QUdpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include "platform/debug_log.h"
#include "platform/process_runner.h"
#include "support/backend/test_certificates.h"
#include "support/platform_doubles.h"
#include "support/winhost/winhost.h"
#include "task_outcome.h"
#include "vpn/stelm/physical_route.h"
#include "vpn/stelm/stelm_windows.h"
#include "vpn/tunnel_check.h"

using namespace qvarn;
using namespace qvarn::test;

namespace {

const QString kLink =
    "stelm://KEY@127.0.0.88:443?private_key=PRIV&public_key=PUB&client_ip=10.66.0.7/32";

// The relay: records what arrives, echoes binary messages when asked to.
class Relay : public QObject {
public:
    Relay() : server(QStringLiteral("relay"), QWebSocketServer::NonSecureMode) {
        server.listen(QHostAddress::LocalHost, 0);
        port = server.serverPort();
        QObject::connect(&server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* client = server.nextPendingConnection()) {
                client->setParent(this);
                clients.append(client);
                QObject::connect(client, &QWebSocket::binaryMessageReceived, this,
                                 [this, client](const QByteArray& message) {
                                     received.append(message);
                                     if (echo) {
                                         client->sendBinaryMessage(message);
                                     }
                                 });
                QObject::connect(client, &QWebSocket::pong, this, [this] { ++pongs; });
            }
        });
    }

    QString url(const QString& host = "127.0.0.1") const {
        return QString("ws://%1:%2/relay").arg(host).arg(port);
    }
    QWebSocket* current() const { return clients.isEmpty() ? nullptr : clients.last(); }
    // Waits until the client has handled everything sent to it so far (frames are handled in
    // order, and a ping is answered only after the frames before it).
    bool flush() {
        const int before = pongs;
        current()->ping();
        return spinUntil([&] { return pongs > before; });
    }

    QWebSocketServer server;
    quint16 port = 0;
    QList<QWebSocket*> clients;
    QList<QByteArray> received;
    bool echo = false;
    int pongs = 0;
};

// A TCP server that speaks TLS with the test certificate when asked to.
class MaybeSecureServer : public QTcpServer {
public:
    bool secure = false;

protected:
    void incomingConnection(qintptr descriptor) override {
        if (!secure) {
            QTcpServer::incomingConnection(descriptor);
            return;
        }
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        const TestCertificates& certificates = TestCertificates::shared();
        socket->setLocalCertificate(certificates.server);
        socket->setPrivateKey(certificates.serverKey);
        addPendingConnection(socket);
        socket->startServerEncryption();
    }
};

// A relay that completes the WebSocket upgrade and then takes nothing more from the
// connection: whatever the client sends piles up in the kernel's buffers, then in the client.
class StalledRelay : public QObject {
public:
    explicit StalledRelay(bool secure = false) {
        server.secure = secure;
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                socket->setParent(this);
                sockets.append(socket);
                socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
                QObject::connect(socket, &QTcpSocket::readyRead, this,
                                 [this, socket] { upgrade(socket); });
            }
        });
    }

    QString url() const {
        return QString("%1://127.0.0.1:%2/relay")
            .arg(server.secure ? "wss" : "ws")
            .arg(server.serverPort());
    }
    void abortAll() {
        server.close();
        for (QTcpSocket* socket : sockets) {
            socket->abort();
        }
    }

    MaybeSecureServer server;
    QList<QTcpSocket*> sockets;
    // Sent right behind the upgrade's answer, in the same write; with closeAfterUpgrade the
    // relay then ends the connection at once.
    QByteArray afterUpgrade;
    bool closeAfterUpgrade = false;

private:
    void upgrade(QTcpSocket* socket) {
        if (_upgraded.contains(socket)) {
            return;
        }
        QByteArray& request = _requests[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n")) {
            return;
        }
        QByteArray key;
        for (const QByteArray& line : request.split('\n')) {
            if (line.toLower().startsWith("sec-websocket-key:")) {
                key = line.mid(line.indexOf(':') + 1).trimmed();
            }
        }
        const QByteArray accept =
            QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                     QCryptographicHash::Sha1)
                .toBase64();
        socket->write(
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
            accept + "\r\n\r\n" + afterUpgrade);
        _upgraded.insert(socket);
        if (closeAfterUpgrade) {
            socket->disconnectFromHost();
            return;
        }
        // From here on nothing is read: Qt stops taking bytes from the kernel once this
        // buffer is full.
        socket->setReadBufferSize(1);
    }

    QHash<QTcpSocket*, QByteArray> _requests;
    QSet<QTcpSocket*> _upgraded;
};

// stelm.exe's side of the bridge, played by the test.
class LocalPeer {
public:
    LocalPeer() { socket.bind(QHostAddress::LocalHost, 0); }
    void send(const QByteArray& bytes, quint16 bridgePort) {
        socket.writeDatagram(bytes, QHostAddress::LocalHost, bridgePort);
    }
    QList<QNetworkDatagram> takeAll() {
        QList<QNetworkDatagram> datagrams;
        while (socket.hasPendingDatagrams()) {
            datagrams.append(socket.receiveDatagram());
        }
        return datagrams;
    }
    QUdpSocket socket;
};

struct Fixture {
    explicit Fixture(StelmLimits limits = {})
        : system(host.systemInfo()), engine(runner, *system, sleeper, limits) {
        host.installEngine("stelm.exe");
        host.setUplink();
    }

    QByteArray configBytes() const {
        QFile file(host.supportFolder() + "/stelm/stelm0.conf");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    int logCount(const QString& fragment) const {
        int count = 0;
        for (const QString& line : log.lines()) {
            count += line.contains(fragment) ? 1 : 0;
        }
        return count;
    }

    WinHost host;
    std::shared_ptr<FixedSystemInfo> system;
    QtProcessRunner runner;
    RecordingSleeper sleeper;
    DebugLogCapture log;
    Relay relay;
    StelmWindows engine;
};

}  // namespace

class TstStelmBridge : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Fixture> f;

    // Connected through the bridge, with the relay's side of the WebSocket in hand.
    void connectWhite() {
        QCOMPARE(failureOf(f->engine.connectWhite(kLink, f->relay.url())), QString("(no failure)"));
        QVERIFY(f->engine.bridgePort() != 0);
        QVERIFY(spinUntil([&] { return f->relay.current() != nullptr; }));
    }

    // Ends the WebSocket from the relay's side; with refuse set, new connections fail too.
    void dropWebSocket(bool refuse) {
        if (refuse) {
            f->relay.server.close();
        }
        f->relay.current()->close();
        QVERIFY(spinUntil([&] { return f->sleeper.waiting() == 1; }));
    }

    void releaseAndWaitForSleep(int sleeps) {
        f->sleeper.release();
        QVERIFY(spinUntil(
            [&] { return f->sleeper.durations().size() == sleeps && f->sleeper.waiting() == 1; }));
    }

private Q_SLOTS:
    void initTestCase() {
        // The relay's test certificate is trusted the way a production relay's is: through
        // the process's default TLS configuration.
        const TestCertificates& certificates = TestCertificates::shared();
        QVERIFY2(certificates.valid, qPrintable(certificates.error));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificate(certificates.authority);
        QSslConfiguration::setDefaultConfiguration(tls);
    }

    void init() {
        f = std::make_unique<Fixture>();
        QVERIFY(f->host.isValid());
        QVERIFY(f->relay.server.isListening());
    }
    void cleanup() { f.reset(); }

    void comesUpWithoutPhysicalRoute() {
        f->host.setPhysicalRoute("");
        const QString url = f->relay.url("localhost");

        QCOMPARE(failureOf(f->engine.connectWhite(kLink, url)), QString("(no failure)"));
        const QString routeScript =
            "powershell -NoProfile -NonInteractive -Command " + kPhysicalRouteScript;
        QCOMPARE(f->host.commandLines(),
                 (QStringList{
                     routeScript,  // for pinning the relay's address
                     routeScript,  // every bring-up asks again
                     "stelm -config " + f->host.supportFolder() + "/stelm/stelm0.conf",
                     "powershell -NoProfile -NonInteractive -Command (Get-NetIPAddress -IPAddress "
                     "'10.66.0.7' "
                     "-AddressFamily IPv4 -ErrorAction SilentlyContinue | Select-Object -First "
                     "1).InterfaceIndex",
                     "netsh interface ipv4 set interface 42 metric=1",
                     "netsh interface ipv4 add route 0.0.0.0/1 42 metric=1 store=active",
                     "netsh interface ipv4 add route 128.0.0.0/1 42 metric=1 store=active",
                     "netsh interface ipv6 add route ::/1 42 metric=1 store=active",
                     "netsh interface ipv6 add route 8000::/1 42 metric=1 store=active",
                     "netsh interface ipv4 set dnsservers 42 static 1.1.1.1 primary",
                     "powershell -NoProfile -NonInteractive -Command " +
                         tunnelCheckScript("stelm0", kTunnelProbeDestinations),
                     "ping -n 1 -w 1200 10.66.0.1",
                 }));
        const quint16 port = f->engine.bridgePort();
        QVERIFY(f->log.lines().contains("[stelm-win] no physical gateway; cannot pin [127.0.0.1]"));
        QVERIFY(f->log.lines().contains(
            QString("[stelm-win] bridge 127.0.0.1:%1 <-> %2").arg(port).arg(url)));
        QVERIFY(
            f->configBytes().contains(QString("\nEndpoint = 127.0.0.1:%1\n").arg(port).toUtf8()));
        QVERIFY(f->engine.pinnedIps().isEmpty());
        QVERIFY(f->engine.bridgeConnected());
    }

    void pinsTheRelayAddressThroughThePhysicalRoute() {
        connectWhite();
        const QStringList lines = f->host.commandLines();
        QCOMPARE(
            lines.mid(1, 2),
            (QStringList{"route delete 127.0.0.1",
                         "route add 127.0.0.1 mask 255.255.255.255 192.168.1.1 metric 1 if 7"}));
        QCOMPARE(f->engine.pinnedIps(), QStringList{"127.0.0.1"});
        QCOMPARE(lines.filter("route add").size(), 1);  // the bring-up itself pins nothing
    }

    void datagramsAndBinaryMessagesMapOneToOne() {
        connectWhite();
        const quint16 port = f->engine.bridgePort();
        QWebSocket* relaySide = f->relay.current();

        // Nothing to answer yet: stelm.exe has not sent anything.
        relaySide->sendBinaryMessage("early");
        QVERIFY(f->relay.flush());

        LocalPeer peer;
        peer.send("one", port);
        peer.send(QByteArray("\x00\xff two", 6), port);
        peer.send(QByteArray(1280, 'x'), port);
        QVERIFY(spinUntil([&] { return f->relay.received.size() == 3; }));
        QCOMPARE(f->relay.received,
                 (QList<QByteArray>{"one", QByteArray("\x00\xff two", 6), QByteArray(1280, 'x')}));

        relaySide->sendTextMessage("text is not tunnel traffic");
        relaySide->sendBinaryMessage("back");
        relaySide->sendBinaryMessage("again");
        QList<QNetworkDatagram> datagrams;
        QVERIFY(spinUntil([&] {
            datagrams += peer.takeAll();
            return datagrams.size() >= 2;
        }));
        QVERIFY(f->relay.flush());
        datagrams += peer.takeAll();
        QCOMPARE(datagrams.size(), 2);
        QCOMPARE(datagrams[0].data(), QByteArray("back"));
        QCOMPARE(datagrams[1].data(), QByteArray("again"));
        QCOMPARE(datagrams[0].senderPort(), int(port));
    }

    // The bridge belongs to stelm.exe, the first to send on it: another local program can
    // neither reach the relay through it nor take the answers over. A new connection starts
    // afresh with whoever sends first on it.
    void onlyTheFirstLocalSenderIsAnswered() {
        connectWhite();
        LocalPeer stelm;
        LocalPeer intruder;
        stelm.send("from stelm", f->engine.bridgePort());
        QVERIFY(spinUntil([&] { return f->relay.received.size() == 1; }));

        intruder.send("from another port", f->engine.bridgePort());
        QVERIFY(spinUntil([&] { return f->engine.bridgeStats().foreign == 1; }));
        f->relay.current()->sendBinaryMessage("answer");
        QVERIFY(spinUntil([&] { return stelm.socket.hasPendingDatagrams(); }));
        QVERIFY(f->relay.flush());
        QCOMPARE(stelm.takeAll().at(0).data(), QByteArray("answer"));
        QVERIFY(intruder.takeAll().isEmpty());
        QCOMPARE(f->relay.received, QList<QByteArray>{"from stelm"});
        QCOMPARE(f->engine.bridgeStats().received, quint64(1));

        runToEnd(f->engine.disconnect());
        connectWhite();
        QVERIFY(spinUntil([&] { return f->relay.clients.size() == 2; }));
        intruder.send("first on the new bridge", f->engine.bridgePort());
        QVERIFY(spinUntil([&] { return f->relay.received.size() == 2; }));
        f->relay.current()->sendBinaryMessage("to the new first");
        QVERIFY(spinUntil([&] { return intruder.socket.hasPendingDatagrams(); }));
        QCOMPARE(intruder.takeAll().at(0).data(), QByteArray("to the new first"));
    }

    // The tunnel program's own traffic through the bridge: its handshake reaches the relay,
    // the relay's answer reaches it, and only then does the tunnel answer ping.
    void tunnelProgramTalksThroughTheBridge() {
        f->relay.echo = true;
        WinHostEngine stelm;
        stelm.handshake = true;
        stelm.udpPayloads = {QByteArray("first packet"), QByteArray("\x01\x02\x00\x03", 4)};
        f->host.setEngine("stelm", stelm);

        connectWhite();
        QVERIFY(f->relay.received.contains("first packet"));
        QVERIFY(f->relay.received.contains(QByteArray("\x01\x02\x00\x03", 4)));
        QVERIFY(f->relay.received.contains("stelm-handshake"));
        const QList<WinHostDatagram> echoed = f->host.datagrams();
        QVERIFY(!echoed.isEmpty());
        QCOMPARE(echoed.first().from, QString("127.0.0.1:%1").arg(f->engine.bridgePort()));
    }

    void reconnectsAfter1_2_4_5_5Seconds() {
        connectWhite();
        LocalPeer peer;
        peer.send("hello", f->engine.bridgePort());
        QVERIFY(spinUntil([&] { return f->relay.received.size() == 1; }));
        f->sleeper.clear();
        f->host.clearLog();
        f->sleeper.setHold(true);

        dropWebSocket(true);
        QCOMPARE(f->sleeper.durations(), QList<qint64>{1000});
        QVERIFY(f->log.lines().contains("[stelm-win] ws closed"));
        QVERIFY(!f->engine.bridgeConnected());
        QVERIFY(f->host.commandLines().isEmpty());  // the first attempt waits its second

        for (int sleeps = 2; sleeps <= 5; ++sleeps) {
            releaseAndWaitForSleep(sleeps);
        }
        QCOMPARE(f->sleeper.durations(), (QList<qint64>{1000, 2000, 4000, 5000, 5000}));
        QCOMPARE(f->logCount("[stelm-win] ws reconnect failed: "), 4);
        // Every attempt looks the route up afresh and pins the relay again.
        QCOMPARE(f->host.commandLines().filter("route add 127.0.0.1").size(), 4);

        QVERIFY(f->relay.server.listen(QHostAddress::LocalHost, f->relay.port));
        f->sleeper.release();
        QVERIFY(spinUntil([&] { return f->log.lines().contains("[stelm-win] ws reconnected"); }));
        QVERIFY(spinUntil([&] { return f->relay.clients.size() == 2; }));
        QCOMPARE(f->sleeper.durations().size(), 5);
        QVERIFY(f->engine.bridgeConnected());

        // Same local port; the peer stays known, so answers flow again at once.
        f->relay.current()->sendBinaryMessage("after reconnect");
        QVERIFY(spinUntil([&] { return peer.socket.hasPendingDatagrams(); }));
        QCOMPARE(peer.takeAll().at(0).data(), QByteArray("after reconnect"));
        peer.send("more", f->engine.bridgePort());
        QVERIFY(spinUntil([&] { return f->relay.received.size() == 2; }));

        // A later drop starts a fresh loop from one second.
        f->sleeper.clear();
        dropWebSocket(false);
        QCOMPARE(f->sleeper.durations(), QList<qint64>{1000});
    }

    void disconnectDuringAReconnectWaitEndsTheLoop() {
        connectWhite();
        f->sleeper.setHold(true);
        dropWebSocket(false);
        f->host.clearLog();

        QCOMPARE(runToEnd(f->engine.disconnect()), std::exception_ptr());
        QCOMPARE(f->host.commandLines(),
                 (QStringList{"taskkill /F /IM stelm.exe", "route delete 127.0.0.1"}));
        f->sleeper.release();
        QVERIFY(spinUntil([&] { return f->sleeper.waiting() == 0; }));
        QTest::qWait(100);

        QCOMPARE(f->sleeper.durations(), QList<qint64>{1000});
        QCOMPARE(f->logCount("ws reconnect"), 0);
        QCOMPARE(f->relay.clients.size(), 1);
        QCOMPARE(f->host.commandLines().size(), 2);
        QCOMPARE(f->engine.bridgePort(), quint16(0));
    }

    void disconnectClosesTheWebSocketWithoutReconnecting() {
        connectWhite();
        f->sleeper.clear();
        QWebSocket* relaySide = f->relay.current();
        QCOMPARE(runToEnd(f->engine.disconnect()), std::exception_ptr());
        QVERIFY(spinUntil([&] { return relaySide->state() == QAbstractSocket::UnconnectedState; }));
        QTest::qWait(50);
        QVERIFY(f->sleeper.durations().isEmpty());
        QCOMPARE(f->logCount("ws reconnect"), 0);
        QVERIFY(!f->engine.bridgeConnected());
        QCOMPARE(f->engine.bridgePort(), quint16(0));
    }

    // Nothing bigger than the largest UDP payload can become a datagram for stelm.exe: a
    // message somewhat larger is one lost datagram and the connection stays; a runaway one is
    // refused by the WebSocket, in one frame or in several, instead of being buffered; that
    // connection is dropped (code 1009) and the bridge reconnects.
    void largestDatagramPassesAndBiggerMessagesAreDropped_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("frameSize");  // the relay's outgoing frames; 0: one frame
        QTest::addColumn<QString>("outcome");
        QTest::newRow("largest datagram") << 65507 << 0 << "delivered";
        QTest::newRow("largest datagram in frames") << 65507 << 16384 << "delivered";
        QTest::newRow("one byte more") << 65508 << 0 << "dropped";
        QTest::newRow("one byte more in frames") << 65508 << 16384 << "dropped";
        QTest::newRow("twice the largest") << 2 * 65507 << 0 << "dropped";
        QTest::newRow("many megabytes") << 8 * 1024 * 1024 << 0 << "refused";
        QTest::newRow("many megabytes in frames") << 8 * 1024 * 1024 << 16384 << "refused";
    }
    void largestDatagramPassesAndBiggerMessagesAreDropped() {
        QFETCH(int, size);
        QFETCH(int, frameSize);
        QFETCH(QString, outcome);
        connectWhite();
        LocalPeer peer;
        peer.send("hello", f->engine.bridgePort());
        QVERIFY(spinUntil([&] { return f->relay.received.size() == 1; }));
        f->sleeper.clear();
        f->sleeper.setHold(true);
        QWebSocket* relaySide = f->relay.current();
        if (frameSize > 0) {
            relaySide->setOutgoingFrameSize(quint64(frameSize));
        }

        relaySide->sendBinaryMessage(QByteArray(size, 'd'));
        if (outcome == "dropped") {
            relaySide->sendBinaryMessage("after it");
            QVERIFY(spinUntil([&] { return peer.socket.hasPendingDatagrams(); }));
            QCOMPARE(peer.takeAll().at(0).data(), QByteArray("after it"));
            QCOMPARE(f->engine.bridgeStats().oversized, quint64(1));
            QVERIFY(f->engine.bridgeConnected());
            QVERIFY(f->sleeper.durations().isEmpty());
            return;
        }
        if (outcome == "delivered") {
            QVERIFY(spinUntil([&] { return peer.socket.hasPendingDatagrams(); }));
            const QList<QNetworkDatagram> datagrams = peer.takeAll();
            QCOMPARE(datagrams.size(), 1);
            QCOMPARE(datagrams[0].data(), QByteArray(size, 'd'));
            QVERIFY(f->relay.flush());
            QVERIFY(f->engine.bridgeConnected());
            QVERIFY(f->sleeper.durations().isEmpty());
            return;
        }
        QVERIFY(spinUntil([&] { return f->sleeper.waiting() == 1; }));
        QCOMPARE(f->sleeper.durations(), QList<qint64>{1000});
        QVERIFY(!f->engine.bridgeConnected());
        QVERIFY(spinUntil([&] { return relaySide->state() == QAbstractSocket::UnconnectedState; }));
        QCOMPARE(relaySide->closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
        QVERIFY(peer.takeAll().isEmpty());

        runToEnd(f->engine.disconnect());
        f->sleeper.release();
        QVERIFY(spinUntil([&] { return f->sleeper.waiting() == 0; }));
    }

    // A relay that stops taking data must not make the client queue datagrams without end:
    // past about 1 MiB of unsent bytes they are dropped, as UDP would, and the connection
    // itself stays (a slow relay is not a dropped one). Over TLS the bytes already encrypted
    // count too.
    void stalledRelayQueuesAtMostAboutOneMebibyte_data() {
        QTest::addColumn<bool>("secure");
        QTest::newRow("ws") << false;
        QTest::newRow("wss") << true;
    }
    void stalledRelayQueuesAtMostAboutOneMebibyte() {
        QFETCH(bool, secure);
        StalledRelay stalled(secure);
        QVERIFY(stalled.server.isListening());
        QCOMPARE(failureOf(f->engine.connectWhite(kLink, stalled.url())), QString("(no failure)"));
        const quint16 port = f->engine.bridgePort();
        LocalPeer peer;
        const QByteArray datagram(60000, 's');
        const auto sendOne = [&] {
            const quint64 before = f->engine.bridgeStats().received;
            peer.send(datagram, port);
            return spinUntil([&] { return f->engine.bridgeStats().received == before + 1; });
        };

        // The kernel's buffers take a few hundred kilobytes first; then the client's own queue
        // fills up to the bound.
        for (int sent = 0; sent < 400 && f->engine.bridgeStats().dropped == 0; ++sent) {
            QVERIFY(sendOne());
        }
        const qint64 limit = 1024 * 1024;
        QCOMPARE(f->engine.bridgeStats().dropped, quint64(1));
        const qint64 backlog = f->engine.bridgeBacklog();
        QVERIFY2(backlog >= limit && backlog < limit + datagram.size() + 14,
                 qPrintable(QString::number(backlog)));

        for (int more = 0; more < 5; ++more) {
            QVERIFY(sendOne());
        }
        QCOMPARE(f->engine.bridgeStats().dropped, quint64(6));
        QVERIFY(f->engine.bridgeBacklog() <= backlog);
        QVERIFY(f->engine.bridgeConnected());
        QVERIFY(f->sleeper.durations().isEmpty());

        // Ended from the relay's side, so the shutdown below has no close handshake to wait for.
        f->sleeper.setHold(true);
        stalled.abortAll();
        QVERIFY(spinUntil([&] { return f->sleeper.waiting() == 1; }));
        runToEnd(f->engine.disconnect());
        f->sleeper.release();
        QVERIFY(spinUntil([&] { return f->sleeper.waiting() == 0; }));
    }

    void emptyUrlFailsBeforeAnything() {
        QCOMPARE(failureOf(f->engine.connectWhite(kLink, "")),
                 QString("Пустой ws_url для StelmWhite."));
        QVERIFY(f->host.commandLines().isEmpty());
    }

    void firstConnectionFailureFailsBeforeTheProgramStarts() {
        f->relay.server.close();
        const QString failure = failureOf(f->engine.connectWhite(kLink, f->relay.url()));
        QVERIFY2(failure.startsWith("(other) "), qPrintable(failure));
        QVERIFY(f->host.invocationsOf("stelm").isEmpty());
        QCOMPARE(f->engine.pinnedIps(), QStringList{"127.0.0.1"});
        QVERIFY(f->engine.bridgePort() != 0);  // until the next disconnect
        QCOMPARE(f->logCount("ws reconnect"), 0);

        runToEnd(f->engine.disconnect());
        QCOMPARE(f->engine.bridgePort(), quint16(0));
        QVERIFY(f->engine.pinnedIps().isEmpty());
    }

    // The relay's answer and its close arrive in one read: the open never held, so the
    // connect fails and no reconnect loop is left behind it.
    void aRelayClosingWithItsAnswerFailsTheConnectAndNothingFollows() {
        StalledRelay closing;
        closing.afterUpgrade = QByteArray("\x88\x02\x03\xe8", 4);  // close, 1000
        closing.closeAfterUpgrade = true;
        f->sleeper.setHold(true);

        const QString failure = failureOf(f->engine.connectWhite(kLink, closing.url()));

        QVERIFY2(failure.startsWith("(other) "), qPrintable(failure));
        QVERIFY(f->host.invocationsOf("stelm").isEmpty());
        QTest::qWait(50);
        QCOMPARE(f->sleeper.waiting(), 0);
        QVERIFY(f->sleeper.durations().isEmpty());
        QCOMPARE(f->logCount("ws reconnect"), 0);
        QCOMPARE(f->logCount("ws closed"), 0);
        runToEnd(f->engine.disconnect());
    }

    // A relay that accepts the connection but never completes the upgrade.
    void silentRelayTimesOut() {
        f.reset();
        f = std::make_unique<Fixture>(
            StelmLimits{.webSocketOpenTimeout = std::chrono::milliseconds(300)});
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        const QString url = QString("ws://127.0.0.1:%1/").arg(silent.serverPort());

        QCOMPARE(failureOf(f->engine.connectWhite(kLink, url)),
                 QString("(other) no answer within 300 ms"));
        QVERIFY(f->host.invocationsOf("stelm").isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstStelmBridge)
#include "tst_stelm_bridge.moc"
