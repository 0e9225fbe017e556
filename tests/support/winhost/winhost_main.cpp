// qvarn_winhost: one program that acts as the Windows tools and tunnel programs the client
// drives, chosen by the name it was started under (argv[0], with or without ".exe"):
//
//   netsh, route, powershell, ping, taskkill, net, cmd,
//   schtasks (winhost_schtasks.h)                           the Windows tools
//   stelm, amneziawg, sing-box, sing-box-windows-amd64      the tunnel programs
//
// Every invocation is appended to the log in the shared state folder (QVARN_WINHOST_DIR). The
// answer comes from the first matching rule of the scenario the test wrote, otherwise from the
// tool's default behaviour over the shared state (adapters brought up by engine look-alikes,
// running look-alikes, installed tunnel services). See winhost.h for the test-side API.

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <unistd.h>
#endif

#include "winhost_files.h"
#include "winhost_network.h"
#include "winhost_real.h"
#include "winhost_routing.h"
#include "winhost_schtasks.h"
#include "winhost_tool.h"

// Qt keeps a few allocations until exit on purpose; a leak report would change the exit code
// the client sees, which is exactly what the look-alike must control.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

namespace {

using namespace qvarn::winhost;

// ---- scenario rules ----

bool ruleCovers(const QJsonObject& rule, const QString& tool, const QStringList& args) {
    if (rule.value("tool").toString().compare(tool, Qt::CaseInsensitive) != 0) {
        return false;
    }
    if (rule.contains("args")) {
        QStringList wanted;
        for (const QJsonValue& arg : rule.value("args").toArray()) {
            wanted.append(arg.toString());
        }
        if (wanted != args) {
            return false;
        }
    }
    const QString fragment = rule.value("argsContain").toString();
    return fragment.isEmpty() || args.join(' ').contains(fragment);
}

// The first rule that covers this invocation and whose call window includes it. The current
// invocation is already in the log, so it counts as call number n of its rule.
std::optional<QJsonObject> findRule(const StateFolder& state, const Invocation& invocation) {
    const QList<Invocation> logged = state.logged();
    for (const QJsonValue& value : state.scenario().value("rules").toArray()) {
        const QJsonObject rule = value.toObject();
        if (!ruleCovers(rule, invocation.tool, invocation.args)) {
            continue;
        }
        int call = 0;
        for (const Invocation& earlier : logged) {
            call += ruleCovers(rule, earlier.tool, earlier.args) ? 1 : 0;
        }
        const int from = rule.value("fromCall").toInt(1);
        const int to = rule.value("toCall").toInt(0);
        if (call >= from && (to == 0 || call <= to)) {
            return rule;
        }
    }
    return std::nullopt;
}

int answerFromRule(const StateFolder& state, const QJsonObject& rule) {
    state.sleepMs(rule.value("delayMs").toInt(0));
    if (rule.value("hang").toBool()) {
        state.sleepMs(state.maxLifetimeMs());
        return 124;
    }
    writeOut(stdout, rule.value("stdout").toString());
    writeOut(stderr, rule.value("stderr").toString());
    if (rule.value("flood").toBool()) {
        const QByteArray chunk(64 * 1024, 'y');
        QElapsedTimer alive;
        alive.start();
        while (state.exists() && alive.elapsed() < state.maxLifetimeMs()) {
            if (std::fwrite(chunk.constData(), 1, static_cast<size_t>(chunk.size()), stdout) !=
                static_cast<size_t>(chunk.size())) {
                break;  // the reader went away
            }
        }
        return 124;
    }
    return rule.value("exitCode").toInt(0);
}

// ---- Windows tools ----

QString powershellCommand(const QStringList& args) {
    const qsizetype commandAt =
        args.indexOf(QRegularExpression("^-command$", QRegularExpression::CaseInsensitiveOption));
    return commandAt >= 0 ? args.mid(commandAt + 1).join(' ') : QString();
}

// An engine the client has just started may still be loading when the client asks for its
// adapter. When the scenario says the adapter comes up at once, the query waits for it before
// it even logs itself, so the log shows the engine first and one query, never a race.
void settleAdapterQuery(const StateFolder& state, const Invocation& invocation) {
    const QString command = powershellCommand(invocation.args);
    if (invocation.tool != "powershell") {
        return;
    }
    if (command.contains("Find-NetRoute")) {
        settleTunnelQuery(state, command);
        return;
    }
    if (!command.contains("Get-NetIPAddress")) {
        return;
    }
    const std::optional<QString> address = quotedArgument(command, "-IPAddress");
    QElapsedTimer waited;
    waited.start();
    const qint64 settleMs = state.adapterSettleMs();
    while (!state.adapterWithAddress(address) && waited.elapsed() < settleMs && state.exists()) {
        QThread::msleep(5);
    }
}

int powershell(const StateFolder& state, const QStringList& args) {
    const QString command = powershellCommand(args);
    if (command.contains("Get-NetIPAddress")) {
        const std::optional<QString> address = quotedArgument(command, "-IPAddress");
        if (const std::optional<QJsonObject> adapter = state.adapterWithAddress(address)) {
            writeOut(stdout, QString("%1\r\n").arg(adapter->value("ifIndex").toInt()));
        }
        return 0;
    }
    if (command.contains("Find-NetRoute")) {
        return tunnelCheck(state, command);
    }
    if (command.contains("Get-NetRoute")) {
        // A scripted answer stands in for the network's own.
        writeOut(stdout, state.scenario().contains("physicalRoute")
                             ? state.scenario().value("physicalRoute").toString()
                             : NetworkState::load(state.folder()).physicalRouteAnswer());
    }
    return 0;
}

// A Stelm adapter whose engine talks UDP to its server rather than to the local white-mode
// bridge. (sing-box carries VLESS over TCP.)
bool talksUdpToServer(const QJsonObject& adapter) {
    return adapter.value("tool").toString().startsWith("stelm") &&
           !adapter.value("endpoint").toString().startsWith("127.0.0.1:");
}

int ping(const StateFolder& state, const QStringList& args) {
    const QString target = args.value(args.size() - 1);
    const bool udpBlocked = state.scenario().value("udpBlocked").toBool();
    for (const QJsonObject& adapter : state.adapters()) {
        const bool answers =
            (!adapter.value("needsHandshake").toBool() || adapter.value("handshake").toBool()) &&
            !(udpBlocked && talksUdpToServer(adapter));
        if (answers && gatewayOf(adapter.value("address").toString()) == target) {
            writeOut(stdout, QString("\r\nPinging %1 with 32 bytes of data:\r\n"
                                     "Reply from %1: bytes=32 time<1ms TTL=128\r\n")
                                 .arg(target));
            return 0;
        }
    }
    writeOut(
        stdout,
        QString("\r\nPinging %1 with 32 bytes of data:\r\nRequest timed out.\r\n").arg(target));
    return 1;
}

int taskkill(const StateFolder& state, const QStringList& args) {
    const qsizetype imageAt =
        args.indexOf(QRegularExpression("^/im$", QRegularExpression::CaseInsensitiveOption));
    const QString image = imageAt >= 0 ? args.value(imageAt + 1) : QString();
    // /PID <id>: that one process, whatever its image.
    const qsizetype pidAt =
        args.indexOf(QRegularExpression("^/pid$", QRegularExpression::CaseInsensitiveOption));
    const qint64 wantedPid = pidAt >= 0 ? args.value(pidAt + 1).toLongLong() : 0;
    const QDir folder(state.path(kProcessesFolder));
    QString report;
    bool denied = false;
    for (const QString& name : folder.entryList({"*.json"}, QDir::Files)) {
        const QJsonObject process = readJsonObject(folder.filePath(name));
        const qint64 pid = process.value("pid").toInteger();
        const bool named =
            pidAt >= 0 ? pid == wantedPid
                       : process.value("image").toString().compare(image, Qt::CaseInsensitive) == 0;
        if (!named) {
            continue;
        }
        if (process.value("stubborn").toBool() && processAlive(pid)) {
            report += QString(
                          "ERROR: The process with PID %1 could not be terminated.\r\n"
                          "Reason: Access is denied.\r\n")
                          .arg(pid);
            denied = true;
            continue;
        }
        if (processAlive(pid)) {
#ifdef Q_OS_UNIX
            ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
            report += QString("SUCCESS: The process \"%1\" with PID %2 has been terminated.\r\n")
                          .arg(image)
                          .arg(pid);
        }
        QFile::remove(folder.filePath(name));
        state.removeAdaptersOf(pid);
    }
    if (report.isEmpty()) {
        writeOut(stderr, QString("ERROR: The process \"%1\" not found.\r\n")
                             .arg(pidAt >= 0 ? QString::number(wantedPid) : image));
        return 128;
    }
    if (denied) {
        writeOut(stderr, report);
        return 1;
    }
    writeOut(stdout, report);
    return 0;
}

// Reads "Key = Value" lines of a wg-quick style file; a key that stands on several lines
// collects every value, comma-separated.
QMap<QString, QString> readIniValues(const QString& path, bool* ok) {
    QMap<QString, QString> values;
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    while (*ok && !file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine());
        const qsizetype equals = line.indexOf('=');
        if (equals > 0) {
            const QString key = line.left(equals).trimmed();
            const QString value = line.mid(equals + 1).trimmed();
            values.insert(key, values.contains(key) ? values[key] + ", " + value : value);
        }
    }
    return values;
}

