#pragma once

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "api/models.h"
#include "platform/app_version.h"

namespace qvarn {

class Clock;
class QVApiClient;
class SettingsStore;
class SharedOperation;
class Sleeper;

enum class UpdateCheckPhase { idle, checking, updateAvailable, current, failed };
// Where an update itself stands; this version never downloads, so it stays idle.
enum class UpdatePhase { idle };

QString updateCheckPhaseName(UpdateCheckPhase phase);

// The release record that announces nothing.
ReleaseCheck neutralReleaseCheck();

// What the release check decided for the installed build. Every change replaces the whole
// value.
struct UpdateState {
    ReleaseCheck check = neutralReleaseCheck();
    qint64 currentVersionCode = 0;
    QString currentVersionName = QStringLiteral("0.0.0");
    // The latest_version_code whose banner the user hid; 0 when never.
    qint64 dismissedVersionCode = 0;
    UpdateCheckPhase checkPhase = UpdateCheckPhase::idle;
    UpdatePhase phase = UpdatePhase::idle;
    // When the last successful check finished (local time).
    std::optional<QDateTime> lastCheckedAt;
    // The message for the user after a failed check.
    std::optional<QString> checkError;

    struct Changes {
        std::optional<ReleaseCheck> check;
        std::optional<QString> checkError;
        std::optional<UpdateCheckPhase> checkPhase;
        bool clearCheckError = false;  // wins over checkError
        std::optional<qint64> dismissedVersionCode;
        std::optional<QDateTime> lastCheckedAt;
    };
    UpdateState copyWith(Changes changes) const;

    // A required update: the app may not be used until the newer build is installed.
    bool blocksApp() const;
    // An optional or recommended update whose banner the user has not hidden.
    bool hasOptionalBanner() const;

    bool operator==(const UpdateState&) const = default;
};

// The app-wide release checker: asks the backend which release is current for Windows,
// remembers an announced update across restarts, and keeps the user's banner dismissal.
// At most one check runs at a time; later callers join it.
class UpdaterNotifier : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool blocksApp READ blocksApp NOTIFY stateChanged)
    Q_PROPERTY(bool hasOptionalBanner READ hasOptionalBanner NOTIFY stateChanged)
    Q_PROPERTY(QString checkPhase READ checkPhaseName NOTIFY stateChanged)
    Q_PROPERTY(QString checkError READ checkErrorText NOTIFY stateChanged)
    Q_PROPERTY(QString currentVersionName READ currentVersionName NOTIFY stateChanged)
    Q_PROPERTY(bool hasLatestVersion READ hasLatestVersion NOTIFY stateChanged)
    Q_PROPERTY(QString latestVersion READ latestVersion NOTIFY stateChanged)
    Q_PROPERTY(QString importance READ importance NOTIFY stateChanged)
    Q_PROPERTY(bool hasDownloadUrl READ hasDownloadUrl NOTIFY stateChanged)
    Q_PROPERTY(QString downloadUrl READ downloadUrl NOTIFY stateChanged)
    Q_PROPERTY(QString releaseNotes READ releaseNotes NOTIFY stateChanged)

public:
    static constexpr const char* cacheKey = "qv_last_release_policy_v2";
    static constexpr const char* dismissedKey = "qv_dismissed_update_code";
    static constexpr int maxAttemptsLimit = 3;

    using ClientSource = std::function<std::shared_ptr<QVApiClient>()>;

    UpdaterNotifier(ClientSource client, SettingsStore& settings, Sleeper& sleeper, Clock& clock,
                    AppVersion version, QObject* parent = nullptr);
    ~UpdaterNotifier() override;

    const UpdateState& state() const { return _state; }

    // Takes the installed version, the dismissal and a still applicable cached release record,
    // asking the backend nothing, so a cached required update blocks from the first moment.
    // Once per process; later calls do nothing.
    void applyCachedRelease();
    // Starts the checker: applies the cache (when not done yet), then checks with up to three
    // attempts. Runs once per process; every call waits for that same run.
    QCoro::Task<> bootstrap();
    // One check with maxAttempts clamped to 1..3, waiting 1 s after the first failed attempt
    // and 2 s after the second. A call while a check runs joins it (its maxAttempts ignored).
    // Never fails: a failed check ends in checkPhase failed with checkError set.
    QCoro::Task<> check(int maxAttempts = 1);
    // Hides the banner for the current latest_version_code, also across restarts.
    Q_INVOKABLE void dismissCurrent();

    bool blocksApp() const { return _state.blocksApp(); }
    bool hasOptionalBanner() const { return _state.hasOptionalBanner(); }
    QString checkPhaseName() const { return updateCheckPhaseName(_state.checkPhase); }
    QString checkErrorText() const { return _state.checkError.value_or(QString()); }
    QString currentVersionName() const { return _state.currentVersionName; }
    bool hasLatestVersion() const { return _state.check.latest_version.has_value(); }
    QString latestVersion() const { return _state.check.latest_version.value_or(QString()); }
    QString importance() const { return _state.check.importance; }
    bool hasDownloadUrl() const { return _state.check.download_url.has_value(); }
    QString downloadUrl() const { return _state.check.download_url.value_or(QString()); }
    QString releaseNotes() const { return _state.check.release_notes.value_or(QString()); }

Q_SIGNALS:
    // A new state (not sent for the state present when a watcher connects).
    void stateChanged();

private:
    QCoro::Task<> runBootstrap(std::shared_ptr<SharedOperation> operation);
    QCoro::Task<> runCheck(std::shared_ptr<SharedOperation> operation, int attempts);
    QCoro::Task<> performCheck(int attempts);
    // The stored record when it still announces an update newer than this build; a record
    // that no longer applies or cannot be read is removed.
    std::optional<ReleaseCheck> readCachedCheck(qint64 currentVersionCode);
    // Keeps an announced update for the next start, forgets it once nothing is announced.
    void storeCheck(const ReleaseCheck& check);
    void setState(UpdateState state);

    ClientSource _client;
    SettingsStore& _settings;
    Sleeper& _sleeper;
    Clock& _clock;
    AppVersion _version;
    UpdateState _state;
    std::shared_ptr<SharedOperation> _bootstrap;
    bool _cacheApplied = false;
    std::shared_ptr<SharedOperation> _checkInFlight;
};

}  // namespace qvarn
