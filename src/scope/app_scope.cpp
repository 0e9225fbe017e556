/*
 * Builds the client's services and state holders on first use and wires them to each other. An
 * accessor fills its slot once and returns the same object afterwards; most platform services keep
 * theirs in the overrides, so a supplied replacement is simply found there. Two events run across
 * the holders: a new API address drops the client and resets what was loaded through it, and a
 * change of account drops the server pick and the loaded lists. The context builders hand the
 * holders to the connection code, with functions in place of values that may change later.
 */
#include "scope/app_scope.h"

#include <QDir>
#include <QPointer>

#include "api/client.h"
#include "api/failure_kind.h"
#include "connection/auto_mode.h"
#include "connection/connect_flow.h"
#include "connection/device_registration.h"
#include "connection/session_revival.h"
#include "diagnosis/network_diagnosis.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/color_scheme_watcher.h"
#include "platform/host_resolver.h"
#include "platform/process_runner.h"
#include "platform/secret_store.h"
#include "platform/settings_store.h"
#include "platform/startup_settings.h"
#include "platform/support_log.h"
#include "platform/system_info.h"
#include "platform/timers.h"
#include "platform/url_opener.h"
#include "servers/auto_choice.h"
#include "servers/auto_mode_settings.h"
#include "servers/ping.h"
#include "servers/transport_pref.h"
#include "session/saved_connections.h"
#include "session/session.h"
#include "theme/theme_provider.h"
#include "updates/updater.h"
#include "vpn/firewall/kill_switch.h"
#include "vpn/firewall/packet_filter.h"
#include "vpn/split/split_tunneling.h"
#include "vpn/vpn_stream.h"