QStringList listValue(const QString& text) {
    QStringList items;
    for (const QString& item : text.split(',', Qt::SkipEmptyParts)) {
        items.append(item.trimmed());
    }
    return items;
}

// The tunnel service's adapter awg0 with its routes (from AllowedIPs), metric and DNS, the way
// the AmneziaWG service sets them up. A failing step leaves the service installed but broken;
// a hanging one never lets the installer return.
int installTunnelService(const StateFolder& state, const QString& name,
                         const QMap<QString, QString>& config, const QString& token) {
    const QJsonObject engine = state.engine("amneziawg");
    const QString owner = QString("service:%1:%2").arg(name, token);
    constexpr int kIfIndex = 44;
    NetworkState::update(state.folder(), [&](NetworkState& net) {
        QStringList addresses;
        for (const QString& address : listValue(config.value("Address"))) {
            addresses.append(address.contains('/') ? address : address + "/32");
        }
        net.addInterface({kIfIndex, name, 53, false, owner, 50, 50, addresses, {}});
    });
    const QStringList allowed = listValue(config.value("AllowedIPs"));
    const QStringList dns = listValue(config.value("DNS"));
    const auto familyOnly = [](const QStringList& items, QAbstractSocket::NetworkLayerProtocol f) {
        QStringList kept;
        for (const QString& item : items) {
            if (QHostAddress(item.section('/', 0, 0)).protocol() == f) {
                kept.append(item);
            }
        }
        return kept;
    };
    const auto addRoutes = [&](QAbstractSocket::NetworkLayerProtocol family) {
        NetworkState::update(state.folder(), [&](NetworkState& net) {
            for (const QString& range : familyOnly(allowed, family)) {
                net.addRoute(range, family == QAbstractSocket::IPv6Protocol ? "::" : "0.0.0.0",
                             kIfIndex, 0);
            }
        });
    };
    const QList<std::pair<QString, std::function<void()>>> steps = {
        {"routes", [&] { addRoutes(QAbstractSocket::IPv4Protocol); }},
        {"routes6", [&] { addRoutes(QAbstractSocket::IPv6Protocol); }},
        {"metric",
         [&] {
             NetworkState::update(state.folder(), [&](NetworkState& net) {
                 net.setMetric(kIfIndex, QAbstractSocket::IPv4Protocol, 0);
                 net.setMetric(kIfIndex, QAbstractSocket::IPv6Protocol, 0);
             });
         }},
        {"dns",
         [&] {
             NetworkState::update(state.folder(), [&](NetworkState& net) {
                 net.setDns(kIfIndex, QAbstractSocket::IPv4Protocol,
                            familyOnly(dns, QAbstractSocket::IPv4Protocol));
                 net.setDns(kIfIndex, QAbstractSocket::IPv6Protocol,
                            familyOnly(dns, QAbstractSocket::IPv6Protocol));
             });
         }},
    };
    for (const auto& [step, apply] : steps) {
        const StepOutcome outcome = runStep(engine, step, apply);
        if (outcome == StepOutcome::failed) {
            writeOut(stderr, QString("Error: Unable to configure %1 of %2\r\n").arg(step, name));
            return 1;
        }
        if (outcome == StepOutcome::hung) {
            state.sleepMs(state.maxLifetimeMs());
            return 124;
        }
    }
    return 0;
}

