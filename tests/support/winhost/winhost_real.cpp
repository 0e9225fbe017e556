/*
 * Carries out Windows network commands on a Linux machine. runRealTool picks a handler by tool
 * name; the handler translates the Windows arguments, runs programs such as ip, wg, ping or
 * wireguard-go, and prints the answer in the Windows form. The commands share no memory, only
 * files in the state folder: the DNS servers per adapter, a record per running tunnel program,
 * through which taskkill finds it, and a record per installed service, which uninstalling needs.
 * Whatever changes adapters or their DNS also runs syncResolver, which brings the resolver file in
 * line with the adapters that still exist.
 */
#include "winhost_real.h"

#include "winhost_netsh_arguments.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <atomic>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace qvarn::winhost {

namespace {

// Per interface name, the DNS servers Windows would hold for that adapter.
constexpr char kDnsFile[] = "netlab-dns.json";
// The tunnel names the engines use; never taken for the physical uplink.
const QStringList kTunnelNames = {"stelm0", "awg0", "qvarn0"};
// Limits in milliseconds. The first also bounds how long runCommand waits for a program to start;
// the second is the grace time between asking a process to end and killing it.
constexpr int kInterfaceWaitMs = 5000;
constexpr int kTerminationWaitMs = 3000;

// An exitCode of 127 means the program could not be started, and -1 that it crashed; callers treat
// both like any other non-zero code, as a failure.
struct CommandResult {
    int exitCode = -1;
    QString standardOutput;
    QString standardError;
};

// The machine's own program, never a look-alike: the look-alikes' folder comes first on PATH,
// and `ping` there would start itself.
QString systemProgram(const QString& name) {
    const QString found = QStandardPaths::findExecutable(
        name, {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"});
    // The made-up path makes the start fail with an error. Returning the bare name would let
    // QProcess search PATH and find the look-alike after all.
    return found.isEmpty() ? "/nonexistent/" + name : found;
}

CommandResult runCommand(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(systemProgram(program), args);
    if (!process.waitForStarted(kInterfaceWaitMs)) {
        return {127, {}, QString("%1: %2\n").arg(program, process.errorString())};
    }
    process.waitForFinished(30000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

// ip(8) with the answer passed on the way Windows tools pass theirs: 0 or 1, errors on stderr.
int ip(const QStringList& args) {
    // The error text is passed on even when the command succeeds, while its standard output is
    // dropped, so callers print their own Windows wording.
    const CommandResult result = runCommand("ip", args);
    writeOut(stderr, result.standardError);
    return result.exitCode == 0 ? 0 : 1;
}

// Windows commands name an adapter by index or by alias, so text that parses as a number is looked
// up as an index. An unknown index gives an empty name, which interfaceExists then turns down.
QString interfaceNameOf(const QString& indexOrName) {
    bool isIndex = false;
    const int index = indexOrName.toInt(&isIndex);
    return isIndex ? QNetworkInterface::interfaceNameFromIndex(index) : indexOrName;
}

bool interfaceExists(const QString& name) {
    return QNetworkInterface::interfaceFromName(name).isValid();
}

// ---- the resolver: per-adapter DNS servers, rendered into the namespace's resolv.conf ----

// Tunnel adapters' servers come first, the uplink's last, as Windows prefers the adapter with
// the lowest metric. Servers of adapters that went away go with them.
void syncResolver(const StateFolder& state) {
    QJsonObject servers = readJsonObject(state.path(kDnsFile));
    const QString uplink = qEnvironmentVariable(kUplinkVariable);
    QStringList first;
    QStringList last;
    // keys() gives a list of its own, so removing entries inside the loop does not disturb it.
    for (const QString& name : servers.keys()) {
        if (!interfaceExists(name)) {
            servers.remove(name);
            continue;
        }
        for (const QJsonValue& server : servers.value(name).toArray()) {
            (name == uplink ? last : first).append(server.toString());
        }
    }
    writeJsonAtomically(state.path(kDnsFile), servers);
    const QString resolver = qEnvironmentVariable(kResolverFileVariable);
    // Without a resolver file to write, the call still has its effect on the stored servers, which
    // tunnelCheck reads.
    if (resolver.isEmpty()) {
        return;
    }
    // One attempt of one second per server lets a lookup move on quickly to the next server when a
    // tunnel's server does not answer.
    QString text = "options timeout:1 attempts:1\n";
    for (const QString& server : first + last) {
        text += "nameserver " + server + "\n";
    }
    // QSaveFile puts the finished text in place at commit, so a lookup running meanwhile reads the
    // old file or the new one, not half of one.
    QSaveFile file(resolver);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(text.toUtf8());
        file.commit();
    }
}

void setDnsServers(const StateFolder& state, const QString& name, const QStringList& addresses) {
    QJsonObject servers = readJsonObject(state.path(kDnsFile));
    // An empty list drops the entry instead of storing an empty array, so tunnelCheck prints no
    // dns line for that adapter. The sync below also discards what was just stored if the adapter
    // does not exist.
    if (addresses.isEmpty()) {
        servers.remove(name);
    } else {
        servers.insert(name, QJsonArray::fromStringList(addresses));
    }
    writeJsonAtomically(state.path(kDnsFile), servers);
    syncResolver(state);
}

// ---- powershell ----

struct DefaultRoute {
    QString gateway;
    QString device;
    // Stays 0 when ip prints no metric, which is how the kernel ranks such an IPv4 route: ahead of
    // the ones with a number.
    int metric = 0;
};

QList<DefaultRoute> physicalDefaultRoutes() {
    QList<DefaultRoute> routes;
    const QString text = runCommand("ip", {"-4", "route", "show", "default"}).standardOutput;
    static const QRegularExpression line(R"(^default via (\S+) dev (\S+)(?:.*metric (\d+))?)",
                                         QRegularExpression::MultilineOption);
    for (auto match = line.globalMatch(text); match.hasNext();) {
        const auto found = match.next();
        if (!kTunnelNames.contains(found.captured(2))) {
            routes.append({found.captured(1), found.captured(2), found.captured(3).toInt()});
        }
    }
    return routes;
}

std::optional<DefaultRoute> bestPhysicalRoute() {
    std::optional<DefaultRoute> best;
    for (const DefaultRoute& route : physicalDefaultRoutes()) {
        // The strict comparison keeps the first listed route when two have the same metric.
        if (!best || route.metric < best->metric) {
            best = route;
        }
    }
    return best;
}

// "route|<destination>|<ifIndex>|<next hop>" from the kernel's own route choice.
QString routeLine(const QString& destination) {
    // The family is needed twice: for the ip option and for the next hop to print when the route
    // has no gateway.
    const bool v6 = QHostAddress(destination).protocol() == QAbstractSocket::IPv6Protocol;
    const CommandResult result =
        runCommand("ip", {v6 ? "-6" : "-4", "-o", "route", "get", destination});
    static const QRegularExpression via(R"(\bvia (\S+))");
    static const QRegularExpression dev(R"(\bdev (\S+))");
    QString index;
    QString nextHop = v6 ? "::" : "0.0.0.0";
    if (result.exitCode == 0) {
        const auto device = dev.match(result.standardOutput);
        const auto gateway = via.match(result.standardOutput);
        if (device.hasMatch()) {
            index = QString::number(QNetworkInterface::interfaceIndexFromName(device.captured(1)));
        }
        if (gateway.hasMatch()) {
            nextHop = gateway.captured(1);
        }
    }
    return QString("route|%1|%2|%3\r\n").arg(destination, index, nextHop);
}

// The client's tunnel check: the adapter, the route to each destination, every DNS setting.
int tunnelCheck(const StateFolder& state, const QString& command) {
    // Pruning comes before the answer is built; otherwise the dns lines below could name servers
    // of an adapter that has already gone.
    syncResolver(state);
    QString answer;
    const std::optional<QString> adapter = quotedArgument(command, "-Name");
    // A missing adapter gives no tunnel line at all, and the route and dns lines follow
    // regardless, so the exit code says nothing about the tunnel.
    if (adapter && interfaceExists(*adapter)) {
        answer += QString("tunnel|%1\r\n").arg(QNetworkInterface::interfaceIndexFromName(*adapter));
    }
    // The destinations are read from the script's first @('a','b') list: the text between the
    // brackets is split at commas and stripped of quotes, and each item yields one route line in
    // the same order.
    static const QRegularExpression list(R"(@\(([^)]*)\))");
    for (QString destination : list.match(command).captured(1).split(',', Qt::SkipEmptyParts)) {
        destination.remove('\'');
        answer += routeLine(destination.trimmed());
    }
    const QJsonObject servers = readJsonObject(state.path(kDnsFile));
    for (const QString& name : servers.keys()) {
        QStringList list;
        for (const QJsonValue& server : servers.value(name).toArray()) {
            list.append(server.toString());
        }
        answer += QString("dns|%1|%2\r\n")
                      .arg(QNetworkInterface::interfaceIndexFromName(name))
                      .arg(list.join(','));
    }
    writeOut(stdout, answer);
    return 0;
}

int powershell(const StateFolder& state, const QStringList& args) {
    // The script is everything after -Command, joined again with spaces because it may arrive as
    // several arguments. It is not interpreted: the cmdlet names in it select the answer, and the
    // first match below wins. Without -Command the text is empty, nothing matches, and the result
    // is no output with exit code 0.
    const qsizetype commandAt =
        args.indexOf(QRegularExpression("^-command$", QRegularExpression::CaseInsensitiveOption));
    const QString command = commandAt >= 0 ? args.mid(commandAt + 1).join(' ') : QString();
    if (command.contains("Get-NetIPAddress")) {
        const std::optional<QString> wanted = quotedArgument(command, "-IPAddress");
        for (const QNetworkInterface& candidate : QNetworkInterface::allInterfaces()) {
            for (const QNetworkAddressEntry& entry : candidate.addressEntries()) {
                // Parsed addresses are compared rather than text, so two spellings of one IPv6
                // address match.
                if (wanted && entry.ip() == QHostAddress(*wanted)) {
                    writeOut(stdout, QString("%1\r\n").arg(candidate.index()));
                    return 0;
                }
            }
        }
        // An address on no interface is answered by empty output, not by an error code.
        return 0;
    }
    if (command.contains("Find-NetRoute")) {
        return tunnelCheck(state, command);
    }
    if (command.contains("Get-NetRoute") && command.contains("0.0.0.0/0")) {
        // Prints "<gateway>|<ifIndex>", or nothing when no physical default route is left.
        if (const std::optional<DefaultRoute> best = bestPhysicalRoute()) {
            writeOut(stdout, QString("%1|%2\r\n")
                                 .arg(best->gateway)
                                 .arg(QNetworkInterface::interfaceIndexFromName(best->device)));
        }
    }
    return 0;
}

// ---- route, netsh, ping ----

int prefixLengthOf(const QString& mask) {
    quint32 bits = QHostAddress(mask).toIPv4Address();
    int length = 0;
    while (bits & 0x80000000u) {
        ++length;
        bits <<= 1;
    }
    return length;
}

// route add <ip> mask <mask> <gateway> metric <n> if <ifIndex> | delete <ip> | print
int route(const QStringList& args) {
    const QString command = args.value(0).toLower();
    if (command == "print") {
        writeOut(stdout, runCommand("ip", {"-4", "route"}).standardOutput);
        return 0;
    }
    if (command == "delete") {
        return ip({"-4", "route", "del", args.value(1)});
    }
    if (command != "add" || args.size() < 3) {
        writeOut(stderr, "The route addition failed: The parameter is incorrect.\r\n");
        return 1;
    }
    int length = 32;
    qsizetype at = 2;
    if (args.value(at).compare("mask", Qt::CaseInsensitive) == 0) {
        length = prefixLengthOf(args.value(at + 1));
        at += 2;
    }
    QStringList ipArgs = {"-4",  "route",
                          "add", QString("%1/%2").arg(args.value(1)).arg(length),
                          "via", args.value(at++)};
    // The rest is read as pairs of key and value; an unknown pair is skipped, and so is a last key
    // without a value.
    for (; at + 1 < args.size(); at += 2) {
        const QString key = args.value(at).toLower();
        if (key == "metric") {
            ipArgs << "metric" << args.value(at + 1);
        } else if (key == "if") {
            ipArgs << "dev" << interfaceNameOf(args.value(at + 1));
        }
    }
    if (ip(ipArgs) != 0) {
        return 1;
    }
    writeOut(stdout, " OK!\r\n");
    return 0;
}

int netsh(const StateFolder& state, const QStringList& args) {
    // Commands outside "interface", or too short to name an object and its target, count as done
    // without any change or output.
    if (args.value(0).compare("interface", Qt::CaseInsensitive) != 0 || args.size() < 5) {
        return 0;
    }
    const QString family = args[1].compare("ipv6", Qt::CaseInsensitive) == 0 ? "-6" : "-4";
    const QString verb = args[2].toLower();
    const QString object = args[3].toLower();
    const NetshArguments split = splitNetshArguments(args.mid(4));
    const QStringList& positional = split.positional;
    const QMap<QString, QString>& named = split.named;
    // An interface given by name comes first. Otherwise its position depends on the object: a
    // route command has the prefix at 0 and the interface at 1, the others have the interface at
    // 0.
    const QString name =
        interfaceNameOf(named.value("interface", positional.value(object == "route" ? 1 : 0)));
    // Starts as whether the adapter exists, so a missing one skips every branch and ends in
    // "Element not found." A command no branch handles, such as setting an interface metric, keeps
    // the value true and reports Ok.
    bool done = interfaceExists(name);
    if (done && object == "route" && verb == "add") {
        done = ip({family, "route", "add", positional.value(0), "dev", name, "metric",
                   named.value("metric", "256")}) == 0;
    } else if (done && object == "route" && verb == "delete") {
        done = ip({family, "route", "del", positional.value(0), "dev", name}) == 0;
    } else if (done && object.startsWith("dnsserver") && family == "-4") {
        // Linux has no interface metric; routes carry their own. DNS goes to the resolver.
        const QString source = named.value("source", positional.value(1)).toLower();
        const QString address = named.value("address", positional.value(2));
        if (verb == "set") {
            // A static source replaces the adapter's whole list with the one address; any other
            // source, such as dhcp, clears it.
            setDnsServers(state, name, source == "static" ? QStringList{address} : QStringList{});
        } else if (verb == "delete") {
            setDnsServers(state, name, {});
        }
    }
    writeOut(stdout, done ? "Ok.\r\n\r\n" : "Element not found.\r\n\r\n");
    return done ? 0 : 1;
}

// ping -n <count> -w <ms> [-l <bytes>] <target>: one real echo, answered in Windows' words.
int ping(const QStringList& args) {
    const QString target = args.value(args.size() - 1);
    const qsizetype waitAt = args.indexOf("-w");
    // Windows gives the wait in milliseconds and ping here takes seconds, so it is rounded up and
    // is at least 1: 500 becomes 1 and 1500 becomes 2.
    const int waitSeconds = qMax(1, (args.value(waitAt + 1).toInt() + 999) / 1000);
    QStringList pingArgs = {"-n", "-c", "1", "-W", QString::number(waitSeconds)};
    // A payload size also forbids fragmentation. A packet too large for the path then fails
    // instead of arriving in pieces, which is what a probe of the path's packet size has to see.
    if (const qsizetype sizeAt = args.indexOf("-l"); sizeAt >= 0) {
        pingArgs << "-s" << args.value(sizeAt + 1) << "-M"
                 << "do";
    }
    const CommandResult result = runCommand("ping", pingArgs << target);
    // Any failure, including an unknown host or a program that did not start, is reported as a
    // timeout.
    if (result.exitCode != 0) {
        writeOut(
            stdout,
            QString("\r\nPinging %1 with 32 bytes of data:\r\nRequest timed out.\r\n").arg(target));
        return 1;
    }
    writeOut(stdout, QString("\r\nPinging %1 with 32 bytes of data:\r\n"
                             "Reply from %1: bytes=32 time<1ms TTL=64\r\n")
                         .arg(target));
    return 0;
}

// taskkill /F /IM <image>: each running look-alike of that image is asked to end first, so a
// tunnel program takes its adapter down (and Windows its DNS setting with it); one that does
// not end in time is killed.
int taskkill(const StateFolder& state, const QStringList& args) {
    const qsizetype imageAt =
        args.indexOf(QRegularExpression("^/im$", QRegularExpression::CaseInsensitiveOption));
    const QString image = args.value(imageAt + 1);
    const QDir folder(state.path(kProcessesFolder));
    QString report;
    // Running programs are known by the records they leave in this folder, as stelm does, so a
    // process without a record is not found even if its image name matches.
    for (const QString& name : folder.entryList({"*.json"}, QDir::Files)) {
        const QJsonObject process = readJsonObject(folder.filePath(name));
        const qint64 pid = process.value("pid").toInteger();
        if (imageAt < 0 ||
            process.value("image").toString().compare(image, Qt::CaseInsensitive) != 0) {
            continue;
        }
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        QElapsedTimer waited;
        waited.start();
        // Polls every 20 ms for at most 3 seconds per process. processAlive counts an ended but
        // unreaped child as gone, so such a child does not use up the whole wait.
        while (processAlive(pid) && waited.elapsed() < kTerminationWaitMs) {
            QThread::msleep(20);
        }
        if (processAlive(pid)) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
        // A program that ended in an orderly way has removed its own record already; a killed one
        // could not, and its record would be found by the next taskkill.
        QFile::remove(folder.filePath(name));
        report += QString("SUCCESS: The process \"%1\" with PID %2 has been terminated.\r\n")
                      .arg(image)
                      .arg(pid);
    }
    // Runs after the loop, when the adapters of the ended programs can be gone, so that their
    // servers leave the resolver file.
    syncResolver(state);
    // 128 is the code Windows' taskkill gives when no process matches.
    if (report.isEmpty()) {
        writeOut(stderr, QString("ERROR: The process \"%1\" not found.\r\n").arg(image));
        return 128;
    }
    writeOut(stdout, report);
    return 0;
}

// ---- WireGuard ----

struct WireGuardConfig {
    QString setconf;  // what `wg setconf` takes: keys, endpoint, allowed IPs, keepalive
    QStringList addresses;
    QStringList dns;
    QStringList allowedIps;
    QString endpointHost;
};

// Reads a wg-quick (or stelm0.conf) text. Keys `wg setconf` knows go through; the interface
// keys of wg-quick, AmneziaWG's obfuscation fields and Stelm's key do not.
WireGuardConfig readWireGuardConfig(const QString& path, bool* ok) {
    // These two lists decide what reaches setconf. `wg setconf` rejects a file with a key it does
    // not know, so a new key belongs here only if wg itself accepts it.
    static const QStringList kInterfaceKeys = {"PrivateKey", "ListenPort", "FwMark"};
    static const QStringList kPeerKeys = {"PublicKey", "PresharedKey", "Endpoint", "AllowedIPs",
                                          "PersistentKeepalive"};
    WireGuardConfig config;
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    QString section;
    const auto list = [](const QString& value) {
        QStringList items;
        for (const QString& item : value.split(',', Qt::SkipEmptyParts)) {
            items.append(item.trimmed());
        }
        return items;
    };
    while (*ok && !file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith('[')) {
            section = line;
            config.setconf += line + "\n";
            continue;
        }
        // Splits at the first equals sign because base64 keys end in one: "PublicKey = abc=" has
        // to keep the "=" in its value. Lines without a sign, or with nothing before it, are
        // skipped.
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0) {
            continue;
        }
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        const QStringList& passed = section == "[Peer]" ? kPeerKeys : kInterfaceKeys;
        if (passed.contains(key)) {
            config.setconf += key + " = " + value + "\n";
        }
        if (section == "[Interface]" && key == "Address") {
            config.addresses += list(value);
        } else if (section == "[Interface]" && key == "DNS") {
            config.dns += list(value);
        } else if (section == "[Peer]" && key == "AllowedIPs") {
            config.allowedIps += list(value);
        } else if (section == "[Peer]" && key == "Endpoint") {
            // Drops the port after the last colon, then the brackets of an IPv6 host:
            // "[::1]:51820" gives "::1". Cutting at the first colon would break such an address.
            config.endpointHost = value.section(':', 0, -2).remove('[').remove(']');
        }
    }
    return config;
}

// Foreground, as a service runs it; this also keeps its banner about the kernel module quiet.
QProcessEnvironment wireGuardEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("WG_PROCESS_FOREGROUND", "1");
    return environment;
}

bool waitForInterface(const QString& name) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kInterfaceWaitMs) {
        // The link alone is not enough: wg reaches a userspace interface through this socket, so
        // configureInterface would fail if it ran before the socket was there.
        if (interfaceExists(name) && QFile::exists("/var/run/wireguard/" + name + ".sock")) {
            return true;
        }
        QThread::msleep(10);
    }
    return false;
}

