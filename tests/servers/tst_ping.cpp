/*
 * Runs PingNotifier against real sockets on loopback: one listener counts connections, another
 * leaves them unanswered, and a freed port refuses them. A probe tries the endpoint's own port
 * and, when that is missing, invalid or silent, the fallback port from PingOptions; an answer or a
 * refusal both give a latency. The tests check the hit counts as well as the state, since the
 * counts show which port was tried. Other tests cover the choice of the best server, overlapping
 * runs, the replacement of old results, simulated distance and slow name lookups. The silent port
 * is prepared once, before the first test, and shared by those that need it.
 */
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <memory>
#include <vector>

#include "base/signal_wait.h"
#include "scope/app_scope.h"
#include "servers/ping.h"
#include "support/platform_doubles.h"

using namespace qvarn;
using namespace std::chrono_literals;

namespace {

// Long enough that a loopback connection never misses it, short enough to wait out.
constexpr auto limit = 500ms;
// The same limit as a plain int, for comparison with latencies and QElapsedTimer values.
constexpr int limitMs = static_cast<int>(limit.count());

ServerDto server(qint64 id, const QString& endpoint) {
    ServerDto record;
    record.id = id;
    record.endpoint = endpoint;
    return record;
}

// Handed to probeAll, which learns from it where to connect for a given server.
QString endpointOf(const ServerDto& record) {
    return record.endpoint;
}

// A loopback listener that counts the connections made to it.
class Listener {
public:
    Listener() {
        // Port 0 lets the system pick a free port, so several listeners can exist side by side.
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QTcpServer::newConnection, [this] {
            // One newConnection signal may stand for several pending connections, so the queue is
            // emptied each time; otherwise hits could fall short.
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                ++hits;
                socket->abort();
                socket->deleteLater();
            }
        });
    }
    quint16 port() const { return _server.serverPort(); }
    // Grows only while the event loop runs, so a test has to spin the loop before it reads a final
    // count.
    int hits = 0;

private:
    QTcpServer _server;
};

// A loopback port whose accept queue is full and never drained: the system drops every further
// connection request, so an attempt there stays unanswered until its caller gives up.
class SilentListener {
public:
    // Returns true once a filler connection fails to get through, which shows that the queue is
    // full. If all eight connect, the system does not behave as needed and the result is false.
    bool open() {
        // The backlog size takes effect in listen(), so it has to be set before that call.
        _server.setListenBacklogSize(0);
        if (!_server.listen(QHostAddress::LocalHost, 0)) {
            return false;
        }
        // Without this the server would take connections out of the queue as the event loop runs,
        // and the port would begin to answer again.
        _server.pauseAccepting();
        for (int i = 0; i < 8; ++i) {
            auto filler = std::make_unique<QTcpSocket>();
            filler->connectToHost(QHostAddress::LocalHost, port());
            QTcpSocket* watched = filler.get();
            // The raw pointer stays valid after the move into _fillers below, because moving a
            // unique_ptr does not move the socket it owns.
            const bool connected = qvarn::test::spinUntil(
                [watched] { return watched->state() == QAbstractSocket::ConnectedState; }, 300);
            // The filler is kept whether or not it connected: destroying it would close the
            // connection and could free its place in the queue.
            _fillers.push_back(std::move(filler));
            if (!connected) {
                return true;
            }
        }
        return false;
    }
    quint16 port() const { return _server.serverPort(); }

private:
    QTcpServer _server;
    // Holds the queue full for as long as the listener lives.
    std::vector<std::unique_ptr<QTcpSocket>> _fillers;
};

