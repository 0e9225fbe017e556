#include "vpn/singbox/singbox_windows.h"

#include <qcoro/qcorosignal.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "base/signal_wait.h"
#include "base/state_error.h"
#include "base/windows_tools.h"
#include "platform/clock.h"
#include "platform/debug_log.h"
#include "platform/pinned_file.h"
#include "platform/private_folder.h"
#include "platform/process_runner.h"
#include "platform/system_info.h"
#include "vpn/engine_common.h"
#include "vpn/singbox/singbox_config.h"
#include "vpn/singbox/singbox_output.h"
#include "vpn/tunnel_check.h"

namespace qvarn {

namespace {

using namespace std::chrono_literals;

const QString kTag = QStringLiteral("[singbox-win] ");
const QString kProgram = QStringLiteral("sing-box-windows-amd64.exe");
const QString kWintun = QStringLiteral("wintun.dll");
const QString kConfigFile = QStringLiteral("config.json");
const QString kStagedProgram = QStringLiteral("sing-box.exe");
const QString kLogFile = QStringLiteral("sing-box.log");
// The TUN adapter the configuration names.
const QString kAdapterName = QStringLiteral("qvarn0");

const QString kMissingProgram = QStringLiteral("sing-box-windows-amd64.exe не найден рядом с %1");
const QString kConfigInvalid = QStringLiteral("sing-box config invalid:\n");
const QString kExitedEarly = QStringLiteral(
    "sing-box exited before tunnel was up.\nЛог: %1\n\nКонец вывода:\n%2\n\n"
    "Чаще всего причина — нет прав администратора (нужны для wintun).\n"
    "Запусти Qvarn от имени администратора.");
const QString kUnsafeFolder = QStringLiteral(
    "Не удалось закрыть папку %1 от записи для всех, кроме администраторов, поэтому sing-box не "
    "запущен.\nЗапусти Qvarn от имени администратора.");
const QString kStagedMismatch = QStringLiteral(
    "Копия %1 не совпадает с установленной %2 (другая сумма SHA-256): похоже, файл подменили, "
    "поэтому sing-box не запущен.\nПереустанови Qvarn.");
const QString kStrayLibrary = QStringLiteral(
    "Рядом с Qvarn нет wintun.dll, а в рабочей папке лежит посторонний %1, и его не удалось "
    "убрать, поэтому sing-box не запущен.");

constexpr qsizetype kTailLines = 60;
// Each quoted line is cut here instead of the joined text: sing-box writes 80 to 100 characters a
// line, so all 60 lines stay whole, and only a runaway line is shortened.
constexpr qsizetype kTailLineLength = 300;
constexpr qint64 kMaxLogBytes = 16 * 1024 * 1024;
// How long sing-box must keep running after its start to count as up.
constexpr auto kSurvivalWait = 2500ms;
// How long an ended process may take to report its exit code.
constexpr auto kExitCodeWait = 50ms;
// Between the two requests to end at disconnect.
constexpr auto kTerminatePause = 600ms;

// Argument lists are built outside the coroutines: GCC 12 miscompiles braced lists of string
// literals inside a co_await expression.
QStringList checkArguments(const QString& configPath) {
    return {QStringLiteral("check"), QStringLiteral("-c"), configPath};
}

QStringList runArguments(const QString& configPath) {
    return {QStringLiteral("run"), QStringLiteral("-c"), configPath};
}

QStringList taskkillArguments(qint64 processId) {
    return {QStringLiteral("/F"), QStringLiteral("/PID"), QString::number(processId)};
}

}  // namespace

SingBoxWindows::SingBoxWindows(ProcessRunner& processes, SystemInfo& system, Sleeper& sleeper,
                               SingBoxLimits limits, QObject* parent)
    : QObject(parent), _processes(processes), _system(system), _sleeper(sleeper), _limits(limits) {}

SingBoxWindows::~SingBoxWindows() {
    // Quietly: nothing a child says while it goes may reach a half-destroyed engine.
    for (const std::shared_ptr<ChildProcess>& child : _children) {
        QObject::disconnect(child.get(), nullptr, this, nullptr);
    }
}

QString SingBoxWindows::logPath() const {
    return joinPath(_workDir, kLogFile);
}

void SingBoxWindows::_ensureBinary() {
    if (_exePath && QFileInfo(*_exePath).isFile()) {
        return;
    }
    const QString folder = _system.executableFolder();
    const QString program = joinPath(folder, kProgram);
    if (!QFileInfo(program).isFile()) {
        throw StateError(kMissingProgram.arg(_system.executablePath()));
    }
    const QString wintun = joinPath(folder, kWintun);
    if (QFileInfo(wintun).isFile()) {
        _wintunPath = wintun;
    } else {
        debugLog(kTag + QStringLiteral("WARN: wintun.dll not next to exe; TUN may fail"));
    }
    const QString workDir = stagingFolder();
    _workDir = workDir;
    _exePath = program;
    debugLog(kTag + QStringLiteral("sing-box=%1, wintun=%2, work=%3")
                        .arg(program, _wintunPath.value_or(QStringLiteral("null")), workDir));
}

QString SingBoxWindows::stagingFolder() const {
    return joinPath(_system.applicationSupportFolder(), QStringLiteral("sing-box"));
}

QCoro::Task<> SingBoxWindows::connect(QString config) {
    QPointer<SingBoxWindows> self(this);
    forgetEndedProcesses();
    _ensureBinary();
    // At every connection: the folder may have been swapped since the last one.
    secureWorkDir();
    const QString configPath = joinPath(_workDir, kConfigFile);
    writeOwnerOnlyFile(configPath, config.toUtf8());
    debugLog(kTag + QStringLiteral("config written to ") + configPath);

    RunOptions checkOptions;
    checkOptions.timeout = _limits.checkTimeout;
    const ProcessResult check =
        co_await _processes.run(*_exePath, checkArguments(configPath), checkOptions);
    ensureAlive(self);
    if (check.exitCode != 0) {
        throw StateError(kConfigInvalid + runOutputForUser(check, checkOptions.timeout));
    }

    const QString logFile = logPath();
    if (_log) {
        // An earlier run whose process has not ended yet writes no more into the new file.
        closeLog(_log);
    }
    auto log = std::make_shared<QFile>(logFile);
    if (!log->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw std::runtime_error(QString("%1: %2").arg(logFile, log->errorString()).toStdString());
    }
    _log = log;
    _tail.clear();

    const QString staged = joinPath(_workDir, kStagedProgram);
    // Held until the start is decided: sing-box loads wintun.dll while it comes up.
    std::vector<std::unique_ptr<PinnedFile>> pinned;
    try {
        pinned = stageVerified();
    } catch (...) {
        closeLog(log);
        throw;
    }
    debugLog(kTag + QStringLiteral("spawning %1 (log → %2)").arg(staged, logFile));

    std::shared_ptr<ChildProcess> process;
    try {
        process = co_await _startElevated(staged, runArguments(configPath), _workDir);
    } catch (...) {
        if (self) {
            closeLog(log);
        }
        throw;
    }
    ensureAlive(self);
    _process = process;
    _children.push_back(process);
    listen(process, log);

    co_await _sleeper.sleep(kSurvivalWait);
    ensureAlive(self);
    const bool dead = co_await _isDead(process);
    ensureAlive(self);
    // A disconnect during the wait has told it to end; it may just not have gone yet.
    const bool stopped = _process != process;
    if (!dead && !stopped) {
        watchExit(process, log);
        co_await requireTunnelCarriesTraffic();
        co_return;
    }
    if (_process == process) {
        _process.reset();
    }
    closeLog(log);
    throw StateError(kExitedEarly.arg(logFile, _tail.join(QStringLiteral("\n"))));
}

QCoro::Task<> SingBoxWindows::requireTunnelCarriesTraffic() {
    QPointer<SingBoxWindows> self(this);
    // sing-box sets its routes, metric and DNS itself; running is not yet carrying.
    TunnelCheck check(_processes, _limits.toolTimeout);
    TunnelExpectation expected;
    expected.adapter = kAdapterName;
    const QStringList missing = co_await check.missing(expected);
    ensureAlive(self);
    if (missing.isEmpty()) {
        co_return;
    }
    debugLog(kTag + QStringLiteral("tunnel does not carry the traffic: ") +
             missing.join(QStringLiteral("; ")));
    co_await disconnect();
    throw StateError(tunnelNotCarryingMessage(kAdapterName, missing));
}

QCoro::Task<> SingBoxWindows::disconnect() {
    std::shared_ptr<ChildProcess> process = std::exchange(_process, nullptr);
    if (!process) {
        co_return;
    }
    // Taken with the process: a connect that starts during the pause sets its own.
    const QMetaObject::Connection stdoutSub = std::exchange(_stdoutSub, {});
    const QMetaObject::Connection stderrSub = std::exchange(_stderrSub, {});
    process->kill();
    co_await _sleeper.sleep(kTerminatePause);
    process->kill();
    QObject::disconnect(stdoutSub);
    QObject::disconnect(stderrSub);
}

QCoro::Task<> SingBoxWindows::stopLeftover() {
    // Only processes of our staged copy: another program's sing-box.exe (another VPN client's
    // core) is none of our business.
    const QString staged = joinPath(stagingFolder(), kStagedProgram);
    const QList<qint64> leftovers = _processes.processIdsOf(staged);
    RunOptions options;
    options.timeout = _limits.toolTimeout;
    for (const qint64 processId : leftovers) {
        const QStringList arguments = taskkillArguments(processId);
        QString failure;
        try {
            // "Not found" is as good as stopped; only a tool that cannot run is worth a line.
            const ProcessResult result = co_await _processes.run(kTaskkill, arguments, options);
            if (result.timedOut) {
                failure = QStringLiteral("no answer within %1 ms").arg(options.timeout->count());
            }
        } catch (const std::exception& error) {
            failure = errorText(error);
        }
        if (!failure.isEmpty()) {
            debugLog(kTag + kTaskkill + u' ' + arguments.join(u' ') + QStringLiteral(" failed: ") +
                     failure);
        }
    }
}

void SingBoxWindows::releaseOnExit() {
    for (const std::shared_ptr<ChildProcess>& child : _children) {
        QObject::disconnect(child.get(), nullptr, this, nullptr);
    }
    if (_process) {
        _process->release();
    }
    if (_log) {
        closeLog(_log);
    }
}

void SingBoxWindows::secureWorkDir() {
    if (!makeAdminOnlyFolder(_workDir)) {
        throw StateError(kUnsafeFolder.arg(_workDir));
    }
}

std::vector<std::unique_ptr<PinnedFile>> SingBoxWindows::stageVerified() {
    std::vector<std::unique_ptr<PinnedFile>> pinned;
    pinned.push_back(stageAndPin(*_exePath, joinPath(_workDir, kStagedProgram)));
    const QString stagedWintun = joinPath(_workDir, kWintun);
    if (_wintunPath && QFileInfo(*_wintunPath).isFile()) {
        pinned.push_back(stageAndPin(*_wintunPath, stagedWintun));
    } else if (QFileInfo(stagedWintun).exists() || QFileInfo(stagedWintun).isSymLink()) {
        // Nothing shipped to compare it with, and sing-box would load it from its folder.
        if (!QFile::remove(stagedWintun)) {
            throw StateError(kStrayLibrary.arg(stagedWintun));
        }
    }
    return pinned;
}

std::unique_ptr<PinnedFile> SingBoxWindows::stageAndPin(const QString& source,
                                                        const QString& target) {
    const std::optional<QByteArray> shipped = fileSha256(source);
    std::unique_ptr<PinnedFile> staged = PinnedFile::open(target);
    // A copy equal to the shipped file stays: a sing-box still ending may hold it.
    if (!shipped || !staged || staged->sha256() != shipped) {
        staged.reset();
        _stageFile(source, target);
        staged = PinnedFile::open(target);
    }
    if (!shipped || !staged || staged->sha256() != shipped) {
        debugLog(kTag + QStringLiteral("refusing %1: it differs from %2").arg(target, source));
        throw StateError(kStagedMismatch.arg(target, source));
    }
    return staged;
}

void SingBoxWindows::_stageFile(const QString& source, const QString& target) {
    // Replaced rather than overwritten: copying never writes over an existing file.
    if (QFileInfo::exists(target)) {
        QFile::remove(target);
    }
    QFile file(source);
    if (!file.copy(target)) {
        debugLog(kTag +
                 QStringLiteral("stage %1 → %2: %3").arg(source, target, file.errorString()));
    }
}

QCoro::Task<std::shared_ptr<ChildProcess>> SingBoxWindows::_startElevated(QString program,
                                                                          QStringList arguments,
                                                                          QString workingFolder) {
    // The client runs elevated, and a child inherits its rights.
    StartOptions options;
    options.decoding = OutputDecoding::Utf8;
    options.splitLines = true;
    options.workingDirectory = workingFolder;
    std::unique_ptr<ChildProcess> child = co_await _processes.start(program, arguments, options);
    co_return std::shared_ptr<ChildProcess>(std::move(child));
}

QCoro::Task<bool> SingBoxWindows::_isDead(std::shared_ptr<ChildProcess> process) {
    // Awaited apart from the condition: GCC 12 has miscompiled awaits inside conditionals.
    if (process->isRunning()) {
        const bool exited =
            co_await signalWithin(process.get(), &ChildProcess::exited, kExitCodeWait);
        if (!exited) {
            co_return false;
        }
    }
    const int code = co_await process->waitForExit();
    debugLog(kTag + QStringLiteral("already exited with %1").arg(code));
    co_return true;
}

void SingBoxWindows::_appendTail(const QString& line) {
    _tail.append(line.size() <= kTailLineLength ? line
                                                : line.left(kTailLineLength) + QChar(0x2026));
    if (_tail.size() > kTailLines) {
        _tail.remove(0, _tail.size() - kTailLines);
    }
}

void SingBoxWindows::listen(const std::shared_ptr<ChildProcess>& process,
                            const std::shared_ptr<QFile>& log) {
    _stdoutSub = QObject::connect(
        process.get(), &ChildProcess::standardOutputText, this, [this, log](const QString& line) {
            onLine(*log, QStringLiteral("[out] "), QStringLiteral("[singbox/out] "), line);
        });
    _stderrSub = QObject::connect(
        process.get(), &ChildProcess::standardErrorText, this, [this, log](const QString& line) {
            onLine(*log, QStringLiteral("[err] "), QStringLiteral("[singbox/err] "), line);
        });
}

void SingBoxWindows::onLine(QFile& log, const QString& filePrefix, const QString& logPrefix,
                            const QString& output) {
    const QString line = withoutColours(output);
    if (isTrafficLine(line)) {
        return;
    }
    if (log.isOpen() && log.pos() >= kMaxLogBytes) {
        // A sing-box that never stops writing must not fill the disk; the start of its output,
        // where the reasons are, stays.
        log.write(QByteArrayLiteral("[qvarn] log cut: sing-box wrote more than 16 MiB\n"));
        log.close();
    }
    if (log.isOpen()) {
        // Flushed line by line: the log is read while sing-box runs, and a writer left open by
        // a process that ends late must have nothing pending for the next run's file.
        log.write((filePrefix + line + QStringLiteral("\n")).toUtf8());
        log.flush();
    }
    _appendTail(line);
    debugLog(logPrefix + line);
}

void SingBoxWindows::watchExit(const std::shared_ptr<ChildProcess>& process,
                               const std::shared_ptr<QFile>& log) {
    ChildProcess* watched = process.get();
    QObject::connect(watched, &ChildProcess::exited, this, [this, watched, log](int exitCode) {
        debugLog(kTag + QStringLiteral("process exited with %1").arg(exitCode));
        closeLog(log);
        // Still owned by _children, so this never destroys the sender inside its own signal.
        if (_process.get() == watched) {
            _process.reset();
        }
    });
}

void SingBoxWindows::closeLog(const std::shared_ptr<QFile>& log) {
    if (log->isOpen()) {
        log->flush();
        log->close();
    }
    if (_log == log) {
        _log.reset();
    }
}

void SingBoxWindows::forgetEndedProcesses() {
    std::erase_if(_children, [](const std::shared_ptr<ChildProcess>& child) {
        return !child->isRunning() && child.use_count() == 1;
    });
}

namespace detail {

SingBoxWindowsAdapter::SingBoxWindowsAdapter(ProcessRunner& processes, SystemInfo& system,
                                             Sleeper& sleeper, SingBoxLimits limits)
    : _engine(processes, system, sleeper, limits) {}

QCoro::Task<> SingBoxWindowsAdapter::connectVless(QString vlessOutbound) {
    // Built first: an outbound that is not a JSON object fails before anything is written.
    const QString config = SingBoxConfig::forVlessTun(vlessOutbound);
    co_await _engine.connect(config);
}

QCoro::Task<> SingBoxWindowsAdapter::connect(TunnelConfigDto config) {
    return connectVless(config.vless_outbound);
}

QCoro::Task<> SingBoxWindowsAdapter::disconnect() {
    co_await _engine.disconnect();
}

QCoro::Task<> SingBoxWindowsAdapter::stopLeftover() {
    co_await _engine.stopLeftover();
}

void SingBoxWindowsAdapter::releaseOnExit() {
    _engine.releaseOnExit();
}

}  // namespace detail

}  // namespace qvarn
