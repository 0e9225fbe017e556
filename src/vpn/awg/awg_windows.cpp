#include "vpn/awg/awg_windows.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <stdexcept>

#include "base/state_error.h"
#include "platform/debug_log.h"
#include "platform/process_runner.h"
#include "platform/system_info.h"
#include "vpn/awg/awg_config_check.h"
#include "vpn/engine_common.h"
#include "vpn/tunnel_check.h"

namespace qvarn {

namespace {

const QString kTag = QStringLiteral("[awg-win] ");
const QString kProgram = QStringLiteral("amneziawg.exe");
const QString kTunnel = QStringLiteral("awg0");

const QString kMissingProgram = QStringLiteral(
    "amneziawg.exe не найден рядом с %1.\nПоложи amneziawg.exe (сборка из amneziawg-windows, см. "
    "app/scripts/build-awg-windows.ps1) рядом с qvarn.exe — он нужен для AmneziaWG-туннеля на "
    "Windows.");
const QString kInstallFailed = QStringLiteral(
    "Не удалось поднять AmneziaWG-туннель (amneziawg.exe /installtunnelservice, код %1).\n\n%2\n\n"
    "Частые причины: нет прав администратора (запусти Qvarn от админа) или рядом с "
    "amneziawg.exe нет wintun.dll.");

const QString kStillUp = QStringLiteral(
    "AmneziaWG-туннель не отключился: адаптер awg0 всё ещё в системе, и трафик может идти через "
    "него. Перезапусти Qvarn от имени администратора — при запуске он уберёт оставшийся "
    "туннель.");

// Split tunnelling names its sites by address; a few of them stand for all.
constexpr qsizetype kCheckedSplitDestinations = 16;

QString workFolder(const SystemInfo& system) {
    return joinPath(system.applicationSupportFolder(), QStringLiteral("amneziawg"));
}

// Argument lists are built outside the coroutines: GCC 12 miscompiles braced lists of string
// literals inside a co_await expression.
QStringList installArguments(const QString& configPath) {
    return {QStringLiteral("/installtunnelservice"), configPath};
}

QStringList uninstallArguments() {
    return {QStringLiteral("/uninstalltunnelservice"), kTunnel};
}

// What the service must have set up for this configuration: everything into the tunnel when
// AllowedIPs takes the whole IPv4 space, else the listed ranges; DNS when the file names some.
TunnelExpectation expectationFor(const QString& wgQuick) {
    TunnelExpectation expected;
    expected.adapter = kTunnel;
    expected.fullTunnel = false;
    expected.needsDns = false;
    for (const QString& rawLine : wgQuick.split(u'\n')) {
        const QString line = rawLine.trimmed();
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0) {
            continue;
        }
        const QString key = line.left(equals).trimmed();
        const QStringList values = line.mid(equals + 1).split(u',', Qt::SkipEmptyParts);
        for (const QString& rawValue : values) {
            const QString value = rawValue.trimmed();
            if (key == QStringLiteral("DNS") && !value.isEmpty()) {
                expected.needsDns = true;
            } else if (key == QStringLiteral("AllowedIPs") &&
                       value == QStringLiteral("0.0.0.0/0")) {
                expected.fullTunnel = true;
            } else if (key == QStringLiteral("AllowedIPs") &&
                       expected.tunnelledDestinations.size() < kCheckedSplitDestinations) {
                expected.tunnelledDestinations.append(value.section(u'/', 0, 0));
            }
        }
    }
    return expected;
}

}  // namespace

AwgWindows::AwgWindows(ProcessRunner& processes, SystemInfo& system, AwgLimits limits,
                       QObject* parent)
    : QObject(parent), _processes(processes), _system(system), _limits(limits) {}

AwgWindows::~AwgWindows() = default;

QString AwgWindows::configPath() const {
    return joinPath(workFolder(_system), kTunnel + QStringLiteral(".conf"));
}

void AwgWindows::_ensureBinary() {
    if (_exePath && QFileInfo(*_exePath).isFile()) {
        return;
    }
    const QString program = joinPath(_system.executableFolder(), kProgram);
    if (!QFileInfo(program).isFile()) {
        throw StateError(kMissingProgram.arg(_system.executablePath()));
    }
    const QString workDir = workFolder(_system);
    if (!QDir().mkpath(workDir)) {
        throw std::runtime_error(QString("Cannot create the folder %1").arg(workDir).toStdString());
    }
    _workDir = workDir;
    _exePath = program;
    debugLog(kTag + QStringLiteral("amneziawg=%1, work=%2").arg(program, workDir));
}

