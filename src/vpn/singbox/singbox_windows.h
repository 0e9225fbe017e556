#pragma once

#include <qcoro/qcorotask.h>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "vpn/tunnel_engine.h"

class QFile;

namespace qvarn {

class ChildProcess;
class PinnedFile;
class ProcessRunner;
class Sleeper;
class SystemInfo;

struct SingBoxLimits {
    // The "check" run. It reads one file and ends at once; the bound only keeps a program that
    // never ends from stalling the connection for good.
    std::chrono::milliseconds checkTimeout{30000};
    // The taskkill run of the start-up clean-up.
    std::chrono::milliseconds toolTimeout{30000};
};

// Runs sing-box with a TUN inbound for VLESS servers: finds sing-box-windows-amd64.exe next to
// the client, stages it with wintun.dll in a work folder, validates the configuration, starts
// it, decides whether it came up, keeps its log, and stops it. One object for the whole run;
// every operation runs on the main event loop.
//
// sing-box runs with the client's administrator rights, so the work folder is one only
// administrators may change, and a staged copy is started only while it is held unchangeable
// and its SHA-256 equals the shipped program's.
class SingBoxWindows : public QObject {
    Q_OBJECT

public:
    SingBoxWindows(ProcessRunner& processes, SystemInfo& system, Sleeper& sleeper,
                   SingBoxLimits limits = {}, QObject* parent = nullptr);
    ~SingBoxWindows() override;

    // Writes `config` (the whole sing-box document) to config.json, checks it, and starts
    // sing-box. Completes when sing-box still runs 2.5 s after its start and Windows sends the
    // traffic and DNS through its adapter; fails with a
    // StateError written for the user, or with the system's own error when a file cannot be
    // written or the program cannot be started.
    QCoro::Task<> connect(QString config);
    // Tells the running sing-box to end (twice, 600 ms apart). Never fails.
    QCoro::Task<> disconnect();
    // Ends every process of the staged sing-box.exe, this run's or one an earlier run left
    // with its adapter (a crash, or an exit, which leaves the tunnel up); a sing-box.exe
    // started from anywhere else is left alone. Never fails.
    QCoro::Task<> stopLeftover();
    // The client is ending: the running sing-box is left to carry the tunnel on its own.
    void releaseOnExit();

    // For tests and diagnostics.
    bool hasProcess() const { return _process != nullptr; }
    QStringList tail() const { return _tail; }
    QString workDir() const { return _workDir; }
    QString logPath() const;

protected:
    // Copies source over target; a failure is only logged (the check of the staged copy that
    // follows refuses what stands there). Tests replace it to act out a target Windows keeps
    // locked.
    virtual void _stageFile(const QString& source, const QString& target);

private:
    // Locates the program (and wintun.dll) next to the client and names the work folder.
    void _ensureBinary();
    // The work folder that holds the staged copy, its configuration and its log.
    QString stagingFolder() const;
    // Makes the work folder one only administrators may change; fails when it cannot.
    void secureWorkDir();
    // Stages the program and wintun.dll and holds the staged copies once they equal the
    // shipped ones; fails, starting nothing, when they do not.
    std::vector<std::unique_ptr<PinnedFile>> stageVerified();
    std::unique_ptr<PinnedFile> stageAndPin(const QString& source, const QString& target);
    QCoro::Task<std::shared_ptr<ChildProcess>> _startElevated(QString program,
                                                              QStringList arguments,
                                                              QString workingFolder);
    // Whether the process has ended, waiting 50 ms for it.
    QCoro::Task<bool> _isDead(std::shared_ptr<ChildProcess> process);
    void _appendTail(const QString& line);
    // Fails with a StateError, after stopping sing-box, unless Windows now sends the traffic
    // and the DNS through its adapter.
    QCoro::Task<> requireTunnelCarriesTraffic();

    void listen(const std::shared_ptr<ChildProcess>& process, const std::shared_ptr<QFile>& log);
    // Keeps a line of sing-box's output in the log file, the tail and the debug log, unless it
    // is about the user's traffic.
    void onLine(QFile& log, const QString& filePrefix, const QString& logPrefix,
                const QString& output);
    void watchExit(const std::shared_ptr<ChildProcess>& process, const std::shared_ptr<QFile>& log);
    void closeLog(const std::shared_ptr<QFile>& log);
    void forgetEndedProcesses();

    ProcessRunner& _processes;
    SystemInfo& _system;
    Sleeper& _sleeper;
    SingBoxLimits _limits;

    std::optional<QString> _exePath;
    std::optional<QString> _wintunPath;
    QString _workDir;
    std::shared_ptr<ChildProcess> _process;
    QMetaObject::Connection _stdoutSub;
    QMetaObject::Connection _stderrSub;
    QStringList _tail;
    // The log of the newest run. Every run writes to and closes its own file, so a process
    // that ends late never touches the log of the one that replaced it.
    std::shared_ptr<QFile> _log;
    // Every process started here that has not been seen to end: a stopped process is kept
    // until it ends so its exit is still noticed and its log closed.
    std::vector<std::shared_ptr<ChildProcess>> _children;
};

namespace detail {

// What the VPN service drives for VLESS configurations: builds the sing-box document around
// the backend's outbound and hands it to the one SingBoxWindows it holds.
class SingBoxWindowsAdapter : public TunnelEngine {
public:
    SingBoxWindowsAdapter(ProcessRunner& processes, SystemInfo& system, Sleeper& sleeper,
                          SingBoxLimits limits = {});

    // Fails with the JSON decoder's error, before anything is written, when `vlessOutbound`
    // is not a JSON object; otherwise as SingBoxWindows::connect.
    QCoro::Task<> connectVless(QString vlessOutbound);
    // The same with the configuration's VLESS outbound.
    QCoro::Task<> connect(TunnelConfigDto config) override;
    QCoro::Task<> disconnect() override;
    QCoro::Task<> stop() override { return disconnect(); }
    QCoro::Task<> stopLeftover() override;
    void releaseOnExit() override;

    SingBoxWindows& engine() { return _engine; }

private:
    SingBoxWindows _engine;
};

}  // namespace detail

}  // namespace qvarn
