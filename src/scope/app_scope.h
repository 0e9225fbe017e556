#pragma once

#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "api/api_timeouts.h"
#include "api/models.h"
#include "connection/health_probe_options.h"
#include "connection/public_endpoints.h"
#include "diagnosis/diagnosis_endpoints.h"
#include "diagnosis/diagnosis_limits.h"
#include "platform/app_version.h"
#include "servers/auto_choice.h"
#include "servers/ping_options.h"
#include "session/device_identity.h"
#include "state/async_value.h"
#include "state/observable.h"

namespace qvarn {

class AutoModeController;
struct AutoModeContext;
struct ConnectContext;
struct DeviceRegistrationContext;
enum class NetworkZone;
class AutoModeStatusNotifier;
class Clipboard;
class Clock;
class ColorSchemeWatcher;
class FilterEngine;
class HostResolver;
class KillSwitchNotifier;
class NetworkDiagnosisNotifier;
class QVApiClient;
class PingNotifier;
class ProcessRunner;
class SavedConnections;
class SessionRevival;
struct SessionRevivalContext;
class SecretStore;
class SessionNotifier;
class SettingsStore;
class Sleeper;
class SplitNotifier;
class StartupSettingsNotifier;
class SupportLog;
class SystemInfo;
class ThemeNotifier;
class Timers;
class TransportPrefNotifier;
class AutoModeSettingsNotifier;
class UpdaterNotifier;
class UrlOpener;
class VpnStreamNotifier;

// What a test or the demo puts in place of the production pieces. Anything left empty is
// created on first use from the real platform.
struct AppScopeOverrides {
    std::shared_ptr<SettingsStore> settingsStore;
    std::shared_ptr<SecretStore> secretStore;
    std::shared_ptr<ProcessRunner> processRunner;
    std::shared_ptr<SystemInfo> systemInfo;
    // The system's light or dark setting as it changes; polled from systemInfo when empty.
    std::shared_ptr<ColorSchemeWatcher> colorSchemeWatcher;
    std::shared_ptr<UrlOpener> urlOpener;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<Sleeper> sleeper;
    std::optional<QString> apiBaseUrl;
    // Extra trust for the backend's TLS (the test and demo CA); production uses the system's.
    std::optional<QSslConfiguration> tlsConfiguration;
    std::optional<PublicEndpoints> publicEndpoints;
    // Shorter backend time limits for tests.
    std::optional<ApiTimeouts> apiTimeouts;
    // The installed build; the build settings when empty.
    std::optional<AppVersion> appVersion;
    // A shorter latency-probe limit and a loopback fallback port for tests.
    std::optional<PingOptions> pingOptions;
    // Background timers (the health checks), fired by hand in tests.
    std::shared_ptr<Timers> timers;
    // Shorter health-probe limits and a loopback gateway port for tests.
    std::optional<HealthProbeOptions> healthProbeOptions;
    // The network diagnosis: loopback stand-ins for its public sites and resolver, shorter
    // limits, and the system resolver's stand-in.
    std::optional<DiagnosisEndpoints> diagnosisEndpoints;
    std::optional<DiagnosisLimits> diagnosisLimits;
    std::shared_ptr<HostResolver> hostResolver;
    // The support log on disk; by default in the application-support folder's "logs".
    std::shared_ptr<SupportLog> supportLog;
    // Where the last account, server list and tunnel configurations are saved. By default the
    // application-support folder's "saved"; beside a test's or the demo's own settings store
    // they stay in memory unless a folder is given here.
    std::optional<QString> savedFolder;
    // The kill switch's packet filter; the system's when empty.
    std::function<std::unique_ptr<FilterEngine>()> filterEngine;
};

// The composition root: owns every app-wide holder, each created on first access, and hands
// each use case the small context of what that case uses.
class AppScope : public QObject {
    Q_OBJECT

public:
    explicit AppScope(AppScopeOverrides overrides = {}, QObject* parent = nullptr);
    ~AppScope() override;

    // Platform.
    SettingsStore& settingsStore();
    SecretStore& secretStore();
    ProcessRunner& processRunner();
    SystemInfo& systemInfo();
    ColorSchemeWatcher& colorSchemeWatcher();
    UrlOpener& urlOpener();
    Clipboard& clipboard();
    Clock& clock();
    Sleeper& sleeper();
    Timers& timers();
    SupportLog& supportLog();
    const std::optional<QSslConfiguration>& tlsConfiguration() const { return _tlsConfiguration; }
    const PublicEndpoints& publicEndpoints() const { return _publicEndpoints; }
    const AppVersion& appVersion() const { return _appVersion; }

    // Holders.
    Observable<QString>& apiBaseUrlProvider() { return _apiBaseUrl; }
    // The backend client for the current base URL; built anew after the base URL changed
    // (apiClientChanged). Calls in flight keep the client they started on alive.
    std::shared_ptr<QVApiClient> apiClientProvider();
    ThemeNotifier& themeProvider();
    TransportPrefNotifier& transportPrefProvider();
    AutoModeSettingsNotifier& autoModeSettingsProvider();
    SplitNotifier& splitProvider();
    PingNotifier& pingProvider();
    // Start with Windows (the scheduled task) and connect at start.
    StartupSettingsNotifier& startupSettingsProvider();
    // "Блокировать интернет без VPN", following the one VPN service from its creation on.
    KillSwitchNotifier& killSwitchProvider();

