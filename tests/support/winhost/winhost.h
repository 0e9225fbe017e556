#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "platform/system_info.h"
#include "support/memory_platform.h"
#include "support/winhost/winhost_network.h"

namespace qvarn::test {

// One scripted answer. A rule applies to an invocation of `tool` whose arguments match (all
// given criteria must hold) and whose number among the invocations this rule covers lies in
// [fromCall, toCall]. The first applicable rule of the scenario answers; without one the tool
// does what it does by default (see WinHost).
struct WinHostRule {
    QString tool;         // "route", "powershell", "stelm", "amneziawg", ... (no ".exe")
    QStringList args;     // exact argument list, when not empty
    QString argsContain;  // a fragment of the arguments joined by single spaces
    int fromCall = 1;     // 1 = from the first covered invocation on
    int toCall = 0;       // 0 = no upper end
    int exitCode = 0;
    QString standardOutput;
    QString standardError;
    int delayMs = 0;    // answer only after this long
    bool hang = false;  // never answer (the look-alike exits after its lifetime limit)
    // After the scripted output, write output without pause until ended (or the lifetime
    // limit passes): a tool that floods its pipe.
    bool flood = false;

    QJsonObject toJson() const;
};

// What a tunnel program that sets up its own adapter does with one step of it.
enum class WinHostStep {
    done,
    fails,  // reports the failure: the service is left installed but broken, sing-box ends
    hangs,  // never finishes: the installer never returns, sing-box runs on without the rest
    skips,  // says nothing and does not do it
};

// How a long-lived engine look-alike (stelm.exe, sing-box "run") behaves once started; for
// "amneziawg", how the tunnel service sets itself up (only `steps` counts there).
struct WinHostEngine {
    bool bringsAdapterUp = true;
    int adapterDelayMs = 0;
    int ifIndex = 0;         // 0: the default (42 for stelm0, 43 for qvarn0)
    QString standardOutput;  // printed once at start
    QString standardError;
    std::optional<int> exitAfterMs;  // ends by itself after this long, with exitCode
    int exitCode = 0;
    QList<QByteArray> udpPayloads;  // sent once to the configured Endpoint (loopback only)
    // Sends "stelm-handshake" datagrams to the Endpoint until something comes back; until
    // then ping through the tunnel gets no reply.
    bool handshake = false;
    // Writes output without pause (and without line breaks) for as long as it runs.
    bool floodOutput = false;
    // Ignores polite requests to end (SIGTERM) and refuses taskkill ("Access is denied");
    // only a hard kill of its parent's handle ends it.
    bool ignoresTermination = false;
    // The set-up steps of a program that routes for itself (the AmneziaWG service, sing-box
    // with automatic routes): "routes" (IPv4), "routes6", "metric", "dns". Missing: done.
    QMap<QString, WinHostStep> steps;

    QJsonObject toJson() const;
};

// The machine's own uplink: Ethernet, ifIndex 7, 192.168.1.10/24 behind the gateway
// 192.168.1.1 (also its DNS server), interface metric 25; with IPv6 also 2001:db8:1::10/64, a
// default route through fe80::1 and the DNS server 2001:db8:1::1.
struct WinHostUplink {
    bool ipv6 = false;
};

using WinHostPath = winhost::NetPath;
using WinHostDnsServer = winhost::NetDnsServer;
using WinHostFlow = winhost::NetFlow;
using WinHostVerdict = winhost::NetFlowVerdict;

struct WinHostInvocation {
    QString tool;     // the program's name without ".exe": "route", "stelm", "sing-box"
    QString program;  // the file name it ran under: "stelm.exe"
    QStringList args;
    QString workingFolder;
    qint64 pid = 0;
    QString via;  // "cmd" when the invocation was a command run through cmd /c

