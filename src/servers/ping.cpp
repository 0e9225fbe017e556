#include "servers/ping.h"

#include <qcoro/qcorosignal.h>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <coroutine>
#include <memory>
#include <utility>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

#include "base/resume_gate.h"
#include "servers/latency_endpoint.h"

namespace qvarn {

namespace {

// Above any real measurement, so the first measured server always replaces it.
constexpr int unmeasuredMinimum = 1 << 30;

#ifdef Q_OS_UNIX
// Descriptors left for the rest of the program (windows, fonts, pipes, the backend's
// connections) while a probe run holds one per connection attempt.
constexpr rlim_t kDescriptorReserve = 256;
#endif

// How many connection attempts may wait at once. Windows has no small per-process cap on
// sockets; elsewhere the soft descriptor limit (often 1024) is raised to the hard one, and a
// run bigger than the room left takes its servers in turn instead of failing the ones that
// found no descriptor as unreachable.
std::size_t connectionSlots(std::size_t wanted, const PingOptions& options) {
    std::size_t slots = wanted;
    if (options.maxConnections > 0) {
        slots = std::min(slots, static_cast<std::size_t>(options.maxConnections));
    }
#ifdef Q_OS_UNIX
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        if (limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
            ::getrlimit(RLIMIT_NOFILE, &limit);
        }
        if (limit.rlim_cur != RLIM_INFINITY) {
            const rlim_t room = limit.rlim_cur > 2 * kDescriptorReserve
                                    ? limit.rlim_cur - kDescriptorReserve
                                    : limit.rlim_cur / 2;
            slots = std::min(slots, static_cast<std::size_t>(room));
        }
    }
#endif
    return std::max<std::size_t>(slots, std::min<std::size_t>(wanted, 1));
}

// How one connection attempt ended, as it stood at the moment it ended.
struct ConnectAttempt {
    enum class Outcome { connected, failed, timedOut };
    Outcome outcome = Outcome::failed;
    int elapsedMs = 0;
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    QString message;
};

// Waits until a socket that was just told to connect has connected, has failed, or has used up
// its time limit. The waiting coroutine is resumed from the event loop, never from inside one
// of the socket's signals, so it may close and destroy the socket straight away.
class ConnectWaiter {
public:
    ConnectWaiter(QTcpSocket& socket, std::chrono::milliseconds limit,
                  const QElapsedTimer& stopwatch)
        : _socket(socket), _limit(limit), _stopwatch(stopwatch) {
        _timer.setSingleShot(true);
        // A coarse timer may end the attempt up to a twentieth of the limit early.
        _timer.setTimerType(Qt::PreciseTimer);
    }
    ConnectWaiter(const ConnectWaiter&) = delete;
    ConnectWaiter& operator=(const ConnectWaiter&) = delete;

    // Qt settles some attempts (a literal address refused at once) inside connectToHost.
    bool await_ready() {
        switch (_socket.state()) {
            case QAbstractSocket::ConnectedState:
                settle(ConnectAttempt::Outcome::connected);
                return true;
            case QAbstractSocket::UnconnectedState:
                settle(ConnectAttempt::Outcome::failed);
                return true;
            default:
                return false;
        }
    }

    void await_suspend(std::coroutine_handle<> waiting) {
        _waiting = waiting;
        QObject::connect(&_socket, &QAbstractSocket::connected, &_timer,
                         [this] { finish(ConnectAttempt::Outcome::connected); });
        QObject::connect(&_socket, &QAbstractSocket::errorOccurred, &_timer,
                         [this] { finish(ConnectAttempt::Outcome::failed); });
        QObject::connect(&_timer, &QTimer::timeout, &_timer,
                         [this] { finish(ConnectAttempt::Outcome::timedOut); });
        _timer.start(_limit);
    }

    ConnectAttempt await_resume() const { return _attempt; }

private:
    void settle(ConnectAttempt::Outcome outcome) {
        _attempt.outcome = outcome;
        _attempt.elapsedMs = static_cast<int>(_stopwatch.elapsed());
        if (outcome == ConnectAttempt::Outcome::failed) {
            _attempt.error = _socket.error();
            _attempt.message = _socket.errorString();
        }
    }

