#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>
#include <chrono>
#include <optional>

#include "vpn/tunnel_engine.h"

namespace qvarn {

class ProcessRunner;
class SystemInfo;

struct AwgLimits {
    // Each run of amneziawg.exe. Installing a service takes seconds at most; the bound only
    // keeps a program that never ends from stalling every later connection.
    std::chrono::milliseconds toolTimeout{60000};
};

// Brings an AmneziaWG tunnel up and down on Windows by handing awg0.conf to amneziawg.exe, which
// installs the tunnel as a Windows service named after the file and removes it again. The client
// never talks to the tunnel itself. One object for the whole run; every operation runs on the
// main event loop.
class AwgWindows : public QObject, public TunnelEngine {
    Q_OBJECT

public:
    AwgWindows(ProcessRunner& processes, SystemInfo& system, AwgLimits limits = {},
               QObject* parent = nullptr);
    ~AwgWindows() override;

    // Writes `wgQuick` (wg-quick text, kept byte for byte) to awg0.conf and installs the tunnel
    // service from it, after removing any earlier one. Completes once the service is installed
    // and Windows sends the traffic its AllowedIPs name through it (with its DNS servers);
    // fails with a StateError written for the user, or with the system's own error when the
    // file cannot be written or the program cannot be started.
    QCoro::Task<> connect(QString wgQuick);
    // The same with the configuration's wg-quick text.
    QCoro::Task<> connect(TunnelConfigDto config) override;
    // Removes the tunnel service awg0, also one left by an earlier run. Never fails.
    QCoro::Task<> stop() override { return _uninstall(); }
    // Removes the tunnel service awg0 and makes sure its adapter has gone with it: fails with a
    // StateError written for the user while the adapter is still there.
    QCoro::Task<> disconnect() override;

    // For tests and diagnostics.
    std::optional<QString> exePath() const { return _exePath; }
    QString workDir() const { return _workDir; }
    // Where connect writes the configuration.
    QString configPath() const;

private:
    QCoro::Task<> _uninstall();
    // Finds amneziawg.exe next to the client and prepares the work folder; throws a StateError
    // when the program is missing.
    void _ensureBinary();

    ProcessRunner& _processes;
    SystemInfo& _system;
    AwgLimits _limits;

    std::optional<QString> _exePath;
    QString _workDir;
    // This run installed a tunnel service that no disconnect has yet seen gone.
    bool _mayBeInstalled = false;
    // The index its adapter had: no route may lead there once it is gone.
    std::optional<int> _tunnelIfIndex;
};

}  // namespace qvarn