int amneziawg(const StateFolder& state, const QStringList& args) {
    QDir().mkpath(state.path(kServicesFolder));
    const QString command = args.value(0).toLower();
    if (command == "/installtunnelservice") {
        const QString configPath = args.value(1);
        QFile config(configPath);
        if (!config.open(QIODevice::ReadOnly)) {
            writeOut(stderr, QString("Error: Unable to open %1\r\n").arg(configPath));
            return 1;
        }
        const QString name = QFileInfo(configPath).completeBaseName();
        // Every installation is a new service: its adapter and routes are its own.
        const QString token = QString("%1-%2")
                                  .arg(QCoreApplication::applicationPid())
                                  .arg(QDateTime::currentMSecsSinceEpoch());
        writeJsonAtomically(state.path(QString("%1/%2.json").arg(kServicesFolder, name)),
                            {{"name", name},
                             {"config", configPath},
                             {"token", token},
                             {"text", QString::fromUtf8(config.readAll())}});
        bool ok = false;
        return installTunnelService(state, name, readIniValues(configPath, &ok), token);
    }
    if (command == "/uninstalltunnelservice") {
        if (!QFile::remove(state.path(QString("%1/%2.json").arg(kServicesFolder, args.value(1))))) {
            writeOut(stderr,
                     "Error: The specified service does not exist as an installed "
                     "service.\r\n");
            return 1;
        }
        return 0;
    }
    writeOut(stderr, "Usage: amneziawg.exe /installtunnelservice CONFIG_PATH\r\n");
    return 1;
}