    // tool and arguments joined by single spaces, for compact comparisons in tests.
    QString commandLine() const;
};

struct WinHostAdapter {
    QString name;
    QString address;
    int ifIndex = 0;
    qint64 pid = 0;
    QString tool;
    bool handshake = false;
};

struct WinHostDatagram {
    QString tool;
    QString from;  // "127.0.0.1:port" of the sender
    QByteArray data;
};

// The simulated Windows host of one test. Construction makes a private temporary root with
//   tools/    every Windows tool name (netsh, route, powershell, ping, taskkill, net, cmd, each
//             also with ".exe"), put first on this process's PATH;
//   exe/      the folder the client takes as its executable's folder (engines go here);
//   support/  the application-support folder;
//   state/    the shared state (QVARN_WINHOST_DIR is set to it).
// Destruction ends every look-alike that still runs, restores PATH and QVARN_WINHOST_DIR, and
// removes the root. One WinHost at a time per process.
//
// What each look-alike does when no rule answers:
//   powershell   "-Command" with Get-NetIPAddress -IPAddress '<a>': prints the ifIndex of the
//                live adapter whose address is <a> (the literal read as PowerShell reads it);
//                when the stelm engine brings its adapter up at once (the default) and no rule
//                names "stelm", the query first waits up to 2 s for that adapter, so a query
//                right after the engine's start is answered and logged after it. With
//                Get-NetRoute: prints setPhysicalRoute's text, or else the network's physical
//                route. With Find-NetRoute (the client's tunnel check): the named adapter's
//                index, the route to each destination and every interface's DNS servers,
//                from the network state (waiting up to 2 s for sing-box's adapter when the
//                scenario brings it up). Anything else: nothing, exit 0.
//   ping         "TTL=" and exit 0 when the last argument is the .1 gateway of a live adapter
//                (and, with WinHostEngine::handshake, the engine got its answer; and, with
//                setUdpBlocked, the adapter's engine does not talk UDP to a server); else
//                exit 1.
//   taskkill     /IM <image>: ends the running look-alikes started under that file name,
//                /PID <id>: the one with that process id (exit 0), or "not found" on stderr
//                with exit 128.
//   cmd          /c <words>: logs and answers as the first word's tool would (via = "cmd").
//   route        add / delete / print on the routing table (see WinHostUplink); a route
//                through an unknown interface, or a delete that finds nothing, exits 1.
//   netsh        interface ipv4|ipv6: add / delete route, set interface metric=, set / add /
//                delete dnsservers, on a live interface ("Ok.", exit 0), else exit 1.
//   net          exit 0, no output.
//   stelm        -config <file>: reads Address and Endpoint, brings up adapter "stelm0"
//                (ifIndex 42, interface metric 50, no routes or DNS of its own), prints the
//                engine's output, talks UDP to a loopback Endpoint when asked, and runs until
//                ended (or its lifetime limit, 60 s by default).
//   amneziawg    /installtunnelservice <file>: records service <file's base name> with the
//                file's text (service()) and, as the service does, brings up adapter awg0
//                (ifIndex 44) with a route per AllowedIPs range, interface metric 0 and the
//                file's DNS servers (steps "routes", "routes6", "metric", "dns" of engine
//                "amneziawg"); /uninstalltunnelservice <name>: removes it, and with it the
//                adapter and everything on it (exit 1 when there is no such service).
//   sing-box, sing-box-windows-amd64   check -c <file>: exit 0 for a JSON object, else 1 with
//                "FATAL[0000] decode config ..." on stderr; run -c <file>: like stelm, with
//                adapter inbounds[0].interface_name (qvarn0), its addresses, ifIndex 43; with
//                auto_route also a default route per address family, interface metric 0 and
//                DNS on the next address of each (steps as for amneziawg; a failing step ends
//                it with exit 1, a hanging one leaves the rest undone).
//                Rules for "sing-box-windows-amd64" answer the program next to the client (the
//                client's "check"); the staged copy runs as "sing-box".
// Every invocation is logged first (program, args, working folder, pid).
class WinHost {
public:
    WinHost();
    ~WinHost();
    WinHost(const WinHost&) = delete;
    WinHost& operator=(const WinHost&) = delete;

