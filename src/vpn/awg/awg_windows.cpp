#include "vpn/awg/awg_windows.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <stdexcept>

#include "platform/debug_log.h"
#include "platform/process_runner.h"
#include "platform/state_error.h"
#include "platform/system_info.h"
#include "vpn/awg/awg_config_check.h"
#include "vpn/engine_common.h"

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
    const ProcessResult result =
        co_await _processes.run(*_exePath, installArguments(config), options);
    ensureAlive(self);
    if (result.exitCode != 0) {
        throw StateError(kInstallFailed.arg(QString::number(result.exitCode),
                                            runOutputForUser(result, options.timeout)));
    }
    debugLog(kTag + QStringLiteral("tunnel service installed: ") + kTunnel);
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