// ---- long-lived engine look-alikes ----

struct EngineStart {
    QString key;          // the scenario's "engines" entry: "stelm" or "sing-box"
    QString adapterName;  // "stelm0", "qvarn0"
    QString address;      // the adapter's address, without prefix length
    QString endpoint;     // where the engine talks UDP ("127.0.0.1:1234"), may be empty
    int defaultIfIndex = 42;
    QStringList addresses;   // every address of the adapter, with prefix length
    bool autoRoute = false;  // sets its own routes, metric and DNS (sing-box's auto_route)
};

// The address after `address` in its subnet: where sing-box answers DNS on its adapter.
QString nextAddress(const QString& address) {
    QHostAddress host(address.section('/', 0, 0));
    if (host.protocol() == QAbstractSocket::IPv4Protocol) {
        return QHostAddress(host.toIPv4Address() + 1).toString();
    }
    Q_IPV6ADDR bytes = host.toIPv6Address();
    ++bytes[15];
    return QHostAddress(bytes).toString();
}

class Engine {
public:
    Engine(const StateFolder& state, const Invocation& invocation, EngineStart start)
        : _state(state),
          _invocation(invocation),
          _start(std::move(start)),
          _behaviour(state.engine(_start.key)),
          _pid(QCoreApplication::applicationPid()) {}