namespace qvarn {

namespace {

// The lists that were loaded load again on next use.
template <typename... Holders>
void invalidateLoaded(Holders&... holders) {
    ((holders ? holders->invalidate() : void()), ...);
}

// The slot is both override and cache: a replacement given at construction is already in it,
// otherwise the first call stores a Production object there.
template <typename Interface, typename Production, typename... Args>
Interface& orCreate(std::shared_ptr<Interface>& slot, Args&&... args) {
    if (!slot) {
        slot = std::make_shared<Production>(std::forward<Args>(args)...);
    }
    return *slot;
}

// The same scheme for holders the scope owns alone. The arguments are evaluated before the check,
// so lazy(_theme, settingsStore(), ...) runs settingsStore() even when the slot is filled;
// arguments must be harmless to repeat.
template <typename Holder, typename... Args>
Holder& lazy(std::unique_ptr<Holder>& slot, Args&&... args) {
    if (!slot) {
        slot = std::make_unique<Holder>(std::forward<Args>(args)...);
    }
    return *slot;
}

// The list calls hold the client they started on, whatever happens to the holder meanwhile.
QCoro::Task<QList<PlanDto>> fetchPlans(std::shared_ptr<QVApiClient> client) {
    co_return co_await client->plans();
}

QCoro::Task<QList<DeviceDto>> fetchDevices(std::shared_ptr<QVApiClient> client) {
    co_return co_await client->devices();
}

QCoro::Task<DeviceMeta> describeDevice(const SystemInfo& system) {
    co_return readDeviceMeta(system);
}

}  // namespace

// The later initialisers read the member _overrides, because the parameter has been moved from by
// then. Members initialise in the order of their declaration, so _overrides must stay declared
// before those that read it.
AppScope::AppScope(AppScopeOverrides overrides, QObject* parent)
    : QObject(parent),
      _overrides(std::move(overrides)),
      _tlsConfiguration(_overrides.tlsConfiguration),
      _publicEndpoints(_overrides.publicEndpoints.value_or(PublicEndpoints{})),
      _apiBaseUrl(_overrides.apiBaseUrl.value_or(QStringLiteral(QVARN_API_DEFAULT))),
      _appVersion(_overrides.appVersion.value_or(buildAppVersion())) {
    _apiBaseUrl.listen(this, [this](const QString&) {
        // Dropped before the signal, so a listener that asks for the client gets one for the new
        // address. Calls under way keep the old client through their own shared_ptr.
        _apiClient.reset();
        Q_EMIT apiClientChanged();
    });
    // Holders built on the client start afresh with the new one.
    connect(this, &AppScope::apiClientChanged, this, [this] {
        if (_session) {
            _session->reset();
        }
        invalidateLoaded(_servers, _plans, _devices);
    });
}

// Defaulted here, where the holder types are complete, as unique_ptr needs to delete them.
AppScope::~AppScope() = default;

SettingsStore& AppScope::settingsStore() {
    if (!_overrides.settingsStore) {
        const QString folder = systemInfo().applicationSupportFolder();
        _overrides.settingsStore =
            std::make_shared<JsonFileSettingsStore>(QDir(folder).filePath("settings.json"));
    }
    return *_overrides.settingsStore;
}

SecretStore& AppScope::secretStore() {
    return orCreate<SecretStore, KeychainSecretStore>(_overrides.secretStore);
}

ProcessRunner& AppScope::processRunner() {
    return orCreate<ProcessRunner, QtProcessRunner>(_overrides.processRunner);
}

SystemInfo& AppScope::systemInfo() {
    return orCreate<SystemInfo, HostSystemInfo>(_overrides.systemInfo);
}

ColorSchemeWatcher& AppScope::colorSchemeWatcher() {
    if (!_overrides.colorSchemeWatcher) {
        _overrides.colorSchemeWatcher = std::make_shared<PollingColorSchemeWatcher>(systemInfo());
    }
    return *_overrides.colorSchemeWatcher;
}

UrlOpener& AppScope::urlOpener() {
    return orCreate<UrlOpener, SystemUrlOpener>(_overrides.urlOpener);
}

Clipboard& AppScope::clipboard() {
    return orCreate<Clipboard, SystemClipboard>(_overrides.clipboard);
}

Clock& AppScope::clock() {
    return orCreate<Clock, SystemClock>(_overrides.clock);
}

Sleeper& AppScope::sleeper() {
    return orCreate<Sleeper, TimerSleeper>(_overrides.sleeper);
}

Timers& AppScope::timers() {
    return orCreate<Timers, QtTimers>(_overrides.timers);
}

// Returned as a shared_ptr, so a coroutine can keep its client alive when the address changes and
// _apiClient is dropped. Longer-lived holders take a function that calls this, and so get the
// current client whenever they ask.
std::shared_ptr<QVApiClient> AppScope::apiClientProvider() {
    if (!_apiClient) {
        _apiClient =
            std::make_shared<QVApiClient>(_apiBaseUrl.value(), secretStore(), _tlsConfiguration,
                                          _overrides.apiTimeouts.value_or(ApiTimeouts{}));
    }
    return _apiClient;
}

ThemeNotifier& AppScope::themeProvider() {
    return lazy(_theme, settingsStore(), colorSchemeWatcher());
}

SupportLog& AppScope::supportLog() {
    if (!_overrides.supportLog) {
        const QString folder = systemInfo().applicationSupportFolder();
        // An empty folder stays an empty path; joining it would give the relative path "logs",
        // which depends on the working directory.
        _overrides.supportLog = std::make_shared<SupportLog>(
            folder.isEmpty() ? QString() : QDir(folder).filePath("logs"));
    }
    return *_overrides.supportLog;
}

KillSwitchNotifier& AppScope::killSwitchProvider() {
    if (!_killSwitch) {
        std::unique_ptr<FilterEngine> engine =
            _overrides.filterEngine ? _overrides.filterEngine() : systemFilterEngine(systemInfo());
        _killSwitch =
            std::make_unique<KillSwitchNotifier>(settingsStore(), systemInfo(), std::move(engine));
        // Runs once, on creation, so repeated calls do not follow the service again.
        _killSwitch->follow(VpnService::instance());
    }
    return *_killSwitch;
}

StartupSettingsNotifier& AppScope::startupSettingsProvider() {
    return lazy(_startupSettings, settingsStore(), AutostartTask(processRunner(), systemInfo()));
}

TransportPrefNotifier& AppScope::transportPrefProvider() {
    return lazy(_transportPref, settingsStore());
}

AutoModeSettingsNotifier& AppScope::autoModeSettingsProvider() {
    return lazy(_autoModeSettings, settingsStore());
}

SplitNotifier& AppScope::splitProvider() {
    return lazy(_split, settingsStore());
}

SessionNotifier& AppScope::sessionProvider() {
    if (!_session) {
        lazy(_session, [this] { return apiClientProvider(); });
        _session->keepAccountIn(&savedConnectionsProvider());
        connect(_session.get(), &SessionNotifier::stateChanged, this, &AppScope::followAccount);
        // This comes after _session is set: the revival's context asks for sessionProvider()
        // again, which must find the slot filled and return, or the two would call each other
        // without end.
        sessionRevivalProvider();
    }
    return *_session;
}

SavedConnections& AppScope::savedConnectionsProvider() {
    if (!_savedConnections) {
        QString folder;
        if (_overrides.savedFolder) {
            folder = *_overrides.savedFolder;
        } else if (!_overrides.settingsStore) {
            const QString support = systemInfo().applicationSupportFolder();
            folder = support.isEmpty() ? QString() : QDir(support).filePath("saved");
        }
        _savedConnections = std::make_unique<SavedConnections>(folder);
    }
    return *_savedConnections;
}

SessionRevival& AppScope::sessionRevivalProvider() {
    if (!_sessionRevival) {
        lazy(_sessionRevival, sessionRevivalContext());
        connect(this, &AppScope::applicationResumed, _sessionRevival.get(),
                &SessionRevival::noteApplicationResumed);
    }
    return *_sessionRevival;
}

// Runs on each session state change but acts only when the account id differs. A change within
// account 7 keeps the lists; 7 to 8, 7 to none and none to 7 each discard them.
void AppScope::followAccount() {
    const SessionState& state = _session->state();
    const std::optional<qint64> accountId =
        state.me ? std::optional<qint64>(state.me->id) : std::nullopt;
    if (accountId == _accountId) {
        return;
    }
    // Stored first, so a state change raised while the data is discarded compares equal and stops
    // above.
    _accountId = accountId;
    discardAccountData();
}

void AppScope::discardAccountData() {
    // The pick first: watchers of the lists may read it while they reload.
    if (_selectedServer.value()) {
        _selectedServer.set(std::nullopt);
    }
    invalidateLoaded(_servers, _plans, _devices);
}

AsyncValue<QString>& AppScope::installIdProvider() {
    return lazy(_installId, [this] { return loadInstallId(settingsStore(), clock()); });
}

AsyncValue<DeviceMeta>& AppScope::deviceMetaProvider() {
    return lazy(_deviceMeta, [this] { return describeDevice(systemInfo()); });
}

AsyncValue<QList<ServerDto>>& AppScope::serversFutureProvider() {
    return lazy(_servers, [this] { return loadServers(); });
}

// Fetches the server list and saves a copy; when the backend cannot be reached, the saved copy is
// the answer instead. _serversSaved records which of the two was given last, and a load that fails
// leaves it as it was.
QCoro::Task<QList<ServerDto>> AppScope::loadServers() {
    // The scope can be destroyed while the request is awaited, so members are touched afterwards
    // only if self is still set.
    QPointer<AppScope> self(this);
    const std::shared_ptr<QVApiClient> client = apiClientProvider();
    std::exception_ptr failure;
    try {
        QList<ServerDto> servers = co_await client->servers();
        if (self) {
            self->_serversSaved = false;
            self->savedConnectionsProvider().saveServers(servers);
        }
        co_return servers;
    } catch (...) {
        failure = std::current_exception();
    }
    // self is tested first, since the lines below use this object. A failure that
    // backendUnreachable() turns down goes on to the caller even when a saved list exists.
    if (self && backendUnreachable(failure)) {
        if (std::optional<QList<ServerDto>> kept = savedConnectionsProvider().servers()) {
            _serversSaved = true;
            co_return *kept;
        }
    }
    std::rethrow_exception(failure);
}

AsyncValue<QList<PlanDto>>& AppScope::plansFutureProvider() {
    return lazy(_plans, [this] { return fetchPlans(apiClientProvider()); });
}

AsyncValue<QList<DeviceDto>>& AppScope::devicesFutureProvider() {
    return lazy(_devices, [this] { return fetchDevices(apiClientProvider()); });
}

UpdaterNotifier& AppScope::updaterProvider() {
    return lazy(
        _updater, [this] { return apiClientProvider(); }, settingsStore(), sleeper(), clock(),
        _appVersion);
}

VpnStreamNotifier& AppScope::vpnStreamProvider() {
    return lazy(_vpnStream, VpnService::instance());
}

PingNotifier& AppScope::pingProvider() {
    return lazy(_ping, _overrides.pingOptions.value_or(PingOptions{}));
}

AutoModeStatusNotifier& AppScope::autoModeStatusProvider() {
    return lazy(_autoModeStatus);
}

AutoModeController& AppScope::autoModeProvider() {
    if (!_autoMode) {
        _autoMode = std::make_unique<AutoModeController>(
            autoModeContext(), _overrides.healthProbeOptions.value_or(HealthProbeOptions{}));
        // Started after the slot is filled, so code reached from start() that asks for
        // autoModeProvider() gets this controller instead of making a second.
        _autoMode->start();
    }
    return *_autoMode;
}

NetworkDiagnosisNotifier& AppScope::networkDiagnosisProvider() {
    if (!_networkDiagnosis) {
        auto context = std::make_shared<DiagnosisContext>();
        context->endpoints = _overrides.diagnosisEndpoints.value_or(DiagnosisEndpoints{});
        context->limits = _overrides.diagnosisLimits.value_or(DiagnosisLimits{});
        context->resolver = _overrides.hostResolver ? _overrides.hostResolver
                                                    : std::make_shared<SystemHostResolver>();
        context->tls = _tlsConfiguration;
        _networkDiagnosis =
            std::make_unique<NetworkDiagnosisNotifier>(std::move(context), timers(), clock());
    }
    return *_networkDiagnosis;
}

// Reads the slot directly, so asking for the zone never creates the diagnosis holder. A missing
// holder and a state without a diagnosis both give nullopt.
std::optional<NetworkZone> AppScope::latestNetworkZone() const {
    if (!_networkDiagnosis || !_networkDiagnosis->state().diagnosis) {
        return std::nullopt;
    }
    return _networkDiagnosis->state().diagnosis->zone;
}

// The returned function reads the pings and the zone when it is called, so one chooser follows
// later measurements. It captures this and must not outlive the scope.
AutoChooser AppScope::autoChooser() {
    return [this](const QList<ServerDto>& servers) {
        return chooseAutoServer(servers, pingProvider().state(), latestNetworkZone());
    };
}

AutoChoice AppScope::autoServerChoice(const QList<ServerDto>& servers) {
    return autoChoiceNow(connectContext(), servers, autoChooser());
}

// Gives shownAutoChoice() the tunnel's server, the stored _autoPick and a choice made now. A
// stream without a value counts as disconnected.
AutoChoice AppScope::autoChoiceShown(const QList<ServerDto>& servers) {
    const std::optional<qint64> tunnelServer =
        tunnelServerId(vpnStreamProvider().state().value_or(VpnState::disconnected),
                       VpnService::instance().currentConfig());
    return shownAutoChoice(tunnelServer, _autoPick.value(), servers, autoServerChoice(servers));
}

// Each call makes a new context over the same holders, creating missing ones on the way. The
// client and the saved-list flag go in as functions, because both can change while a connection is
// under way.
ConnectContext AppScope::connectContext() {
    return ConnectContext{
        .owner = this,
        .apiClient = [this] { return apiClientProvider(); },
        .session = sessionProvider(),
        .transportPref = transportPrefProvider(),
        .split = splitProvider(),
        .savedConnections = savedConnectionsProvider(),
        .devices = devicesFutureProvider(),
        .installId = installIdProvider(),
        .deviceMeta = deviceMetaProvider(),
        .servers = serversFutureProvider(),
        .serversAreSaved = [this] { return serversAreSaved(); },
        .connectingFromSaved = [this] { Q_EMIT connectingFromSaved(); },
        .clock = clock(),
        .autoPick = _autoPick,
    };
}

// The automatic choice goes in as a function, so it uses the pings and zone of the moment it is
// asked for.
DeviceRegistrationContext AppScope::deviceRegistrationContext() {
    return DeviceRegistrationContext{
        .owner = this,
        .apiClient = [this] { return apiClientProvider(); },
        .session = sessionProvider(),
        .servers = serversFutureProvider(),
        .selectedServer = _selectedServer,
        .autoChoice = [this](const QList<ServerDto>& servers) { return autoServerChoice(servers); },
        .installId = installIdProvider(),
        .deviceMeta = deviceMetaProvider(),
        .devices = devicesFutureProvider(),
    };
}

SessionRevivalContext AppScope::sessionRevivalContext() {
    return SessionRevivalContext{
        .session = sessionProvider(),
        .sleeper = sleeper(),
    };
}

// Built once for a controller that stays, so the zone goes in as a function: a plain value would
// remain what it was on creation. The connect context is likewise made when asked for.
AutoModeContext AppScope::autoModeContext() {
    return AutoModeContext{
        .timers = timers(),
        .sleeper = sleeper(),
        .publicEndpoints = _publicEndpoints,
        .tlsConfiguration = _tlsConfiguration,
        .selectedServer = _selectedServer,
        .servers = serversFutureProvider(),
        .ping = pingProvider(),
        .latestNetworkZone = [this] { return latestNetworkZone(); },
        .transportPref = transportPrefProvider(),
        .settings = autoModeSettingsProvider(),
        .status = autoModeStatusProvider(),
        .connectContext = [this] { return connectContext(); },
        .autoPick = _autoPick,
    };
}

}  // namespace qvarn
