#include "support/netlab/netlab.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qvarn::test::netlab {

namespace {

constexpr char kLockFile[] = "/run/qvarn-netlab.lock";
constexpr char kPrefix[] = "qvlab";
constexpr int kLockWaitMs = 600000;
constexpr int kReadyWaitMs = 10000;

std::vector<std::string> toArgv(const QStringList& command) {
    std::vector<std::string> argv;
    for (const QString& word : command) {
        argv.push_back(word.toStdString());
    }
    return argv;
}

// Replaces the current process, so it is called only in a forked child. The words must include at
// least the program's name and must outlive the call, since argv only points into them.
[[noreturn]] void execCommand(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const std::string& word : words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    std::fprintf(stderr, "netlab: cannot run %s: %s\n", argv[0], std::strerror(errno));
    ::_exit(127);
}

// Runs a command to its end; its standard output is collected when asked for. No shell.
int run(const QStringList& command, QString* output = nullptr, const QByteArray& input = {}) {
    // The result is the exit code, or -1 when the pipes cannot be made or a signal ended the
    // command. Input is written in full before output is read, so it must be short enough for the
    // pipe's buffer, as a key line is.
    const std::vector<std::string> argv = toArgv(command);
    int out[2] = {-1, -1};
    int in[2] = {-1, -1};
    if (::pipe(out) != 0 || ::pipe(in) != 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        if (output) {
            ::dup2(out[1], STDOUT_FILENO);
        }
        ::close(in[1]);
        ::close(out[0]);
        execCommand(argv);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (!input.isEmpty()) {
        [[maybe_unused]] const ssize_t written = ::write(in[1], input.constData(), input.size());
    }
    ::close(in[1]);
    QByteArray collected;
    char buffer[4096];
    // Reading to the end comes before waitpid: a command with more output than the pipe holds
    // would otherwise block and never exit.
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        collected.append(buffer, got);
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (output) {
        *output = QString::fromLocal8Bit(collected);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Stops at the first failure, so a command may rely on those before it.
bool runAll(const QList<QStringList>& commands) {
    for (const QStringList& command : commands) {
        if (run(command) != 0) {
            std::fprintf(stderr, "netlab: failed: %s\n", qPrintable(command.join(' ')));
            return false;
        }
    }
    return true;
}

// Starts a long-lived program that ends with this process. When `readyLine` is given, waits
// until the program prints it.
pid_t spawn(const QStringList& command, const QByteArray& readyLine = {}) {
    // The result is 0 on failure. Without a ready line the pid comes back before it is known
    // whether the program could start, which is why startWireGuard waits for a sign of life
    // itself.
    const std::vector<std::string> argv = toArgv(command);
    int out[2] = {-1, -1};
    if (::pipe(out) != 0) {
        return 0;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before the child asked for its death signal, that signal will not
        // come, so the child leaves on its own. The separate process group keeps a terminal's
        // Ctrl-C from reaching the program.
        if (::getppid() != parent) {
            ::_exit(1);
        }
        ::setpgid(0, 0);
        if (!readyLine.isEmpty()) {
            ::dup2(out[1], STDOUT_FILENO);
        }
        ::close(out[0]);
        execCommand(argv);
    }
    ::close(out[1]);
    bool ready = readyLine.isEmpty();
    QByteArray seen;
    pollfd waiting{out[0], POLLIN, 0};
    // A round counts as 50 ms even when poll returns sooner, so 200 rounds take at most about 10
    // seconds. Text is gathered across reads because the line may arrive in pieces, such as "rea"
    // and "dy".
    for (int waited = 0; !ready && waited < kReadyWaitMs; waited += 50) {
        if (::poll(&waiting, 1, 50) > 0) {
            char buffer[256];
            const ssize_t got = ::read(out[0], buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            seen.append(buffer, got);
            ready = seen.contains(readyLine);
        }
    }
    ::close(out[0]);
    if (!ready) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return 0;
    }
    return pid;
}

// Asks with SIGTERM, waits about 3 seconds in steps of 10 ms, then kills. The pid becomes 0 once
// the process is reaped, so a second call does nothing and cannot hit a later process with the
// same number.
void stop(pid_t& pid) {
    // kill() with 0 or a negative pid would signal a whole group of processes.
    if (pid <= 0) {
        return;
    }
    ::kill(pid, SIGTERM);
    for (int waited = 0; waited < 3000; waited += 10) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = 0;
            return;
        }
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = 0;
}

bool onPath(const QString& program) {
    for (const QString& folder : qEnvironmentVariable("PATH").split(':')) {
        if (QFileInfo(folder + "/" + program).isExecutable()) {
            return true;
        }
    }
    return QFileInfo("/usr/sbin/" + program).isExecutable();
}

// Ends every process inside a namespace and removes it, with its resolver folder.
void removeNameSpace(const QString& name) {
    QString pids;
    // Processes go first: deleting the name alone would leave the namespace alive for as long as
    // one of them runs in it.
    run({"ip", "netns", "pids", name}, &pids);
    for (const QString& pid : pids.split('\n', Qt::SkipEmptyParts)) {
        // The lab's own process lives in the client namespace.
        if (pid.toInt() != ::getpid()) {
            ::kill(pid.toInt(), SIGKILL);
        }
    }
    run({"ip", "netns", "del", name});
    QDir("/etc/netns/" + name).removeRecursively();
}

// Goes by the prefix alone, which a running lab has too, so it may be called only while the lock
// is held.
void removeStaleLabs() {
    for (const QString& name : QDir("/run/netns").entryList(QDir::Files | QDir::System)) {
        if (name.startsWith(kPrefix)) {
            std::fprintf(stderr, "netlab: removing %s, left by an earlier run\n", qPrintable(name));
            removeNameSpace(name);
        }
    }
}

int takeLock() {
    // The lock belongs to the open file, which a forked child shares. O_CLOEXEC closes the child's
    // copy at exec, so a program left running cannot hold the lock after the lab is gone.
    const int fd = ::open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    for (int waited = 0; fd >= 0 && waited < kLockWaitMs; waited += 200) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return fd;
        }
        ::usleep(200000);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return -1;
}

bool makeKeys(QString* privateKey, QString* publicKey) {
    if (run({"wg", "genkey"}, privateKey) != 0) {
        return false;
    }
    *privateKey = privateKey->trimmed();
    // The private key goes in through standard input and so does not appear among the command's
    // arguments.
    const bool ok = run({"wg", "pubkey"}, publicKey, privateKey->toLatin1() + "\n") == 0;
    *publicKey = publicKey->trimmed();
    return ok;
}

}  // namespace

QString peerProgramPath() {
    return QStringLiteral(QVARN_NETLAB_PEER_PROGRAM);
}

QString unavailableReason() {
    const QString howTo = QStringLiteral(
        "The lab needs root, network namespaces, /dev/net/tun and the packages wireguard-go, "
        "wireguard-tools, iproute2, iputils-ping and nftables (scripts/install-deps). Run it as "
        "root: sudo ctest --test-dir build/default -L netlab --output-on-failure");
    if (::geteuid() != 0) {
        return QStringLiteral("netlab: not running as root. ") + howTo;
    }
    for (const QString& program : {"ip", "wireguard-go", "wg", "ping", "nft"}) {
        if (!onPath(program)) {
            return QStringLiteral("netlab: %1 is not installed. ").arg(program) + howTo;
        }
    }
    if (!QFile::exists("/dev/net/tun")) {
        return QStringLiteral("netlab: /dev/net/tun is missing. ") + howTo;
    }
    return {};
}

std::unique_ptr<NetLab> NetLab::build(QString* error) {
    std::unique_ptr<NetLab> lab(new NetLab);
    // The lock comes first, because removeStaleLabs would otherwise tear down a lab in use by
    // another process. Without the lock the destructor still runs, but the names are empty and no
    // namespace is removed.
    lab->_lockFd = takeLock();
    if (lab->_lockFd < 0) {
        *error = QStringLiteral("netlab: another lab run holds %1").arg(kLockFile);
        return nullptr;
    }
    removeStaleLabs();
    if (!lab->setUp(error)) {
        return nullptr;  // the destructor removes what was made
    }
    return lab;
}

NetLab::~NetLab() {
    // The lock is let go last, so the next run does not meet a half-removed lab.
    tearDown();
    if (_lockFd >= 0) {
        ::close(_lockFd);
    }
}

QString NetLab::resolverFile() const {
    // ip netns exec shows the files of this folder under /etc, so commands run that way in the
    // client read this resolv.conf instead of the host's.
    return "/etc/netns/" + _client + "/resolv.conf";
}

bool NetLab::linkNameSpaces(const QString& a, const QString& aName, const QString& aAddress,
                            const QString& b, const QString& bName, const QString& bAddress) {
    // One command creates both ends of the pair right inside their namespaces. The client and the
    // servers can all use kUplinkName for their end, but the other ends share the middle namespace
    // and need distinct names: cl0, s1 and s2.
    return runAll({
        {"ip", "link", "add", aName, "netns", a, "type", "veth", "peer", "name", bName, "netns", b},
        {"ip", "-n", a, "address", "add", aAddress, "dev", aName},
        {"ip", "-n", b, "address", "add", bAddress, "dev", bName},
        {"ip", "-n", a, "link", "set", aName, "up"},
        {"ip", "-n", b, "link", "set", bName, "up"},
    });
}

bool NetLab::setUp(QString* error) {
    // For process 4242 the client becomes qvlab4242-client. The error text below stands for the
    // early returns that set none of their own; success clears it at the end.
    _prefix = QStringLiteral("%1%2").arg(kPrefix).arg(::getpid());
    _client = _prefix + "-client";
    _internet = _prefix + "-internet";
    *error = QStringLiteral("netlab: cannot build the namespaces (see the lines above)");
    for (const QString& name : {_client, _internet}) {
        if (!runAll(
                {{"ip", "netns", "add", name}, {"ip", "-n", name, "link", "set", "lo", "up"}})) {
            return false;
        }
    }
    QDir().mkpath("/etc/netns/" + _client);
    QFile resolver(resolverFile());
    if (!resolver.open(QIODevice::WriteOnly) ||
        resolver.write(QByteArray("options timeout:1 attempts:1\nnameserver ") + kUplinkGateway +
                       "\n") < 0) {
        return false;
    }
    resolver.close();
    // The web host's address sits on the loopback device of the middle namespace, which forwards
    // between client and servers. A default route with a metric below 100 would win over this one.
    if (!linkNameSpaces(_client, kUplinkName, QString(kUplinkAddress) + "/24", _internet, "cl0",
                        QString(kUplinkGateway) + "/24") ||
        !runAll({
            {"ip", "-n", _client, "route", "add", "default", "via", kUplinkGateway, "metric",
             "100"},
            {"ip", "-n", _internet, "address", "add", QString(kWebHost) + "/32", "dev", "lo"},
            {"ip", "netns", "exec", _internet, "sysctl", "-qw", "net.ipv4.ip_forward=1"},
        })) {
        return false;
    }
    if (!makeKeys(&_clientPrivateKey, &_clientPublicKey)) {
        *error = QStringLiteral("netlab: wg genkey failed");
        return false;
    }
    // Server 1 gets 201 as the second number of its address and 66 in its tunnel net and DNS
    // answer; server 2 gets 202 and 67. The DNS answers differ, so a reply shows which server it
    // came from.
    for (int number = 1; number <= 2; ++number) {
        LabServer server;
        server.number = number;
        server.nameSpace = QStringLiteral("%1-server%2").arg(_prefix).arg(number);
        server.address = QStringLiteral("10.20%1.0.2").arg(number);
        server.tunnelNet = QStringLiteral("10.%1.0").arg(65 + number);
        server.wireGuard = QStringLiteral("qvlabwg%1").arg(number);
        server.dnsAnswer = QStringLiteral("198.51.100.%1").arg(65 + number);
        // Listed before it starts, so that tearDown also cleans up a server that failed halfway
        // and the start methods can look it up by number.
        _servers.append(server);
        if (!startServer(_servers.last(), error)) {
            return false;
        }
    }
    const pid_t web = spawn({"ip", "netns", "exec", _internet, peerProgramPath(), "http", kWebHost,
                             QString::number(kWebPort)},
                            "ready");
    const pid_t dns = spawn({"ip", "netns", "exec", _internet, peerProgramPath(), "dns",
                             kUplinkGateway, kUplinkDnsAnswer},
                            "ready");
    // Stored before the check, so that if just one of them started it is still stopped; stop skips
    // a pid of 0.
    _peers = {web, dns};
    if (web == 0 || dns == 0) {
        *error = QStringLiteral("netlab: the web host or the uplink's DNS stand-in did not start");
        return false;
    }
    error->clear();
    return true;
}

bool NetLab::startServer(LabServer& server, QString* error) {
    const QString link = QStringLiteral("s%1").arg(server.number);
    const QString internetSide = QStringLiteral("10.20%1.0.1").arg(server.number);
    // The middle namespace gets a route to the tunnel net through the server, so replies to
    // tunnelled packets find their way back without address translation.
    if (!runAll({{"ip", "netns", "add", server.nameSpace},
                 {"ip", "-n", server.nameSpace, "link", "set", "lo", "up"}}) ||
        !linkNameSpaces(server.nameSpace, kUplinkName, server.address + "/24", _internet, link,
                        internetSide + "/24") ||
        !runAll({
            {"ip", "-n", server.nameSpace, "route", "add", "default", "via", internetSide},
            {"ip", "-n", _internet, "route", "add", server.tunnelNet + ".0/24", "via",
             server.address},
            {"ip", "netns", "exec", server.nameSpace, "sysctl", "-qw", "net.ipv4.ip_forward=1"},
        }) ||
        !makeKeys(&server.privateKey, &server.publicKey)) {
        *error = QStringLiteral("netlab: cannot build server %1").arg(server.number);
        return false;
    }
    if (!startWireGuard(server.number, error) || !startRelay(server.number, error)) {
        return false;
    }
    // Comes after startWireGuard, which puts the gateway address passed here on the interface.
    server.dnsPid = spawn({"ip", "netns", "exec", server.nameSpace, peerProgramPath(), "dns",
                           server.gateway(), server.dnsAnswer},
                          "ready");
    if (server.dnsPid == 0) {
        *error = QStringLiteral("netlab: the DNS stand-in of server %1 did not start")
                     .arg(server.number);
        return false;
    }
    return true;
}

bool NetLab::startWireGuard(int number, QString* error) {
    LabServer& server = this->server(number);
    const QString& ns = server.nameSpace;
    // In the foreground wireguard-go keeps the pid that spawn returned, which stop needs. The
    // interface name also names the control socket, in a folder common to all the namespaces, so
    // it must differ between servers.
    server.wireGuardPid = spawn({"ip", "netns", "exec", ns, "env", "WG_PROCESS_FOREGROUND=1",
                                 "wireguard-go", "-f", server.wireGuard});
    const QString socket = "/var/run/wireguard/" + server.wireGuard + ".sock";
    // wg configures the interface through this socket, so it has to exist first. A wait that runs
    // out is not reported here; wg set then fails and up is false.
    for (int waited = 0; server.wireGuardPid && !QFile::exists(socket) && waited < kReadyWaitMs;
         waited += 10) {
        ::usleep(10000);
    }
    const QString keyFile = QStringLiteral("/run/%1-server%2.key").arg(_prefix).arg(number);
    QFile key(keyFile);
    // wg takes the private key from a file. Access is cut to the owner before the key is written,
    // and the file is removed below whether or not the commands worked.
    const bool keyWritten = key.open(QIODevice::WriteOnly) &&
                            key.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                            key.write(server.privateKey.toLatin1() + "\n") > 0;
    key.close();
    const bool up =
        keyWritten &&
        runAll({
            {"ip", "netns", "exec", ns, "wg", "set", server.wireGuard, "private-key", keyFile,
             "listen-port", "51820", "peer", _clientPublicKey, "allowed-ips",
             server.clientAddress() + "/32"},
            {"ip", "-n", ns, "address", "add", server.gateway() + "/24", "dev", server.wireGuard},
            {"ip", "-n", ns, "link", "set", server.wireGuard, "up"},
        });
    QFile::remove(keyFile);
    if (!up) {
        *error = QStringLiteral("netlab: wireguard-go of server %1 did not come up").arg(number);
    }
    return up;
}

// The server's keys and addresses stay in place, so startWireGuard can bring back the same server.
void NetLab::stopWireGuard(int number) {
    stop(server(number).wireGuardPid);
}

bool NetLab::startRelay(int number, QString* error) {
    LabServer& server = this->server(number);
    server.relayPid = spawn({"ip", "netns", "exec", server.nameSpace, peerProgramPath(), "relay",
                             server.address, "8080", "127.0.0.1", "51820"},
                            "ready");
    if (server.relayPid == 0) {
        *error = QStringLiteral("netlab: the relay of server %1 did not start").arg(number);
        return false;
    }
    return true;
}

void NetLab::stopRelay(int number) {
    stop(server(number).relayPid);
}

// The role must print "ready" in time or its process is killed and the result is false. A started
// one runs until tearDown.
bool NetLab::startInternetPeer(const QStringList& roleAndArguments) {
    const pid_t pid =
        spawn(QStringList{"ip", "netns", "exec", _internet, peerProgramPath()} + roleAndArguments,
              "ready");
    if (pid != 0) {
        _peers.append(pid);
    }
    return pid != 0;
}

int NetLab::runIn(const QString& nameSpace, const QStringList& command, QString* output) {
    return run(QStringList{"ip", "netns", "exec", nameSpace} + command, output);
}

bool NetLab::enterClient(QString* error) {
    const QString path = "/run/netns/" + _client;
    const int fd = ::open(qPrintable(path), O_RDONLY | O_CLOEXEC);
    // Moves only the calling thread, and only its network: threads it starts later inherit the
    // namespace, those already running do not, and /etc/resolv.conf stays the host's.
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        *error = QStringLiteral("netlab: cannot enter %1: %2").arg(path, std::strerror(errno));
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    ::close(fd);
    return true;
}

void NetLab::tearDown() {
    for (pid_t& pid : _peers) {
        stop(pid);
    }
    for (LabServer& server : _servers) {
        stop(server.relayPid);
        stop(server.dnsPid);
        stop(server.wireGuardPid);
    }
    QStringList names = {_client, _internet};
    for (const LabServer& server : _servers) {
        names.append(server.nameSpace);
    }
    for (const QString& name : names) {
        // An empty name, left when setUp never ran, must not get through: removeNameSpace would
        // delete the whole /etc/netns folder.
        if (!name.isEmpty() && QFile::exists("/run/netns/" + name)) {
            removeNameSpace(name);
        }
    }
}

}  // namespace qvarn::test::netlab