    int run() {
        QDir().mkpath(_state.path(kProcessesFolder));
        QDir().mkpath(_state.path(kAdaptersFolder));
        const bool stubborn = _behaviour.value("ignoresTermination").toBool();
        writeJsonAtomically(_state.path(QString("%1/%2.json").arg(kProcessesFolder).arg(_pid)),
                            {{"pid", _pid},
                             {"image", _invocation.program},
                             {"tool", _invocation.tool},
                             {"stubborn", stubborn}});
#ifdef Q_OS_UNIX
        if (stubborn) {
            ::signal(SIGTERM, SIG_IGN);
        }
#endif
        writeOut(stdout, _behaviour.value("stdout").toString());
        writeOut(stderr, _behaviour.value("stderr").toString());

        // Without a delay the adapter is there as soon as the program runs, as far as anyone
        // polling for it can tell.
        const int adapterDelayMs = _behaviour.value("adapterDelayMs").toInt(0);
        const auto bringAdapterUp = [this] {
            if (!registerInterface()) {
                return false;
            }
            _adapterUp = true;
            writeAdapter();
            return true;
        };
        if (_behaviour.value("adapter").toBool(true) && adapterDelayMs <= 0) {
            if (!bringAdapterUp()) {
                QFile::remove(_state.path(QString("%1/%2.json").arg(kProcessesFolder).arg(_pid)));
                return 1;
            }
        } else if (_behaviour.value("adapter").toBool(true)) {
            QTimer::singleShot(adapterDelayMs, [bringAdapterUp] {
                if (!bringAdapterUp()) {
                    QCoreApplication::exit(1);
                }
            });
        }
        if (_behaviour.contains("exitAfterMs")) {
            QTimer::singleShot(_behaviour.value("exitAfterMs").toInt(), [this] {
                QCoreApplication::exit(_behaviour.value("exitCode").toInt());
            });
        }
        startUdp();
        QTimer flood;
        if (_behaviour.value("floodOutput").toBool()) {
            const QByteArray chunk(64 * 1024, 'x');
            QObject::connect(&flood, &QTimer::timeout, [chunk] {
                // Several chunks a turn, and never a line break: a runaway writer.
                for (int i = 0; i < 16; ++i) {
                    std::fwrite(chunk.constData(), 1, static_cast<size_t>(chunk.size()), stdout);
                }
                std::fflush(stdout);
            });
            flood.start(0);
        }

        // Bounded life: the test's folder going away or the lifetime passing ends us; the test
        // may also ask us to end with a code of its choice.
        QElapsedTimer alive;
        alive.start();
        QTimer watchdog;
        const QString exitRequest =
            _state.path(QString("%1/%2%3").arg(kProcessesFolder).arg(_pid).arg(kExitRequestSuffix));
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            if (!_state.exists() || alive.elapsed() > _state.maxLifetimeMs()) {
                QCoreApplication::exit(0);
            }
            QFile request(exitRequest);
            if (request.open(QIODevice::ReadOnly)) {
                QCoreApplication::exit(request.readAll().trimmed().toInt());
            }
        });
        watchdog.start(100);

        const int code = QCoreApplication::exec();
        QFile::remove(exitRequest);
        QFile::remove(_state.path(QString("%1/%2.json").arg(kProcessesFolder).arg(_pid)));
        _state.removeAdaptersOf(_pid);
        return code;
    }

