#pragma once

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <memory>

#include "platform/process_runner.h"
#include "support/platform_doubles.h"
#include "support/winhost/winhost.h"
#include "vpn/vpn_service.h"

namespace qvarn::test {

// A white-mode relay on loopback that takes every connection and keeps it open.
class LoopbackRelay : public QObject {
public:
    LoopbackRelay() : _server(QStringLiteral("relay"), QWebSocketServer::NonSecureMode) {
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* client = _server.nextPendingConnection()) {
                client->setParent(this);
                _clients.append(client);
            }
        });
    }
    QString url() const {
        return QStringLiteral("ws://127.0.0.1:%1/stelm").arg(_server.serverPort());
    }
    // Ends every connection and takes no new ones: the bridge keeps trying to reconnect.
    void goAway() {
        _server.close();
        for (QWebSocket* client : _clients) {
            if (client) {
                client->abort();
            }
        }
    }

private:
    QWebSocketServer _server;
    QList<QPointer<QWebSocket>> _clients;
};

// The simulated Windows host with all three engines and wintun.dll next to the client, a
// physical uplink, and the one VPN service rebuilt over it with a recording sleeper.
struct VpnTestHost {
    VpnTestHost() : system(host.systemInfo()) {
        QFile wintun(host.exeFolder() + "/wintun.dll");
        valid = host.isValid() && wintun.open(QIODevice::WriteOnly) &&
                wintun.write("WINTUN") == 6 && host.installEngine("stelm.exe") &&
                host.installEngine("amneziawg.exe") &&
                host.installEngine("sing-box-windows-amd64.exe");
        host.setPhysicalRoute(QStringLiteral("192.168.1.1|7\r\n"));
        VpnService::resetInstance(
            VpnPlatform{.processRunner = runner, .systemInfo = system, .sleeper = sleeper});
    }
    ~VpnTestHost() {
        // The service's engines hold this host's runner and folders.
        VpnService::clearInstance();
    }

    VpnService& vpn() const { return VpnService::instance(); }
    QByteArray stelmConfig() const {
        QFile file(host.supportFolder() + QStringLiteral("/stelm/stelm0.conf"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Look-alike engine processes still running.
    int runningEngines() const {
        return host.runningProcesses(QStringLiteral("stelm.exe")).size() +
               host.runningProcesses(QStringLiteral("sing-box.exe")).size();
    }

    WinHost host;
    std::shared_ptr<FixedSystemInfo> system;
    std::shared_ptr<QtProcessRunner> runner = std::make_shared<QtProcessRunner>();
    std::shared_ptr<RecordingSleeper> sleeper = std::make_shared<RecordingSleeper>();
    bool valid = false;
};

}  // namespace qvarn::test
