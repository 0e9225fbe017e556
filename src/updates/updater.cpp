#include "updates/updater.h"
#include "base/state_error.h"

#include <QPointer>
#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "api/client.h"
#include "base/shared_operation.h"
#include "platform/clock.h"
#include "platform/debug_log.h"
#include "platform/settings_store.h"
#include "updates/release_cache.h"

namespace qvarn {

namespace {

const QString checkFailedMessage =
    QStringLiteral("Не удалось проверить обновления. Проверьте интернет.");

}  // namespace

QString updateCheckPhaseName(UpdateCheckPhase phase) {
    switch (phase) {
        case UpdateCheckPhase::checking:
            return QStringLiteral("checking");
        case UpdateCheckPhase::updateAvailable:
            return QStringLiteral("updateAvailable");
        case UpdateCheckPhase::current:
            return QStringLiteral("current");
        case UpdateCheckPhase::failed:
            return QStringLiteral("failed");
        case UpdateCheckPhase::idle:
            break;
    }
    return QStringLiteral("idle");
}

ReleaseCheck neutralReleaseCheck() {
    ReleaseCheck check;
    check.update_available = false;
    check.importance = QStringLiteral("optional");
    check.is_critical = false;
    return check;
}

UpdateState UpdateState::copyWith(Changes changes) const {
    UpdateState next = *this;
    if (changes.check) {
        next.check = std::move(*changes.check);
    }
    if (changes.checkError) {
        next.checkError = std::move(changes.checkError);
    }
    if (changes.clearCheckError) {
        next.checkError.reset();
    }
    if (changes.checkPhase) {
        next.checkPhase = *changes.checkPhase;
    }
    if (changes.dismissedVersionCode) {
        next.dismissedVersionCode = *changes.dismissedVersionCode;
    }
    if (changes.lastCheckedAt) {
        next.lastCheckedAt = std::move(changes.lastCheckedAt);
    }
    return next;
}

bool UpdateState::blocksApp() const {
    const qint64 latest = check.latest_version_code.value_or(0);
    const qint64 minimum = check.minimum_supported_version_code.value_or(0);
    const bool required = check.is_critical || check.importance == QLatin1String("required") ||
                          currentVersionCode < minimum;
    return check.update_available && required && currentVersionCode < latest;
}

bool UpdateState::hasOptionalBanner() const {
    const qint64 latest = check.latest_version_code.value_or(0);
    return check.update_available && !blocksApp() && currentVersionCode < latest &&
           dismissedVersionCode < latest;
}

UpdaterNotifier::UpdaterNotifier(ClientSource client, SettingsStore& settings, Sleeper& sleeper,
                                 Clock& clock, AppVersion version, QObject* parent)
    : QObject(parent),
      _client(std::move(client)),
      _settings(settings),
      _sleeper(sleeper),
      _clock(clock),
      _version(std::move(version)) {}

UpdaterNotifier::~UpdaterNotifier() = default;

QCoro::Task<> UpdaterNotifier::bootstrap() {
    if (!_bootstrap) {
        _bootstrap = std::make_shared<SharedOperation>();
        runBootstrap(_bootstrap);
    }
    co_await SharedOperation::join(_bootstrap);
}

void UpdaterNotifier::applyCachedRelease() {
    if (std::exchange(_cacheApplied, true)) {
        return;
    }
    UpdateState start;
    start.currentVersionCode = _version.versionCode();
    start.currentVersionName = _version.versionText;
    start.dismissedVersionCode = _settings.integer(QLatin1String(dismissedKey)).value_or(0);
    start.check = readCachedCheck(start.currentVersionCode).value_or(neutralReleaseCheck());
    // A cached required update blocks from here on, before any answer arrives.
    setState(std::move(start));
}

QCoro::Task<> UpdaterNotifier::runBootstrap(std::shared_ptr<SharedOperation> operation) {
    applyCachedRelease();
    co_await check(maxAttemptsLimit);
    operation->finish();
}

QCoro::Task<> UpdaterNotifier::check(int maxAttempts) {
    std::shared_ptr<SharedOperation> operation = _checkInFlight;
    if (!operation) {
        operation = std::make_shared<SharedOperation>();
        _checkInFlight = operation;
        runCheck(operation, std::clamp(maxAttempts, 1, maxAttemptsLimit));
    }
    co_await SharedOperation::join(std::move(operation));
}

QCoro::Task<> UpdaterNotifier::runCheck(std::shared_ptr<SharedOperation> operation, int attempts) {
    QPointer<UpdaterNotifier> self(this);
    co_await performCheck(attempts);
    if (self && self->_checkInFlight == operation) {
        self->_checkInFlight.reset();
    }
    operation->finish();
}

QCoro::Task<> UpdaterNotifier::performCheck(int attempts) {
    QPointer<UpdaterNotifier> self(this);
    setState(_state.copyWith({.checkPhase = UpdateCheckPhase::checking, .clearCheckError = true}));
    QString lastError;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        std::exception_ptr failure;
        try {
            const std::shared_ptr<QVApiClient> client = _client();
            ReleaseCheck record = co_await client->checkForUpdate(_state.currentVersionCode);
            if (!self) {
                co_return;
            }
            const UpdateCheckPhase phase = record.update_available
                                               ? UpdateCheckPhase::updateAvailable
                                               : UpdateCheckPhase::current;
            setState(_state.copyWith({.check = record,
                                      .checkPhase = phase,
                                      .clearCheckError = true,
                                      .lastCheckedAt = _clock.now()}));
            storeCheck(record);
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) {
            co_return;
        }
        lastError = qvarn::errorText(failure);
        if (attempt < attempts) {
            co_await _sleeper.sleep(std::chrono::seconds(attempt));
            if (!self) {
                co_return;
            }
        }
    }
    setState(_state.copyWith(
        {.checkError = checkFailedMessage, .checkPhase = UpdateCheckPhase::failed}));
    debugLog(
        QStringLiteral("Update check failed after %1 attempts: %2").arg(attempts).arg(lastError));
}

std::optional<ReleaseCheck> UpdaterNotifier::readCachedCheck(qint64 currentVersionCode) {
    const QString key = QLatin1String(cacheKey);
    CachedRelease cached = readReleaseCache(_settings.text(key), currentVersionCode);
    if (cached.forget) {
        _settings.remove(key);
    }
    return std::move(cached.record);
}

void UpdaterNotifier::storeCheck(const ReleaseCheck& check) {
    const QString key = QLatin1String(cacheKey);
    const bool stored = check.update_available ? _settings.setText(key, releaseCacheText(check))
                                               : _settings.remove(key);
    if (!stored) {
        throw std::runtime_error("the release policy could not be saved");
    }
}

void UpdaterNotifier::dismissCurrent() {
    const std::optional<qint64> latest = _state.check.latest_version_code;
    if (!latest) {
        return;
    }
    // A write that fails still hides the banner for this run.
    _settings.setInteger(QLatin1String(dismissedKey), *latest);
    setState(_state.copyWith({.dismissedVersionCode = *latest}));
}

void UpdaterNotifier::setState(UpdateState state) {
    _state = std::move(state);
    Q_EMIT stateChanged();
}

}  // namespace qvarn