private:
    // The adapter joins the machine's network; with automatic routes, together with its
    // routes, metric and DNS in one change, so nobody sees the adapter without them. Gives false
    // when a step fails: the program reports it and ends.
    bool registerInterface() {
        const int ifIndex = _behaviour.value("ifIndex").toInt(_start.defaultIfIndex);
        const NetInterface adapter{
            ifIndex, _start.adapterName, 53, false, QString("pid:%1").arg(_pid), 50,
            50,      _start.addresses,   {}};
        QString failedStep;
        NetworkState::update(_state.folder(), [&](NetworkState& net) {
            NetworkState changed = net;
            changed.addInterface(adapter);
            if (_start.autoRoute) {
                failedStep = autoRoute(changed, ifIndex);
            }
            if (failedStep.isEmpty()) {
                net = changed;
            }
        });
        if (!failedStep.isEmpty()) {
            writeOut(stderr, QString("FATAL[0000] start service: start inbound/tun[tun-in]: "
                                     "configure tun interface: %1: access denied\n")
                                 .arg(failedStep));
            return false;
        }
        return true;
    }

    // Gives the failing step's name, or nothing.
    QString autoRoute(NetworkState& net, int ifIndex) const {
        QStringList dns;
        bool hasV6 = false;
        for (const QString& address : _start.addresses) {
            dns.append(nextAddress(address));
            hasV6 = hasV6 || address.contains(':');
        }
        const QList<std::pair<QString, std::function<void()>>> steps = {
            {"routes", [&] { net.addRoute("0.0.0.0/0", "0.0.0.0", ifIndex, 0); }},
            {"routes6",
             [&] {
                 if (hasV6) {
                     net.addRoute("::/0", "::", ifIndex, 0);
                 }
             }},
            {"metric",
             [&] {
                 net.setMetric(ifIndex, QAbstractSocket::IPv4Protocol, 0);
                 net.setMetric(ifIndex, QAbstractSocket::IPv6Protocol, 0);
             }},
            {"dns", [&] { net.interfaceByIndex(ifIndex)->dns = dns; }},
        };
        for (const auto& [step, apply] : steps) {
            const StepOutcome outcome = runStep(_behaviour, step, apply);
            if (outcome == StepOutcome::failed) {
                return step;
            }
            if (outcome == StepOutcome::hung) {
                break;  // stuck in this step for good: the rest never happens
            }
        }
        return {};
    }

    void writeAdapter() {
        if (!_adapterUp) {
            return;
        }
        writeJsonAtomically(
            _state.path(QString("%1/%2.json").arg(kAdaptersFolder, _start.adapterName)),
            {{"name", _start.adapterName},
             {"address", _start.address},
             {"ifIndex", _behaviour.value("ifIndex").toInt(_start.defaultIfIndex)},
             {"pid", _pid},
             {"tool", _invocation.tool},
             {"endpoint", _start.endpoint},
             {"needsHandshake", _behaviour.value("handshake").toBool()},
             {"handshake", _handshake}});
    }

    // Talks to the configured Endpoint, but only on the loopback network: a test scenario must
    // never make a look-alike send anything off this machine.
    void startUdp() {
        const QJsonArray payloads = _behaviour.value("udpPayloads").toArray();
        const bool handshake = _behaviour.value("handshake").toBool();
        const qsizetype colon = _start.endpoint.lastIndexOf(':');
        _peer = QHostAddress(_start.endpoint.left(colon));
        _peerPort = static_cast<quint16>(_start.endpoint.mid(colon + 1).toUInt());
        if ((payloads.isEmpty() && !handshake) || !_peer.isLoopback() || _peerPort == 0) {
            return;
        }
        _socket.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&_socket, &QUdpSocket::readyRead, [this] { receive(); });
        for (const QJsonValue& payload : payloads) {
            _socket.writeDatagram(QByteArray::fromBase64(payload.toString().toLatin1()), _peer,
                                  _peerPort);
        }
        if (handshake) {
            QObject::connect(&_hello, &QTimer::timeout, [this] {
                _socket.writeDatagram(QByteArray("stelm-handshake"), _peer, _peerPort);
            });
            _hello.start(100);
            _socket.writeDatagram(QByteArray("stelm-handshake"), _peer, _peerPort);
        }
    }

    void receive() {
        while (_socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = _socket.receiveDatagram();
            appendLine(_state.path(kDatagramsFile),
                       {{"tool", _invocation.tool},
                        {"from", QString("%1:%2")
                                     .arg(datagram.senderAddress().toString())
                                     .arg(datagram.senderPort())},
                        {"data", QString::fromLatin1(datagram.data().toBase64())}});
            if (!_handshake) {
                _handshake = true;
                _hello.stop();
                writeAdapter();
            }
        }
    }

    const StateFolder& _state;
    Invocation _invocation;
    EngineStart _start;
    QJsonObject _behaviour;
    qint64 _pid;
    bool _adapterUp = false;
    bool _handshake = false;
    QUdpSocket _socket;
    QTimer _hello;
    QHostAddress _peer;
    quint16 _peerPort = 0;
};

int stelm(const StateFolder& state, const Invocation& invocation) {
    const qsizetype configAt = invocation.args.indexOf("-config");
    const QString configPath = configAt >= 0 ? invocation.args.value(configAt + 1) : QString();
    bool ok = false;
    const QMap<QString, QString> config = readIniValues(configPath, &ok);
    if (!ok) {
        writeOut(stderr, QString("stelm: cannot read config %1\n").arg(configPath));
        return 2;
    }
    const QString address = config.value("Address").section(',', 0, 0).trimmed();
    Engine engine(state, invocation,
                  {"stelm",
                   "stelm0",
                   address.section('/', 0, 0),
                   config.value("Endpoint"),
                   42,
                   {address.contains('/') ? address : address + "/32"}});
    return engine.run();
}