// The port number is read before probe is destroyed at the end of the function; after that nobody
// listens there and a connection is refused. Refusal counts as an answer, so this port gives a
// quick result, not a timeout.
quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// "1=120,2=-" → server 1 measured at 120 ms, server 2 probed without an answer.
std::map<qint64, Latency> resultsFrom(const QString& text) {
    std::map<qint64, Latency> results;
    for (const QString& entry : text.split(',', Qt::SkipEmptyParts)) {
        const QString value = entry.section('=', 1);
        // An empty Latency still makes an entry, so "probed without an answer" differs from an id
        // that is absent. If an id occurs twice, the later value replaces the earlier one.
        results[entry.section('=', 0, 0).toLongLong()] =
            value == "-" ? Latency() : Latency(value.toInt());
    }
    return results;
}

// The endpoints are mere filler built from the id; bestServer works on stored results and nothing
// connects to them.
QList<ServerDto> serversFrom(const QString& ids) {
    QList<ServerDto> servers;
    for (const QString& id : ids.split(',', Qt::SkipEmptyParts)) {
        servers.append(server(id.toLongLong(), "127.0.0.1:" + id));
    }
    return servers;
}

}  // namespace

class PingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Filling the queue means waiting for a connection that does not come, so it is done once for
    // the whole run. A failure here makes QtTest skip the test functions, which could not rely on
    // a silent port.
    void initTestCase() { QVERIFY(_silent.open()); }

    void probesEndpointOverLoopback_data() {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("fallbackSilent");
        QTest::addColumn<int>("ownHits");
        QTest::addColumn<int>("fallbackHits");
        QTest::addColumn<bool>("answered");

        QTest::newRow("open port") << "127.0.0.1:{open}" << false << 1 << 0 << true;
        QTest::newRow("name resolved") << "localhost:{open}" << false << 1 << 0 << true;
        // The refusal is itself the answer, so the fallback is not tried and both counts stay 0.
        QTest::newRow("refused port answers") << "127.0.0.1:{closed}" << false << 0 << 0 << true;
        QTest::newRow("port after the last colon")
            << "127.0.0.1:x:{open}" << false << 1 << 0 << true;
        // A single hit is expected: with both ports equal the probe does not connect twice.
        QTest::newRow("own port is the fallback")
            << "127.0.0.1:{fallback}" << false << 0 << 1 << true;
        QTest::newRow("no colon") << "127.0.0.1" << false << 0 << 1 << true;
        QTest::newRow("colon at the end") << "127.0.0.1:" << false << 0 << 1 << true;
        QTest::newRow("port not a number") << "127.0.0.1:https" << false << 0 << 1 << true;
        // 99999 is above 65535, the highest port; it has to be treated as missing and not cut down
        // to 16 bits.
        QTest::newRow("port beyond the range") << "127.0.0.1:99999" << false << 0 << 1 << true;
        QTest::newRow("port zero") << "127.0.0.1:0" << false << 0 << 1 << true;
        // The own attempt uses up its limit first and the fallback then starts with a fresh one.
        QTest::newRow("own port silent, fallback answers")
            << "127.0.0.1:{silent}" << false << 0 << 1 << true;
        QTest::newRow("own port and fallback silent")
            << "127.0.0.1:{silent}" << true << 0 << 0 << false;
        QTest::newRow("no port, fallback silent") << "127.0.0.1" << true << 0 << 0 << false;
        QTest::newRow("empty") << "" << false << 0 << 0 << false;
        // A port without a host is not probed at all: neither listener may see a connection,
        // although {open} is listening.
        QTest::newRow("no host") << ":{open}" << false << 0 << 0 << false;
    }

    void probesEndpointOverLoopback() {
        QFETCH(QString, endpoint);
        QFETCH(bool, fallbackSilent);
        QFETCH(int, ownHits);
        QFETCH(int, fallbackHits);
        QFETCH(bool, answered);

        Listener own;
        Listener fallback;
        // When the fallback is silent, the fallback listener still runs, and its count of 0 shows
        // that nothing went there.
        const quint16 fallbackPort = fallbackSilent ? _silent.port() : fallback.port();
        // QFETCH made endpoint a local copy, so the placeholders are replaced in place. The ports
        // are known only now that the listeners exist.
        endpoint.replace("{open}", QString::number(own.port()))
            .replace("{closed}", QString::number(closedPort()))
            .replace("{silent}", QString::number(_silent.port()))
            .replace("{fallback}", QString::number(fallbackPort));

        PingNotifier ping(PingOptions{limit, fallbackPort});
        test::await(ping.probeAll({server(1, endpoint)}, endpointOf));

        const Latency latency = ping.state().latencyOf(1);
        QCOMPARE(latency.has_value(), answered);
        if (latency) {
            // Timed from the start of the attempt that answered, never from the silent one.
            QVERIFY2(*latency >= 0 && *latency < limitMs, qPrintable(QString::number(*latency)));
        }
        // The client can finish before the listener's signal has been delivered, so the test waits
        // for the expected total before it compares the counts one by one.
        QVERIFY(
            test::spinUntil([&] { return own.hits + fallback.hits >= ownHits + fallbackHits; }));
        QTest::qWait(30);  // lets a connection nobody expected show up
        QCOMPARE(own.hits, ownHits);
        QCOMPARE(fallback.hits, fallbackHits);
    }

    // All three servers point at the silent port, so with a limit of 500 ms a parallel run ends a
    // little after 500 ms and a serial one after 1500 ms or more. The upper bound of 1000 ms lies
    // between the two.
    void probesRunInParallel() {
        Listener fallback;
        PingNotifier ping(PingOptions{limit, fallback.port()});
        const QString silent = "127.0.0.1:" + QString::number(_silent.port());
        QElapsedTimer took;
        took.start();
        test::await(
            ping.probeAll({server(1, silent), server(2, silent), server(3, silent)}, endpointOf));
        // Each server waits out one limit before its fallback answers; one after another
        // would take three.
        QVERIFY2(took.elapsed() < 2 * limitMs, qPrintable(QString::number(took.elapsed())));
        // The lower bound shows that the silent port really held the probes; had it answered, the
        // upper bound would prove nothing.
        QVERIFY2(took.elapsed() >= limitMs, qPrintable(QString::number(took.elapsed())));
        for (qint64 id : {1, 2, 3}) {
            QVERIFY(ping.state().latencyOf(id).has_value());
        }
    }

    // Either the error code or the text is enough to count as an answer. NetworkError appears in
    // two rows with different outcomes, so for that code the message decides, in any letter case.
    void refusalAndResetCountAsAnswers_data() {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("answered");
        QTest::newRow("refused") << int(QAbstractSocket::ConnectionRefusedError) << "" << true;
        QTest::newRow("reset by the peer")
            << int(QAbstractSocket::RemoteHostClosedError) << "" << true;
        QTest::newRow("message says refused")
            << int(QAbstractSocket::UnknownSocketError) << "Connection REFUSED" << true;
        QTest::newRow("message says reset")
            << int(QAbstractSocket::NetworkError) << "Connection Reset by peer" << true;
        QTest::newRow("host not found")
            << int(QAbstractSocket::HostNotFoundError) << "Host not found" << false;
        QTest::newRow("unreachable")
            << int(QAbstractSocket::NetworkError) << "Network unreachable" << false;
        QTest::newRow("timed out")
            << int(QAbstractSocket::SocketTimeoutError) << "Socket operation timed out" << false;
    }

    void refusalAndResetCountAsAnswers() {
        QFETCH(int, error);
        QFETCH(QString, message);
        QFETCH(bool, answered);
        // The table holds the error as an int, so it is cast back to the enum here.
        QCOMPARE(isRefusedOrReset(QAbstractSocket::SocketError(error), message), answered);
    }

    void bestServer_data() {
        QTest::addColumn<QString>("results");
        QTest::addColumn<QString>("servers");
        // The cells are written as qint64(…) because a plain int literal would not match the type
        // of the column.
        QTest::addColumn<qint64>("best");  // 0: none

        QTest::newRow("first of equals") << "1=120,2=45,3=45"
                                         << "1,2,3" << qint64(2);
        // Server 1 has no entry and server 3 an empty one; both are passed over, and 300 ms wins
        // as the one real value.
        QTest::newRow("unmeasured skipped") << "2=300,3=-"
                                            << "1,2,3" << qint64(2);
        // A test of the latency for truth instead of presence would lose the 0 and pick server 1
        // at 5 ms.
        QTest::newRow("zero is a measurement") << "1=5,2=0"
                                               << "1,2" << qint64(2);
        // Server 9 has the lowest latency, 1 ms, but is not in the list, so server 1 with 80 ms is
        // chosen.
        QTest::newRow("other servers ignored") << "1=80,9=1"
                                               << "1,2" << qint64(1);
        // With no measurement to go by, the first server of the list is returned, not an empty
        // result.
        QTest::newRow("nothing measured") << ""
                                          << "4,5" << qint64(4);
        QTest::newRow("all empty") << "4=-,5=-"
                                   << "4,5" << qint64(4);
        QTest::newRow("empty list") << "1=10"
                                    << "" << qint64(0);
    }

    void bestServer() {
        QFETCH(QString, results);
        QFETCH(QString, servers);
        QFETCH(qint64, best);
        PingNotifier ping;
        // The results are put in directly, with the busy flag false, so no socket is involved.
        ping.setState({resultsFrom(results), false});
        const std::optional<ServerDto> chosen = ping.bestServer(serversFrom(servers));
        QCOMPARE(chosen ? chosen->id : 0, best);
    }

    void runInProgressIsNotJoinedOrRestarted() {
        Listener open;
        AppScopeOverrides overrides;
        // The fallback is a counting listener, which lets the end of this test tell how many
        // probes went out.
        overrides.pingOptions = PingOptions{limit, open.port()};
        AppScope scope(overrides);
        PingNotifier& ping = scope.pingProvider();
        // Each call must return the same notifier; two of them would not see each other's busy
        // flag.
        QCOMPARE(&scope.pingProvider(), &ping);

        const PingState before{resultsFrom("7=10,8=-"), false};
        ping.setState(before);
        // Created after setState, so the count starts with the run itself: one change when it
        // begins and one when it ends.
        QSignalSpy changed(&ping, &PingNotifier::changed);

        // Held on the silent port for one limit, then answered by the fallback.
        QCoro::Task<> first =
            ping.probeAll({server(1, "127.0.0.1:" + QString::number(_silent.port()))}, endpointOf);
        // probeAll runs up to its first suspension before it returns, so the busy state can be
        // checked here without spinning the event loop.
        QVERIFY(!first.isReady());
        QCOMPARE(ping.state(), (PingState{before.results, true}));
        QCOMPARE(ping.property("busy").toBool(), true);
        QCOMPARE(ping.latencyMs(7), 10);  // the previous run's results stay readable
        QCOMPARE(changed.count(), 1);

        QCoro::Task<> second =
            ping.probeAll({server(2, "127.0.0.1:" + QString::number(open.port()))}, endpointOf);
        // The second call comes back already finished: it neither waits for the first run nor
        // changes the state or emits a signal.
        QVERIFY(second.isReady());
        QCOMPARE(ping.state(), (PingState{before.results, true}));
        QCOMPARE(changed.count(), 1);

        test::await(std::move(first));
        // One more signal for the end of the run: the new results and the cleared busy flag arrive
        // as a single change.
        QCOMPARE(changed.count(), 2);
        QVERIFY(!ping.busy());
        // Only server 1 is left. Servers 7 and 8 belonged to the earlier results, and server 2 to
        // the call that did nothing. latencyMs gives -1 for an id without a measurement.
        QCOMPARE(ping.state().results.size(), std::size_t(1));
        QVERIFY(ping.latencyMs(1) >= 0);
        QCOMPARE(ping.latencyMs(7), -1);
        QCOMPARE(ping.latencyMs(2), -1);
        QTest::qWait(30);
        // Server 2 pointed straight at this listener, so a second hit would mean that its probe
        // had started after all.
        QCOMPARE(open.hits, 1);  // the first run's fallback only
    }

    void runOutlivesItsNotifier() {
        Listener fallback;
        auto ping = std::make_unique<PingNotifier>(PingOptions{limit, fallback.port()});
        QCoro::Task<> run =
            ping->probeAll({server(1, "127.0.0.1:" + QString::number(_silent.port()))}, endpointOf);
        // The run is suspended on the silent port at this moment. It goes on to the fallback
        // afterwards, so what it needs after resuming must not live in the notifier.
        ping.reset();
        test::await(std::move(run));
        // The hit shows that the run was carried through to its fallback attempt, not cut short
        // when the notifier went away.
        QVERIFY(test::spinUntil([&] { return fallback.hits == 1; }));
    }

    void runReplacesTheWholeMap_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QStringList>("servers");  // "id=endpoint", {open} for a listener
        QTest::addColumn<QString>("after");        // "id=+" answered, "id=-" no answer
        QTest::addColumn<int>("maxConnections");   // 0: as many as the system allows

        QTest::newRow("empty list") << "5=3" << QStringList{} << "" << 0;
        // Server 5 disappears and server 6 loses its old 4 ms, since its empty endpoint gives no
        // answer this time; server 7 is new.
        QTest::newRow("gone servers dropped, kept ones measured anew")
            << "5=3,6=4" << QStringList{"6=", "7=127.0.0.1:{open}"} << "6=-,7=+" << 0;
        QTest::newRow("later duplicate wins (answer)")
            << "" << QStringList{"1=", "1=127.0.0.1:{open}"} << "1=+" << 0;
        // Here the entry with an answer comes first and the one without comes last. The position
        // in the list decides, whichever probe happens to finish later.
        QTest::newRow("later duplicate wins (no answer)")
            << "" << QStringList{"1=127.0.0.1:{open}", "1="} << "1=-" << 0;
        // Fewer connections than servers: the servers are taken in turn, and every result
        // still lands under its own server.
        QTest::newRow("two connections at a time")
            << "9=1" << QStringList{"1=127.0.0.1:{open}", "2=", "3=127.0.0.1:{closed}",
                                    "4=127.0.0.1:{open}", "5=", "6=127.0.0.1:{open}"}
            << "1=+,2=-,3=+,4=+,5=-,6=+" << 2;
        // With one connection the first entry for server 1 is answered before the last one is
        // looked at, and the last still replaces it.
        QTest::newRow("later duplicate wins, taken in turn")
            << "" << QStringList{"1=127.0.0.1:{open}", "2=", "1="} << "1=-,2=-" << 1;
    }

    // The demo's servers all sit on loopback; the distance it gives an address is in the
    // measurement, and other addresses are measured as they are.
    void aSimulatedDistanceCountsInTheLatency() {
        Listener open;
        PingOptions options{limit, closedPort()};
        // The key is the host as written in the endpoint: "localhost" leads to the same listener
        // but gets no distance added.
        options.simulatedDistance[QStringLiteral("127.0.0.1")] = std::chrono::milliseconds(300);
        PingNotifier ping(options);
        const QString port = QString::number(open.port());
        test::await(ping.probeAll({server(1, "127.0.0.1:" + port), server(2, "localhost:" + port)},
                                  endpointOf));
        // The defaults 0 and 1000 lie on the failing side of their comparisons, so a missing
        // measurement fails the test too.
        QVERIFY(ping.state().latencyOf(1).value_or(0) >= 300);
        QVERIFY(ping.state().latencyOf(2).value_or(1000) < 300);
    }

    // A named server behind a slow resolver: the lookup has its own limit, and the connection
    // still gets the whole of its own afterwards; the lookup's time counts in the latency, as a
    // connection by name would measure it.
    void aSlowLookupLeavesTheConnectionItsOwnLimit_data() {
        QTest::addColumn<int>("lookupMs");
        QTest::addColumn<int>("resolveLimitMs");
        QTest::addColumn<bool>("answered");
        // The lookup takes 600 ms, more than the 500 ms allowed for connecting but well inside its
        // own 2000 ms.
        QTest::newRow("lookup longer than the connection limit") << limitMs + 100 << 2000 << true;
        // The lookup needs 300 ms and may take 150 ms, so the server ends without a result. The
        // fallback port would refuse and so count as an answer, which shows that it is not tried
        // without an address.
        QTest::newRow("lookup past its own limit") << 300 << 150 << false;
    }
    void aSlowLookupLeavesTheConnectionItsOwnLimit() {
        QFETCH(int, lookupMs);
        QFETCH(int, resolveLimitMs);
        QFETCH(bool, answered);
        Listener open;
        PingOptions options{limit, closedPort()};
        options.resolveLimit = std::chrono::milliseconds(resolveLimitMs);
        // A resolver of the test's own that knows one name, answering after lookupMs.
        options.lookup =
            [lookupMs](QString host,
                       std::chrono::milliseconds lookupLimit) -> QCoro::Task<QList<QHostAddress>> {
            QTimer delay;
            delay.setSingleShot(true);
            // A coarse timer may fire up to 5 % early, which would end a too-slow lookup in time.
            delay.setTimerType(Qt::PreciseTimer);
            // Waits for the shorter of the two times: 600 ms of 2000 in the first row, 150 ms
            // instead of 300 in the second, where the lookup gives up at its limit.
            delay.start(static_cast<int>(std::min<qint64>(lookupMs, lookupLimit.count())));
            co_await nextSignal(&delay, &QTimer::timeout);
            // An empty list is how this resolver reports both a lookup that ran out of time and an
            // unknown name.
            if (lookupMs > lookupLimit.count() || host != "relay.example.test") {
                co_return QList<QHostAddress>{};
            }
            co_return QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost)};
        };
        PingNotifier ping(options);

        test::await(ping.probeAll({server(1, "relay.example.test:" + QString::number(open.port()))},
                                  endpointOf));

        QCOMPARE(ping.state().latencyOf(1).has_value(), answered);
        QCOMPARE(open.hits, answered ? 1 : 0);
        if (answered) {
            // In the answered row the latency is at least 600 ms, above the connection limit,
            // because the limit applies to the connection alone and the latency to both steps.
            QVERIFY(*ping.state().latencyOf(1) >= lookupMs);
        }
    }

    void runReplacesTheWholeMap() {
        QFETCH(QString, before);
        QFETCH(QStringList, servers);
        QFETCH(QString, after);
        QFETCH(int, maxConnections);

        Listener open;
        PingOptions options{limit, closedPort()};
        options.maxConnections = maxConnections;
        PingNotifier ping(options);
        ping.setState({resultsFrom(before), false});
        QList<ServerDto> list;
        // Taken by value, since the placeholders are replaced inside the entry and the fetched
        // list stays as it was.
        for (QString entry : servers) {
            entry.replace("{open}", QString::number(open.port()));
            entry.replace("{closed}", QString::number(closedPort()));
            list.append(server(entry.section('=', 0, 0).toLongLong(), entry.section('=', 1)));
        }
        test::await(ping.probeAll(list, endpointOf));

        QVERIFY(!ping.busy());
        QStringList got;
        // Measured times vary from run to run, so just the presence of a latency is compared. The
        // text is compared whole, which makes the set and the order of the ids part of the check.
        for (const auto& [id, latency] : ping.state().results) {
            got.append(QString::number(id) + (latency ? "=+" : "=-"));
        }
        QCOMPARE(got.join(','), after);
    }

private:
    // Belongs to the test object so that it outlives the single tests; they use its port and leave
    // the listener itself alone.
    SilentListener _silent;
};

// A QCoreApplication is enough here: sockets and timers need an event loop but no display.
QTEST_GUILESS_MAIN(PingTest)
#include "tst_ping.moc"