// Keys, addresses and link state of a wireguard-go interface that has just appeared.
bool configureInterface(const StateFolder& state, const QString& name,
                        const WireGuardConfig& config) {
    // `wg setconf` reads its settings from a file, and these include the private key. Access is
    // therefore narrowed to the owner before the text is written.
    const QString setconf = state.path(name + ".setconf");
    QFile file(setconf);
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(config.setconf.toUtf8()) < 0) {
        return false;
    }
    // Closing flushes the text to disk; wg, a separate process, could otherwise read an empty or
    // partial file.
    file.close();
    const CommandResult applied = runCommand("wg", {"setconf", name, setconf});
    // Removed before the result is looked at, so the key does not stay on disk whether wg
    // succeeded or not.
    QFile::remove(setconf);
    if (applied.exitCode != 0) {
        writeOut(stderr, applied.standardError);
        return false;
    }
    // IPv6 addresses are passed over; the first IPv4 address that cannot be added ends the setup.
    for (const QString& address : config.addresses) {
        if (!address.contains(':') && ip({"address", "add", address, "dev", name}) != 0) {
            return false;
        }
    }
    // Bringing the link up is part of the setup because the kernel accepts routes only on an
    // interface that is up, and installTunnelService adds them right afterwards.
    return ip({"link", "set", name, "up"}) == 0;
}