int singBox(const StateFolder& state, const Invocation& invocation) {
    const QString command = invocation.args.value(0);
    if (command == "version") {
        writeOut(stdout, "sing-box version 1.11.0 (look-alike)\n");
        return 0;
    }
    const qsizetype configAt = invocation.args.indexOf("-c");
    const QString configPath = configAt >= 0 ? invocation.args.value(configAt + 1) : QString();
    QFile file(configPath);
    QJsonParseError error{};
    const QJsonDocument document = file.open(QIODevice::ReadOnly)
                                       ? QJsonDocument::fromJson(file.readAll(), &error)
                                       : QJsonDocument();
    if (!document.isObject()) {
        writeOut(stderr,
                 QString("FATAL[0000] decode config at %1: %2\n")
                     .arg(configPath, file.isOpen() ? error.errorString() : file.errorString()));
        return 1;
    }
    if (command == "check") {
        return 0;
    }
    if (command != "run") {
        writeOut(stderr, QString("Error: unknown command \"%1\" for \"sing-box\"\n").arg(command));
        return 1;
    }
    const QJsonObject tun = document.object().value("inbounds").toArray().at(0).toObject();
    const QString address = tun.value("address").toArray().at(0).toString("172.19.0.1/30");
    QStringList addresses;
    for (const QJsonValue& value : tun.value("address").toArray()) {
        addresses.append(value.toString());
    }
    Engine engine(
        state, invocation,
        {"sing-box", tun.value("interface_name").toString("qvarn0"), address.section('/', 0, 0),
         QString(), 43, addresses, tun.value("auto_route").toBool()});
    return engine.run();
}

int runTool(const StateFolder& state, const Invocation& invocation);

// "cmd /c net session": answers as the inner command would, logged as run through cmd.
int cmd(const StateFolder& state, const QStringList& args) {
    const qsizetype commandAt =
        args.indexOf(QRegularExpression("^/c$", QRegularExpression::CaseInsensitiveOption));
    if (commandAt < 0) {
        return 0;
    }
    QStringList words = args.mid(commandAt + 1).join(' ').split(' ', Qt::SkipEmptyParts);
    if (words.isEmpty()) {
        return 0;
    }
    const QString program = words.takeFirst();
    const Invocation inner{toolNameOf(program), program, words};
    state.log(inner, "cmd");
    return runTool(state, inner);
}

int runTool(const StateFolder& state, const Invocation& invocation) {
    if (const std::optional<QJsonObject> rule = findRule(state, invocation)) {
        return answerFromRule(state, *rule);
    }
    if (realNetworkMode()) {
        if (const std::optional<int> code = runRealTool(state, invocation)) {
            return *code;
        }
    }
    const QString& tool = invocation.tool;
    if (tool == "powershell") {
        return powershell(state, invocation.args);
    }
    if (tool == "ping") {
        return ping(state, invocation.args);
    }
    if (tool == "taskkill") {
        return taskkill(state, invocation.args);
    }
    if (tool == "cmd") {
        return cmd(state, invocation.args);
    }
    if (tool == "route") {
        return route(state, invocation.args);
    }
    if (tool == "netsh") {
        return netsh(state, invocation.args);
    }
    if (tool == "net") {
        return 0;
    }
    if (tool == "amneziawg") {
        return amneziawg(state, invocation.args);
    }
    if (tool == "schtasks") {
        return runSchtasks(qEnvironmentVariable(kStateFolderVariable), invocation.args);
    }
    if (tool == "stelm") {
        return stelm(state, invocation);
    }
    if (tool == "sing-box" || tool == "sing-box-windows-amd64") {
        return singBox(state, invocation);
    }
    writeOut(stderr, QString("winhost: no look-alike named %1\n").arg(invocation.program));
    return 127;
}

}  // namespace

int main(int argc, char** argv) {
    const QString stateFolder = qEnvironmentVariable(kStateFolderVariable);
    const QString program = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName();
    if (stateFolder.isEmpty() || !QDir(stateFolder).exists()) {
        std::fprintf(stderr, "winhost: %s is not set to an existing folder\n",
                     kStateFolderVariable);
        return 127;
    }
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        args.append(QString::fromLocal8Bit(argv[i]));
    }
    // Engines need an event loop; the short tools only need the application's pid and paths.
    QCoreApplication app(argc, argv);
    const StateFolder state(stateFolder);
    const Invocation invocation{toolNameOf(program), program, args};
    if (!realNetworkMode()) {
        settleAdapterQuery(state, invocation);
    }
    state.log(invocation);
    return runTool(state, invocation);
}