    void finish(ConnectAttempt::Outcome outcome) {
        if (!_waiting) {
            return;
        }
        settle(outcome);
        _timer.stop();
        QObject::disconnect(&_socket, nullptr, &_timer, nullptr);
        QObject::disconnect(&_timer, nullptr, &_timer, nullptr);
        // No context object: the timer above dies with this awaiter while the coroutine runs on.
        QTimer::singleShot(0, [waiting = std::exchange(_waiting, {})] { waiting.resume(); });
    }

    QTcpSocket& _socket;
    std::chrono::milliseconds _limit;
    const QElapsedTimer& _stopwatch;
    QTimer _timer;
    std::coroutine_handle<> _waiting;
    ConnectAttempt _attempt;
};

// The awaitable form of ConnectWaiter; movable, since the coroutine machinery moves awaitables
// while the waiter's connections and timer must stay where they are.
class ConnectWait {
public:
    ConnectWait(QTcpSocket& socket, std::chrono::milliseconds limit, const QElapsedTimer& stopwatch)
        : _waiter(std::make_unique<ConnectWaiter>(socket, limit, stopwatch)) {}

    bool await_ready() { return _waiter->await_ready(); }
    void await_suspend(std::coroutine_handle<> waiting) { _waiter->await_suspend(waiting); }
    ConnectAttempt await_resume() const { return _waiter->await_resume(); }

private:
    std::unique_ptr<ConnectWaiter> _waiter;
};

// The system's resolver, given up on once `limit` has passed.
QCoro::Task<QList<QHostAddress>> systemLookup(QString host, std::chrono::milliseconds limit) {
    // Declared first, so the context and timer go before the gate their callbacks open.
    ResumeGate gate;
    QObject context;
    QTimer deadline;
    QList<QHostAddress> addresses;
    const int lookup = QHostInfo::lookupHost(host, &context, [&](const QHostInfo& info) {
        if (gate.isOpen()) {
            return;
        }
        if (info.error() == QHostInfo::NoError) {
            addresses = info.addresses();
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

// The addresses to try: a literal address as it stands, a name as the resolver gives it.
QCoro::Task<QList<QHostAddress>> addressesOf(QString host, PingOptions options) {
    const QHostAddress literal(host);
    if (!literal.isNull()) {
        co_return QList<QHostAddress>{literal};
    }
    if (options.lookup) {
        co_return co_await options.lookup(host, options.resolveLimit);
    }
    co_return co_await systemLookup(host, options.resolveLimit);
}

}  // namespace

Latency PingState::latencyOf(qint64 serverId) const {
    const auto found = results.find(serverId);
    return found == results.end() ? std::nullopt : found->second;
}

bool isRefusedOrReset(QAbstractSocket::SocketError error, const QString& message) {
    // Qt reports the system's "connection refused" (111, 10061, 61) as ConnectionRefusedError
    // and a reset by the peer as RemoteHostClosedError.
    if (error == QAbstractSocket::ConnectionRefusedError ||
        error == QAbstractSocket::RemoteHostClosedError) {
        return true;
    }
    const QString lower = message.toLower();
    return lower.contains(QLatin1String("refused")) || lower.contains(QLatin1String("reset"));
}

PingNotifier::PingNotifier(PingOptions options, QObject* parent)
    : QObject(parent), _options(options) {}

void PingNotifier::setState(PingState next) {
    _state = std::move(next);
    Q_EMIT changed();
}

int PingNotifier::latencyMs(qint64 serverId) const {
    return _state.latencyOf(serverId).value_or(-1);
}

struct PingNotifier::ProbeRun {
    PingOptions options;
    std::vector<QString> endpoints;
    std::vector<Latency> results;
    std::size_t next = 0;
};

QCoro::Task<> PingNotifier::probeAll(QList<ServerDto> servers, EndpointOf endpointOf) {
    // A run in progress is neither joined nor repeated: the caller goes on with what is there.
    if (_state.busy) {
        co_return;
    }
    setState({_state.results, true});

    auto run = std::make_shared<ProbeRun>();
    run->options = _options;
    run->endpoints.reserve(static_cast<std::size_t>(servers.size()));
    for (const ServerDto& server : servers) {
        QString endpoint;
        try {
            endpoint = endpointOf ? endpointOf(server) : QString();
        } catch (...) {
            // An endpoint that cannot be named cannot be reached either.
        }
        run->endpoints.push_back(std::move(endpoint));
    }
    run->results.resize(run->endpoints.size());

    // One worker per connection the system has room for; with room for all, every probe is
    // under way at once, and the run takes as long as its slowest server.
    const std::size_t workers = connectionSlots(run->endpoints.size(), _options);
    std::vector<QCoro::Task<>> running;
    running.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        running.push_back(_probeInTurn(run));
    }
    QPointer<PingNotifier> alive(this);
    for (QCoro::Task<>& worker : running) {
        co_await worker;
    }
    // In list order, so that of two servers with the same id the later one keeps its entry.
    std::map<qint64, Latency> fresh;
    for (std::size_t i = 0; i < run->results.size(); ++i) {
        fresh[servers[static_cast<qsizetype>(i)].id] = run->results[i];
    }
    if (!alive) {
        co_return;
    }
    setState({std::move(fresh), false});
}

QCoro::Task<> PingNotifier::_probeInTurn(std::shared_ptr<ProbeRun> run) {
    while (run->next < run->endpoints.size()) {
        const std::size_t i = run->next++;
        try {
            run->results[i] = co_await _probe(run->endpoints[i], run->options);
        } catch (...) {
            run->results[i].reset();
        }
    }
}

std::optional<ServerDto> PingNotifier::bestServer(const QList<ServerDto>& servers) const {
    const ServerDto* best = nullptr;
    int bestMs = unmeasuredMinimum;
    for (const ServerDto& server : servers) {
        const Latency latency = _state.latencyOf(server.id);
        if (latency && *latency < bestMs) {
            best = &server;
            bestMs = *latency;
        }
    }
    if (best) {
        return *best;
    }
    if (servers.isEmpty()) {
        return std::nullopt;
    }
    return servers.first();
}

QCoro::Task<Latency> PingNotifier::_probe(QString endpoint, PingOptions options) {
    const std::optional<LatencyTarget> target = latencyTarget(endpoint, options.fallbackPort);
    if (!target) {
        co_return std::nullopt;
    }
    const QString& host = target->host;

    const auto distance = options.simulatedDistance.find(host);
    const int addedMs = distance == options.simulatedDistance.end()
                            ? 0
                            : static_cast<int>(distance->second.count());
    for (const int port : target->ports) {
        if (const Latency latency = co_await _probePort(host, port, options)) {
            co_return *latency + addedMs;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<Latency> PingNotifier::_probePort(QString host, int port, PingOptions options) {
    // Port 0 and numbers beyond the port range name nothing that could answer.
    if (port <= 0 || port > 65535) {
        co_return std::nullopt;
    }

    // The stopwatch runs from before the lookup, as a connection by name would take it; the
    // connection's own limit starts once the addresses are known.
    QElapsedTimer stopwatch;
    stopwatch.start();
    const QList<QHostAddress> addresses = co_await addressesOf(host, options);

    // The addresses in turn, as a connection by name tries them, within one limit.
    QElapsedTimer connectClock;
    connectClock.start();
    std::optional<ConnectAttempt> last;
    for (const QHostAddress& address : addresses) {
        const auto left = options.connectLimit - std::chrono::milliseconds(connectClock.elapsed());
        if (left <= std::chrono::milliseconds(0)) {
            break;
        }
        QTcpSocket socket;
        // The latency of the server itself, not of whatever proxy the application may be given.
        socket.setProxy(QNetworkProxy::NoProxy);
        socket.connectToHost(address, static_cast<quint16>(port));
        last = co_await ConnectWait(socket, left, stopwatch);
        // Nothing is exchanged: an open connection is all the measurement needs.
        socket.abort();
        if (last->outcome != ConnectAttempt::Outcome::failed) {
            break;
        }
    }
    if (!last) {
        co_return std::nullopt;
    }

    switch (last->outcome) {
        case ConnectAttempt::Outcome::connected:
            co_return last->elapsedMs;
        case ConnectAttempt::Outcome::failed:
            // A host that refuses or resets is there and answered; only silence is no answer.
            if (isRefusedOrReset(last->error, last->message)) {
                co_return last->elapsedMs;
            }
            co_return std::nullopt;
        case ConnectAttempt::Outcome::timedOut:
            co_return std::nullopt;
    }
    co_return std::nullopt;
}

}  // namespace qvarn