QCoro::Task<> AwgWindows::connect(QString wgQuick) {
    QPointer<AwgWindows> self(this);
    refuseUnsafeAwgConfig(wgQuick);
    _ensureBinary();
    co_await _uninstall();
    ensureAlive(self);

    const QString config = configPath();
    // Written exactly as received: amneziawg.exe is the one that reads it.
    writePrivateFile(config, wgQuick.toUtf8());
    debugLog(kTag + QStringLiteral("conf written to ") + config);

    RunOptions options;
    options.timeout = _limits.toolTimeout;
    // From here on a service may exist, even if the installer never says so.
    _mayBeInstalled = true;
    const ProcessResult result =
        co_await _processes.run(*_exePath, installArguments(config), options);
    ensureAlive(self);
    if (result.exitCode != 0) {
        // A service that failed half-way (or an installer that never returned) may have left
        // its adapter and routes: nothing of the attempt stays.
        co_await _uninstall();
        throw StateError(kInstallFailed.arg(QString::number(result.exitCode),
                                            runOutputForUser(result, options.timeout)));
    }
    debugLog(kTag + QStringLiteral("tunnel service installed: ") + kTunnel);

    // Installed is not yet carrying: the service sets its routes, metric and DNS itself, and
    // any of them may have failed without a word.
    TunnelCheck check(_processes, _limits.toolTimeout);
    const QStringList missing = co_await check.missing(expectationFor(wgQuick));
    ensureAlive(self);
    _tunnelIfIndex = check.tunnelIfIndex();
    if (!missing.isEmpty()) {
        debugLog(kTag + QStringLiteral("tunnel does not carry the traffic: ") +
                 missing.join(QStringLiteral("; ")));
        co_await _uninstall();
        throw StateError(tunnelNotCarryingMessage(kTunnel, missing));
    }
}

QCoro::Task<> AwgWindows::connect(TunnelConfigDto config) {
    return connect(config.wg_quick);
}

QCoro::Task<> AwgWindows::disconnect() {
    QPointer<AwgWindows> self(this);
    if (!_mayBeInstalled) {
        // No tunnel of this run: the quiet removal covers one of an earlier run.
        co_await _uninstall();
        co_return;
    }
    RunOptions options;
    options.timeout = _limits.toolTimeout;
    std::optional<ProcessResult> result;
    try {
        _ensureBinary();
        result = co_await _processes.run(*_exePath, uninstallArguments(), options);
    } catch (const std::exception& error) {
        debugLog(kTag + QStringLiteral("uninstall failed: ") + errorText(error));
    }
    if (!self) {
        co_return;
    }
    const bool uninstalled = result && !result->timedOut && result->exitCode == 0;
    TunnelCheck check(_processes, _limits.toolTimeout);
    const std::optional<bool> gone = co_await check.adapterGone(kTunnel, _tunnelIfIndex);
    if (!self) {
        co_return;
    }
    // A host that cannot be asked is taken at the uninstaller's word.
    if (gone.value_or(uninstalled)) {
        _mayBeInstalled = false;
        co_return;
    }
    debugLog(kTag + QStringLiteral("awg0 still up after /uninstalltunnelservice (%1)")
                        .arg(!result            ? QStringLiteral("not run")
                             : result->timedOut ? QStringLiteral("no answer")
                                                : QStringLiteral("exit %1").arg(result->exitCode)));
    throw StateError(kStillUp);
}

QCoro::Task<> AwgWindows::_uninstall() {
    if (!_exePath) {
        try {
            _ensureBinary();
        } catch (const std::exception&) {
            co_return;
        }
    }
    RunOptions options;
    options.timeout = _limits.toolTimeout;
    try {
        // Exit code and output do not matter: "no such service" is as good as removed.
        co_await _processes.run(*_exePath, uninstallArguments(), options);
    } catch (const std::exception& error) {
        debugLog(kTag + QStringLiteral("uninstall (ignored): ") + QString::fromUtf8(error.what()));
    }
}

}  // namespace qvarn
