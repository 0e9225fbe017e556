/*
 * Runs the tunnel engines one operation at a time and publishes the resulting state. Each queued
 * operation waits for its turn and keeps it in a local until the coroutine ends; connect() then
 * stops all engines, pauses, and starts the one that fits the configuration. The service may be
 * destroyed while a coroutine is suspended, so a QPointer is checked after a co_await before
 * members are used again. releaseOnExit() is the exception to the queue, as it must not wait.
 */
#include "vpn/vpn_service.h"

#include <QPointer>

#include "base/state_error.h"
#include "platform/clock.h"
#include "platform/debug_log.h"
#include "platform/process_runner.h"
#include "platform/system_info.h"

namespace qvarn {

namespace {

// Lets the system drop the routes and adapters of the stopped engines before the next engine
// or a backend call relies on the physical network.
constexpr std::chrono::milliseconds settlePause{350};

// Shared by the static functions that create, replace, clear and look up the instance. As a
// function-local static, the slot comes into being on first use.
std::unique_ptr<VpnService>& instanceSlot() {
    static std::unique_ptr<VpnService> slot;
    return slot;
}

// Fills in only the empty pieces, so a test can replace the process runner alone and keep the rest
// real. The limits pass through unchanged.
VpnPlatform withRealPlatform(VpnPlatform platform) {
    if (!platform.processRunner) {
        platform.processRunner = std::make_shared<QtProcessRunner>();
    }
    if (!platform.systemInfo) {
        platform.systemInfo = std::make_shared<HostSystemInfo>();
    }
    if (!platform.sleeper) {
        platform.sleeper = std::make_shared<TimerSleeper>();
    }
    return platform;
}

// A stop that fails at once or on completion is the same to every caller: it is over.
template <typename Stop>
QCoro::Task<std::optional<QString>> runStop(Stop stop) {
    try {
        // The call itself sits inside the try, so an exception thrown before any task exists is
        // caught as well. The callable is a by-value parameter and so lives in this coroutine's
        // frame during the wait.
        co_await stop();
    } catch (const std::exception& error) {
        co_return errorText(error);
    } catch (...) {
        co_return QStringLiteral("unknown error");
    }
    co_return std::nullopt;
}

// How one engine's part of the user's disconnect ended.
struct StopOutcome {
    std::optional<QString> failure;
    // Set when the engine's tunnel is still up: the message for the user.
    std::optional<QString> stillUp;
};

QCoro::Task<StopOutcome> runDisconnect(TunnelEngine& engine) {
    try {
        co_await engine.disconnect();
    } catch (const StateError& error) {
        co_return StopOutcome{.failure = error.text(), .stillUp = error.message()};
    } catch (const std::exception& error) {
        co_return StopOutcome{.failure = errorText(error)};
    } catch (...) {
        co_return StopOutcome{.failure = QStringLiteral("unknown error")};
    }
    co_return StopOutcome{};
}

}  // namespace

std::optional<qint64> tunnelServerId(VpnState shown, const std::optional<TunnelConfigDto>& config) {
    // The configuration outlives a failure or a disconnect, so the state has to be tested too:
    // after a failed connect the result is none although a configuration is present.
    const bool inUse = shown == VpnState::connected || shown == VpnState::connecting;
    return inUse && config ? std::optional(config->server_id) : std::nullopt;
}

QString vpnStateName(VpnState state) {
    switch (state) {
        case VpnState::disconnected:
            return QStringLiteral("disconnected");
        case VpnState::connecting:
            return QStringLiteral("connecting");
        case VpnState::connected:
            return QStringLiteral("connected");
        case VpnState::error:
            return QStringLiteral("error");
    }
    return QStringLiteral("disconnected");
}

VpnService& VpnService::instance() {
    auto& slot = instanceSlot();
    if (!slot) {
        // The constructor is private, so std::make_unique could not call it.
        slot.reset(new VpnService(withRealPlatform({})));
    }
    return *slot;
}

VpnService& VpnService::resetInstance(VpnPlatform platform) {
    auto& slot = instanceSlot();
    // The old service goes before the new one is built; a single reset(new ...) would let both
    // exist for a moment.
    slot.reset();
    slot.reset(new VpnService(withRealPlatform(std::move(platform))));
    return *slot;
}

void VpnService::clearInstance() {
    instanceSlot().reset();
}

VpnService* VpnService::existingInstance() {
    return instanceSlot().get();
}

// The engines work with objects that _platform owns, so _platform must stay declared before them:
// it is then built first and destroyed last. _engines holds plain pointers into the unique_ptrs,
// listed in stopping order.
VpnService::VpnService(VpnPlatform platform)
    : _platform(std::move(platform)),
      _awg(std::make_unique<AwgWindows>(*_platform.processRunner, *_platform.systemInfo,
                                        _platform.awgLimits)),
      _stelm(std::make_unique<StelmWindows>(*_platform.processRunner, *_platform.systemInfo,
                                            *_platform.sleeper, _platform.stelmLimits)),
      _singBox(std::make_unique<detail::SingBoxWindowsAdapter>(
          *_platform.processRunner, *_platform.systemInfo, *_platform.sleeper,
          _platform.singBoxLimits)),
      _engines{_singBox.get(), _awg.get(), _stelm.get()} {}

VpnService::~VpnService() = default;

QMetaObject::Connection VpnService::listen(QObject* context,
                                           std::function<void(VpnState)> listener) {
    // A queued listener runs from the event loop after _emit() has returned, so state() may
    // already be newer than the value it is handed. The connection ends when the context object is
    // destroyed.
    return QObject::connect(this, &VpnService::stateStream, context, std::move(listener),
                            Qt::QueuedConnection);
}

QCoro::Task<> VpnService::connect(TunnelConfigDto config) {
    QPointer<VpnService> self(this);
    const OperationQueue::Turn turn = co_await _operations.next();
    if (!self) {
        co_return;
    }
    co_await stopAllEngines();
    if (!self) {
        co_return;
    }
    // Set before the state changes, so whoever reacts to "connecting" by reading currentConfig()
    // finds the new server.
    _currentConfig = config;
    _emit(VpnState::connecting);
    debugLog(
        QStringLiteral("[vpn] connecting kind=%1 to %2").arg(config.kind, config.server_endpoint));
    std::exception_ptr failure;
    try {
        co_await _connectWindows(config);
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure is held back until after this check: if the service went away during the
    // attempt, the coroutine ends quietly instead of rethrowing.
    if (!self) {
        co_return;
    }
    if (!failure) {
        _emit(VpnState::connected);
        co_return;
    }
    // C++ keeps no stack trace with an exception; the error text names the failing step.
    debugLog(QStringLiteral("[vpn] connect failed: ") + errorText(failure));
    // The state is already "error" by the time the caller receives the exception.
    _emit(VpnState::error);
    std::rethrow_exception(failure);
}

// Not a coroutine: it passes the engine's own task on, and anything thrown before that task exists
// still lands in the try block of connect().
QCoro::Task<> VpnService::_connectWindows(TunnelConfigDto config) {
    TunnelEngine& engine = engineFor(config);
    return engine.connect(std::move(config));
}

TunnelEngine& VpnService::engineFor(const TunnelConfigDto& config) {
    if (config.isVless()) {
        return *_singBox;
    }
    if (config.isStelmWhite() || config.isStelm()) {
        return *_stelm;
    }
    // The fallback: a configuration that is neither VLESS nor either Stelm kind ends up here.
    return *_awg;
}

// Emits nothing, so state() reads the same as before.
QCoro::Task<> VpnService::stopEngines() {
    QPointer<VpnService> self(this);
    const OperationQueue::Turn turn = co_await _operations.next();
    if (self) {
        co_await stopAllEngines();
    }
}

// The caller must already hold the turn; calling stopEngines() from inside an operation would
// queue behind that very operation. One engine's failure does not keep the next from being
// stopped, and the pause follows even if nothing was running.
QCoro::Task<> VpnService::stopAllEngines() {
    QPointer<VpnService> self(this);
    for (TunnelEngine* engine : _engines) {
        co_await runStop([engine] { return engine->stop(); });
        if (!self) {
            co_return;
        }
    }
    co_await _platform.sleeper->sleep(settlePause);
}

QCoro::Task<> VpnService::disconnect() {
    QPointer<VpnService> self(this);
    const OperationQueue::Turn turn = co_await _operations.next();
    if (!self) {
        co_return;
    }
    StopOutcome outcome;
    for (TunnelEngine* engine : _engines) {
        outcome = co_await runDisconnect(*engine);
        if (!self) {
            co_return;
        }
        if (outcome.failure) {
            break;
        }
    }
    if (outcome.failure) {
        debugLog(QStringLiteral("[vpn] disconnect error: ") + *outcome.failure);
    }
    // Only stillUp decides the outcome; a failure without it is logged and the state still becomes
    // disconnected. The message is stored before the signal so that a listener can read
    // lastError() at once.
    if (outcome.stillUp) {
        _lastError = *outcome.stillUp;
        _emit(VpnState::error);
        co_return;
    }
    _emit(VpnState::disconnected);
}

QCoro::Task<> VpnService::stopLeftoverTunnels() {
    QPointer<VpnService> self(this);
    const OperationQueue::Turn turn = co_await _operations.next();
    if (!self) {
        co_return;
    }
    // Leftovers of an earlier run go first, then the ordinary stop. Errors from both are
    // swallowed, so the state ends as disconnected whatever the engines report.
    for (TunnelEngine* engine : _engines) {
        co_await runStop([engine] { return engine->stopLeftover(); });
        if (!self) {
            co_return;
        }
    }
    co_await stopAllEngines();
    if (self) {
        _emit(VpnState::disconnected);
    }
}

// Takes no turn, so it can run while a queued operation is suspended. Engines that do not override
// the call do nothing.
void VpnService::releaseOnExit() {
    for (TunnelEngine* engine : _engines) {
        engine->releaseOnExit();
    }
}

void VpnService::_emit(VpnState state) {
    // Stored first, so a directly connected slot that calls state() sees the new value. Repeats
    // are not filtered: two disconnects in a row signal twice.
    _state = state;
    Q_EMIT stateStream(state);
}

}  // namespace qvarn