// The AmneziaWG service: its adapter, a route per AllowedIPs range, its server kept on the
// physical uplink (Windows' service binds its socket there), and its DNS servers.
int installTunnelService(const StateFolder& state, const QString& configPath) {
    bool ok = false;
    const WireGuardConfig config = readWireGuardConfig(configPath, &ok);
    // The file name gives the adapter name: awg0.conf makes awg0. The service record carries the
    // same name, and uninstalling has to be asked for by it.
    const QString name = QFileInfo(configPath).completeBaseName();
    if (!ok) {
        writeOut(stderr, QString("Error: Unable to open %1\r\n").arg(configPath));
        return 1;
    }
    QProcess daemon;
    daemon.setProgram(systemProgram("wireguard-go"));
    daemon.setArguments({"-f", name});
    daemon.setProcessEnvironment(wireGuardEnvironment());
    // The daemon outlives this command. With inherited output pipes it would hold them open, and a
    // caller reading until the end of output would keep waiting.
    daemon.setStandardInputFile(QProcess::nullDevice());
    daemon.setStandardOutputFile(QProcess::nullDevice());
    daemon.setStandardErrorFile(QProcess::nullDevice());
    if (!daemon.startDetached() || !waitForInterface(name) ||
        !configureInterface(state, name, config)) {
        // Whichever step failed, deleting the link clears away a half-made adapter, and
        // wireguard-go ends with it.
        ip({"link", "del", name});
        writeOut(stderr, QString("Error: Unable to create network adapter %1\r\n").arg(name));
        return 1;
    }
    const std::optional<DefaultRoute> uplink = bestPhysicalRoute();
    if (uplink && !config.endpointHost.isEmpty()) {
        ip({"-4", "route", "replace", config.endpointHost + "/32", "via", uplink->gateway, "dev",
            uplink->device});
    }
    // For IPv4, metric 0 puts a tunnel route ahead of an uplink route to the same prefix: a
    // default route through the tunnel at 0 wins over the uplink's at 100, and both stay in the
    // table.
    for (const QString& range : config.allowedIps) {
        ip({range.contains(':') ? "-6" : "-4", "route", "add", range, "dev", name, "metric", "0"});
    }
    // Only IPv4 servers are handed to the resolver.
    QStringList dns4;
    for (const QString& server : config.dns) {
        if (!server.contains(':')) {
            dns4.append(server);
        }
    }
    setDnsServers(state, name, dns4);
    // The record comes last, so it stands for a finished installation. It keeps the endpoint so
    // that uninstalling can find the server's route without reading the config again.
    QDir().mkpath(state.path(kServicesFolder));
    writeJsonAtomically(
        state.path(QString("%1/%2.json").arg(kServicesFolder, name)),
        {{"name", name}, {"config", configPath}, {"endpoint", config.endpointHost}});
    return 0;
}

