#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "api/models.h"
#include "base/operation_queue.h"
#include "vpn/awg/awg_windows.h"
#include "vpn/singbox/singbox_windows.h"
#include "vpn/stelm/stelm_windows.h"
#include "vpn/tunnel_engine.h"

namespace qvarn {

class ProcessRunner;
class Sleeper;
class SystemInfo;

enum class VpnState { disconnected, connecting, connected, error };

// "disconnected", "connecting", "connected" or "error".
QString vpnStateName(VpnState state);

// The server a tunnel runs to while it is up or coming up in `shown`; none otherwise.
std::optional<qint64> tunnelServerId(VpnState shown, const std::optional<TunnelConfigDto>& config);

// What the engines run on. Empty pieces are the real platform.
struct VpnPlatform {
    std::shared_ptr<ProcessRunner> processRunner;
    std::shared_ptr<SystemInfo> systemInfo;
    std::shared_ptr<Sleeper> sleeper;
    AwgLimits awgLimits;
    StelmLimits stelmLimits;
    SingBoxLimits singBoxLimits;
};

// The one owner of the three tunnel engines and of the tunnel state. Every caller stops all
// engines before it starts one, so a tunnel of any kind (also one left by an earlier run) is
// gone before the next comes up. Connects, disconnects and stops run one at a time in the order
// they were asked for: interleaved, a stop could miss an engine that was still starting, or
// two connects could each start their own.
class VpnService : public QObject {
    Q_OBJECT

public:
    // The instance of the run, created on first use over the real platform.
    static VpnService& instance();
    // Replaces the instance of the run (tests and the demo); the old one is destroyed.
    static VpnService& resetInstance(VpnPlatform platform = {});
    // Destroys the instance; the next instance() starts afresh (test teardown).
    static void clearInstance();
    // The instance of the run if one was created, else none.
    static VpnService* existingInstance();

    ~VpnService() override;

    VpnState state() const { return _state; }
    // The configuration of the last connect, kept through failures and disconnects.
    const std::optional<TunnelConfigDto>& currentConfig() const { return _currentConfig; }

    // Every later state change, delivered after the change on the event loop, in order. A
    // listener that joins late does not get earlier values; it reads state() instead.
    QMetaObject::Connection listen(QObject* context, std::function<void(VpnState)> listener);

    // Completes when the engine reports the tunnel up; otherwise fails with its error.
    QCoro::Task<> connect(TunnelConfigDto config);
    // Stops every engine; never fails. When a tunnel is still up afterwards, the state becomes
    // error instead of disconnected, and lastError() says why.
    QCoro::Task<> disconnect();
    // The message of the last disconnect that left a tunnel up, written for the user.
    QString lastError() const { return _lastError; }
    // Stops every engine, also tunnels of an earlier run, and reports disconnected.
    QCoro::Task<> stopLeftoverTunnels();
    // Stops every engine quietly and gives the system a moment to drop the routes.
    QCoro::Task<> stopEngines();
    // The client is ending (the application calls this when it is about to quit). Tunnels
    // outlive the client, and the next start's stopLeftoverTunnels removes them; only a
    // white-mode Stelm tunnel, whose bridge lives in this process, is taken down now.
    // Synchronous, and waits for nothing but the end of a killed child.
    void releaseOnExit();

Q_SIGNALS:
    // Emitted at the change; listen() delivers it queued.
    void stateStream(qvarn::VpnState state);

private:
    explicit VpnService(VpnPlatform platform);

    QCoro::Task<> _connectWindows(TunnelConfigDto config);
    // The engine that carries tunnels of the configuration's kind.
    TunnelEngine& engineFor(const TunnelConfigDto& config);
    // stopEngines within an operation that already has its turn.
    QCoro::Task<> stopAllEngines();
    void _emit(VpnState state);

    VpnPlatform _platform;
    std::unique_ptr<TunnelEngine> _awg;
    std::unique_ptr<TunnelEngine> _stelm;
    std::unique_ptr<TunnelEngine> _singBox;
    // Every engine, in the order they are stopped.
    std::array<TunnelEngine*, 3> _engines;
    OperationQueue _operations;
    VpnState _state = VpnState::disconnected;
    std::optional<TunnelConfigDto> _currentConfig;
    QString _lastError;
};

}  // namespace qvarn
