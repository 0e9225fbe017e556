#pragma once

// The network-namespace lab: real packets through the tunnels the client sets up.
//
//   client    up0 10.200.0.2/24, default route via 10.200.0.1 (metric 100); the test program
//             itself, the client's engines and the look-alikes (in their real mode) run here
//   internet  10.200.0.1 towards the client (also the uplink's DNS stand-in), 10.20N.0.1
//             towards server N; the web host 198.51.100.80:80 that answers with the address
//             it sees; routes to each server's tunnel network, so it sees tunnel addresses
//   server N  up0 10.20N.0.2/24 (N = 1, 2); WireGuard (wireguard-go) on 10.6(5+N).0.1/24,
//             port 51820; its DNS stand-in on that address; the white-mode relay on
//             ws://10.20N.0.2:8080/stelm that hands each message to its WireGuard
//
// The namespaces are linked only to each other by veth pairs; nothing is routed to the
// machine's own interfaces. Namespace names carry the lab's process id; one lab runs at a
// time on a machine (a lock file), and whatever an earlier, killed run left is removed first.

#include <sys/types.h>
#include <QString>
#include <QStringList>
#include <memory>

namespace qvarn::test::netlab {

inline constexpr char kWebHost[] = "198.51.100.80";
inline constexpr int kWebPort = 80;
inline constexpr char kUplinkAddress[] = "10.200.0.2";
inline constexpr char kUplinkGateway[] = "10.200.0.1";
inline constexpr char kUplinkName[] = "up0";
// What each DNS stand-in answers for any name: tells who answered.
inline constexpr char kUplinkDnsAnswer[] = "198.51.100.53";

struct LabServer {
    int number = 1;
    QString nameSpace;
    QString address;    // 10.20N.0.2, the server's public address
    QString tunnelNet;  // "10.6(5+N).0"
    QString wireGuard;  // its interface name
    QString publicKey;
    QString privateKey;
    QString dnsAnswer;  // 198.51.100.6(5+N)
    pid_t wireGuardPid = 0;
    pid_t relayPid = 0;
    pid_t dnsPid = 0;

    QString gateway() const { return tunnelNet + ".1"; }
    QString clientAddress() const { return tunnelNet + ".2"; }
    QString endpoint() const { return address + ":51820"; }
    QString relayUrl() const { return "ws://" + address + ":8080/stelm"; }
};

// Why the lab cannot run on this machine, with how to run it; empty when it can.
QString unavailableReason();

class NetLab {
public:
    // Builds the namespaces, links, servers and stand-ins; none (with `error` set) on failure,
    // having removed whatever it made.
    static std::unique_ptr<NetLab> build(QString* error);
    ~NetLab();
    NetLab(const NetLab&) = delete;
    NetLab& operator=(const NetLab&) = delete;

    // Moves the calling process into the client namespace. Call before any thread starts.
    bool enterClient(QString* error);

    QString clientNameSpace() const { return _client; }
    // The client namespace's resolver file (what `ip netns exec` shows as /etc/resolv.conf).
    QString resolverFile() const;
    QString clientPrivateKey() const { return _clientPrivateKey; }
    QString clientPublicKey() const { return _clientPublicKey; }
    LabServer& server(int number) { return _servers[number - 1]; }

    bool startRelay(int server, QString* error);
    void stopRelay(int server);
    bool startWireGuard(int server, QString* error);
    void stopWireGuard(int server);

    // Starts one more role of the lab's helper program (see netlab_peer.cpp) on the internet
    // host, for the rest of the lab's life.
    bool startInternetPeer(const QStringList& roleAndArguments);
    QString internetNameSpace() const { return _internet; }

    // Runs a program inside a lab namespace and gives its exit code (and its output).
    int runIn(const QString& nameSpace, const QStringList& command, QString* output = nullptr);

private:
    NetLab() = default;
    bool setUp(QString* error);
    void tearDown();
    bool linkNameSpaces(const QString& a, const QString& aName, const QString& aAddress,
                        const QString& b, const QString& bName, const QString& bAddress);
    bool startServer(LabServer& server, QString* error);

    int _lockFd = -1;
    QString _prefix;
    QString _client;
    QString _internet;
    QString _clientPrivateKey;
    QString _clientPublicKey;
    QList<LabServer> _servers;
    QList<pid_t> _peers;  // the web host and the uplink's DNS stand-in
};

// Where the lab's own helper program (web host, DNS stand-in, relay) lives.
QString peerProgramPath();

}  // namespace qvarn::test::netlab