int uninstallTunnelService(const StateFolder& state, const QString& name) {
    const QString record = state.path(QString("%1/%2.json").arg(kServicesFolder, name));
    // Read before the removal below, which also serves as the test for an installed service: a
    // second uninstall finds no record and returns 1 without touching the network.
    const QJsonObject service = readJsonObject(record);
    if (!QFile::remove(record)) {
        writeOut(stderr,
                 "Error: The specified service does not exist as an installed service.\r\n");
        return 1;
    }
    // wireguard-go ends when its interface goes; the routes on it go with it.
    runCommand("ip", {"link", "del", name});
    // The server's route runs over the uplink, so it survives the tunnel adapter and has to be
    // deleted by itself.
    const QString endpoint = service.value("endpoint").toString();
    if (!endpoint.isEmpty()) {
        runCommand("ip", {"-4", "route", "del", endpoint + "/32"});
    }
    setDnsServers(state, name, {});
    return 0;
}

int amneziawg(const StateFolder& state, const QStringList& args) {
    const QString command = args.value(0).toLower();
    if (command == "/installtunnelservice") {
        return installTunnelService(state, args.value(1));
    }
    if (command == "/uninstalltunnelservice") {
        return uninstallTunnelService(state, args.value(1));
    }
    writeOut(stderr, "Usage: amneziawg.exe /installtunnelservice CONFIG_PATH\r\n");
    return 1;
}