    // Session and device identity. The session, and the three lists, start afresh when the
    // client is rebuilt; the three lists and the pick also whenever the signed-in account
    // changes, a sign-out included.
    SessionNotifier& sessionProvider();
    // The last good backend answers, for starts and connects without the backend.
    SavedConnections& savedConnectionsProvider();
    // Asks the backend for the account again while the saved one is shown.
    SessionRevival& sessionRevivalProvider();
    AsyncValue<QString>& installIdProvider();
    AsyncValue<DeviceMeta>& deviceMetaProvider();
    // A failure stays for the run. When the backend cannot be reached, the saved list stands
    // in (serversAreSaved).
    AsyncValue<QList<ServerDto>>& serversFutureProvider();
    bool serversAreSaved() const { return _serversSaved; }
    // Discarded by the subscription screen on retry and after a payment.
    AsyncValue<QList<PlanDto>>& plansFutureProvider();
    // Discarded after a device was registered or removed.
    AsyncValue<QList<DeviceDto>>& devicesFutureProvider();
    // The user's pick on the servers screen; none means the automatic choice.
    Observable<std::optional<ServerDto>>& selectedServerProvider() { return _selectedServer; }
    // True while a connect attempt of the connect control runs, from the tap until it ended;
    // the home screen and the tray start no second one meanwhile.
    Observable<bool>& connectAttemptProvider() { return _connectAttempt; }

    // Releases.
    UpdaterNotifier& updaterProvider();

    // The tunnel state of the one VPN service, as screens watch it.
    VpnStreamNotifier& vpnStreamProvider();

    // The automatic mode: its published status, and the one controller, created and started
    // on first read.
    AutoModeStatusNotifier& autoModeStatusProvider();
    AutoModeController& autoModeProvider();

    // The diagnosis of the user's own network; its first run starts right after creation.
    NetworkDiagnosisNotifier& networkDiagnosisProvider();
    // The zone of the latest finished diagnosis; none before one (this starts none).
    std::optional<NetworkZone> latestNetworkZone() const;
    // "Авто" over the list by the latest latencies and the latest diagnosis.
    AutoChooser autoChooser();
    // What "Авто" takes now: autoChooser's choice, among the servers with a usable saved
    // configuration while the backend is known to be out of reach.
    AutoChoice autoServerChoice(const QList<ServerDto>& servers);
    // The automatic choice of the tunnel that is up or coming up, and the rule that chose it.
    Observable<std::optional<AutoPick>>& autoPickProvider() { return _autoPick; }
    // The automatic choice as the screens name it: the tunnel's server and its rule while one
    // is up or coming up, otherwise autoServerChoice.
    AutoChoice autoChoiceShown(const QList<ServerDto>& servers);

    // The use cases' worlds, built from the holders above (creating those not yet made). A
    // connect or a registration that outlives the scope stops at its next step; the revival
    // and the automatic mode are the scope's own and go with it.
    ConnectContext connectContext();
    DeviceRegistrationContext deviceRegistrationContext();
    SessionRevivalContext sessionRevivalContext();
    AutoModeContext autoModeContext();

Q_SIGNALS:
    // The base URL changed: holders built on the old client rebuild themselves.
    void apiClientChanged();
    // The application came back to the foreground (the root reports it).
    void applicationResumed();
    // The connect flow could not reach the backend and connects with the configuration saved
    // for the server.
    void connectingFromSaved();

private:
    // Follows the signed-in account: when it changes (a sign-out, another sign-in), whatever
    // was loaded for the previous account is discarded, so nothing of one account reaches
    // the next.
    void followAccount();
    void discardAccountData();
    QCoro::Task<QList<ServerDto>> loadServers();

    AppScopeOverrides _overrides;
    std::optional<QSslConfiguration> _tlsConfiguration;
    PublicEndpoints _publicEndpoints;
    Observable<QString> _apiBaseUrl;
    std::shared_ptr<QVApiClient> _apiClient;
    std::unique_ptr<ThemeNotifier> _theme;
    std::unique_ptr<TransportPrefNotifier> _transportPref;
    std::unique_ptr<AutoModeSettingsNotifier> _autoModeSettings;
    std::unique_ptr<SplitNotifier> _split;
    std::unique_ptr<StartupSettingsNotifier> _startupSettings;
    std::unique_ptr<KillSwitchNotifier> _killSwitch;
    AppVersion _appVersion;
    std::unique_ptr<SessionNotifier> _session;
    std::unique_ptr<SavedConnections> _savedConnections;
    std::unique_ptr<SessionRevival> _sessionRevival;
    bool _serversSaved = false;
    // The account the account-bound holders were loaded for; none while signed out.
    std::optional<qint64> _accountId;
    std::unique_ptr<AsyncValue<QString>> _installId;
    std::unique_ptr<AsyncValue<DeviceMeta>> _deviceMeta;
    std::unique_ptr<AsyncValue<QList<ServerDto>>> _servers;
    std::unique_ptr<AsyncValue<QList<PlanDto>>> _plans;
    std::unique_ptr<AsyncValue<QList<DeviceDto>>> _devices;
    Observable<std::optional<ServerDto>> _selectedServer;
    Observable<bool> _connectAttempt{false};
    Observable<std::optional<AutoPick>> _autoPick;
    std::unique_ptr<UpdaterNotifier> _updater;
    std::unique_ptr<PingNotifier> _ping;
    std::unique_ptr<VpnStreamNotifier> _vpnStream;
    std::unique_ptr<NetworkDiagnosisNotifier> _networkDiagnosis;
    // Last, so the controller goes first and never outlives what it reads.
    std::unique_ptr<AutoModeStatusNotifier> _autoModeStatus;
    std::unique_ptr<AutoModeController> _autoMode;
};

}  // namespace qvarn