    bool isValid() const { return _valid; }
    QString toolsFolder() const;
    QString exeFolder() const;
    QString supportFolder() const;
    QString stateFolder() const;
    // The client's own (pretended) executable: exe/qvarn.exe. The file need not exist.
    QString clientExecutablePath() const;

    // Places the program in the executable folder under `fileName`, e.g. "stelm.exe",
    // "amneziawg.exe", "sing-box-windows-amd64.exe".
    bool installEngine(const QString& fileName);
    // Places the program under any name in any folder (for staged copies and the like).
    static bool installAs(const QString& path);
    // System facts pointing at the folders above.
    std::shared_ptr<FixedSystemInfo> systemInfo() const;

    // Scenario; each call rewrites the scenario file at once, so it also works mid-test.
    void addRule(const WinHostRule& rule);
    // PowerShell's standard output for the physical-route script (e.g. "192.168.1.1|7\r\n").
    // Without it the script prints nothing (no physical route).
    void setPhysicalRoute(const QString& output);
    // The machine's network: the uplink's interface, its routes and DNS servers. Without it the
    // machine has no network at all (and no physical route, unless setPhysicalRoute says one).
    void setUplink(const WinHostUplink& uplink = {});
    // engine: "stelm" or "sing-box".
    void setEngine(const QString& engine, const WinHostEngine& behaviour);
    void setMaxLifetimeMs(int ms);
    // A network that drops UDP tunnels: the gateway of a Stelm adapter that talks UDP to its
    // server never answers ping. One that talks to the client's own white-mode bridge on
    // 127.0.0.1 (its traffic leaves as WebSocket over TCP) still does.
    void setUdpBlocked(bool blocked);
    void clearScenario();

    // Log, in the order the invocations started.
    QList<WinHostInvocation> invocations() const;
    QList<WinHostInvocation> invocationsOf(const QString& tool) const;
    QStringList commandLines() const;
    void clearLog();

    // Shared state.
    std::optional<WinHostAdapter> adapter(const QString& name) const;  // live adapters only
    QList<qint64> runningProcesses(const QString& image) const;        // e.g. "stelm.exe"
    QList<WinHostDatagram> datagrams() const;
    std::optional<QJsonObject> service(const QString& name) const;  // amneziawg tunnel services
    // Where a packet to `destination` goes now: the interface and next hop of the route Windows
    // would pick; none without a route. (Every program is routed alike until packet-filter
    // rules exist.)
    std::optional<WinHostPath> route(const QString& destination) const;
    // The DNS servers a name query goes to, each with the interface it leaves through: with
    // smart multi-homed resolution, every interface's servers.
    QList<WinHostDnsServer> dnsInEffect() const;
    // The leak question: would this program's traffic to this address pass the packet filter
    // now, and through which interface?
    WinHostVerdict flow(const WinHostFlow& flow) const;
    // Every live interface, setting, route and filter rule, as one text: equal texts, equal
    // networks.
    QString networkSnapshot() const;
    // Makes every running look-alike started under `image` ("sing-box.exe") end by itself with
    // `exitCode`, the way a program that stops on its own does (its parent sees a normal exit
    // with that code). Each notices within about 100 ms. Gives how many were asked.
    int endProcesses(const QString& image, int exitCode);
    // Ends every look-alike that still runs (what ~WinHost does).
    void killAll();

private:
    void writeScenario();

    QTemporaryDir _root;
    bool _valid = false;
    QJsonObject _scenario;
    QByteArray _savedPath;
    QByteArray _savedStateVariable;
    bool _hadStateVariable = false;
};

// Where the built multi-call program lives.
QString winHostProgramPath();

// Gives the machine whose shared state is `stateFolder` its uplink, as WinHost::setUplink does;
// also for a host that no WinHost made (the demo's). False when the state could not be written.
bool writeUplink(const QString& stateFolder, const WinHostUplink& uplink = {});

}  // namespace qvarn::test