// Links the signal handler to stelm's event loop. Little is allowed inside a handler, so it only
// sets this flag, and the timer in stelm does the actual quitting.
std::atomic<bool> terminationAsked = false;

void askTermination(int) {
    terminationAsked = true;
}

// stelm.exe -config stelm0.conf: wireguard-go with the file's interface and peer (the Stelm key
// stays out), until ended. wireguard-go dies with us, and its adapter with it.
int stelm(const StateFolder& state, const Invocation& invocation) {
    // When "-config" is absent, indexOf gives -1 and the first argument is taken as the path.
    const QString configPath = invocation.args.value(invocation.args.indexOf("-config") + 1);
    bool ok = false;
    const WireGuardConfig config = readWireGuardConfig(configPath, &ok);
    if (!ok) {
        writeOut(stderr, QString("stelm: cannot read config %1\n").arg(configPath));
        return 2;
    }
    const qint64 pid = QCoreApplication::applicationPid();
    // The process id in the file name keeps several running programs apart. The config is read
    // before this point, so an unreadable one leaves no record behind.
    const QString processFile = state.path(QString("%1/%2.json").arg(kProcessesFolder).arg(pid));
    QDir().mkpath(state.path(kProcessesFolder));
    writeJsonAtomically(processFile,
                        {{"pid", pid}, {"image", invocation.program}, {"tool", invocation.tool}});
    ::signal(SIGTERM, askTermination);
    ::signal(SIGINT, askTermination);

    const QString name = "stelm0";
    QProcess wireguard;
    wireguard.setProgram(systemProgram("wireguard-go"));
    wireguard.setArguments({"-f", name});
    wireguard.setProcessEnvironment(wireGuardEnvironment());
    wireguard.setProcessChannelMode(QProcess::ForwardedChannels);
#ifdef Q_OS_LINUX
    // Runs in the child before wireguard-go starts: the kernel then sends it SIGTERM when this
    // process dies. That covers a SIGKILL, after which none of the cleanup below can run.
    wireguard.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    wireguard.start();
    int code = 0;
    // A failed start takes the same way out as a normal end, so the child, the record and the DNS
    // entries are cleaned up in both cases.
    if (!wireguard.waitForStarted() || !waitForInterface(name) ||
        !configureInterface(state, name, config)) {
        writeOut(stderr, "stelm: cannot bring up stelm0\n");
        code = 1;
    } else {
        writeOut(stdout, QString("stelm: stelm0 up, peer %1\n").arg(config.endpointHost));
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            // Three things end the run, checked every 20 ms: a signal, the removal of the state
            // folder, and the end of wireguard-go. All three leave the exit code at 0. The event
            // loop is needed for the last one, since QProcess updates its state through it.
            if (terminationAsked || !state.exists() || wireguard.state() == QProcess::NotRunning) {
                QCoreApplication::quit();
            }
        });
        watch.start(20);
        QCoreApplication::exec();
    }
    wireguard.terminate();
    if (!wireguard.waitForFinished(kTerminationWaitMs)) {
        wireguard.kill();
        wireguard.waitForFinished(kTerminationWaitMs);
    }
    QFile::remove(processFile);
    // Comes after the wait for wireguard-go: while the adapter still exists, syncResolver would
    // keep its servers.
    syncResolver(state);
    return code;
}

}  // namespace

// Only the exact value "1" turns the mode on; unset or anything else leaves it off.
bool realNetworkMode() {
    return qEnvironmentVariable(kRealNetworkVariable) == "1";
}

std::optional<int> runRealTool(const StateFolder& state, const Invocation& invocation) {
    const QString& tool = invocation.tool;
    if (tool == "powershell") {
        return powershell(state, invocation.args);
    }
    if (tool == "route") {
        return route(invocation.args);
    }
    if (tool == "netsh") {
        return netsh(state, invocation.args);
    }
    if (tool == "ping") {
        return ping(invocation.args);
    }
    if (tool == "taskkill") {
        return taskkill(state, invocation.args);
    }
    if (tool == "amneziawg") {
        return amneziawg(state, invocation.args);
    }
    if (tool == "stelm") {
        return stelm(state, invocation);
    }
    // An empty result tells the caller that the tool is not handled here, which an exit code of 0
    // could not express.
    return std::nullopt;
}

}  // namespace qvarn::winhost
