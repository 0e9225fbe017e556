#pragma once

#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <memory>
#include <optional>

#include "api/api_timeouts.h"
#include "state/observable.h"
#include "state/ping_options.h"
#include "state/public_endpoints.h"

namespace qvarn {

class Clipboard;
class Clock;
class QVApiClient;
class PingNotifier;
class ProcessRunner;
class SecretStore;
class SettingsStore;
class Sleeper;
class SplitNotifier;
class SystemInfo;
class ThemeNotifier;
class TransportPrefNotifier;
class AutoModeSettingsNotifier;
class UrlOpener;

// What a test or the demo puts in place of the production pieces. Anything left empty is
// created on first use from the real platform.
struct AppScopeOverrides {
    std::shared_ptr<SettingsStore> settingsStore;
    std::shared_ptr<SecretStore> secretStore;
    std::shared_ptr<ProcessRunner> processRunner;
    std::shared_ptr<SystemInfo> systemInfo;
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
    // A shorter latency-probe limit and a loopback fallback port for tests.
    std::optional<PingOptions> pingOptions;
};

// The state container: owns every app-wide holder, each created on first access.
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
    UrlOpener& urlOpener();
    Clipboard& clipboard();
    Clock& clock();
    Sleeper& sleeper();
    const std::optional<QSslConfiguration>& tlsConfiguration() const { return _tlsConfiguration; }
    const PublicEndpoints& publicEndpoints() const { return _publicEndpoints; }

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

Q_SIGNALS:
    // The base URL changed: holders built on the old client rebuild themselves.
    void apiClientChanged();

private:
    AppScopeOverrides _overrides;
    std::optional<QSslConfiguration> _tlsConfiguration;
    PublicEndpoints _publicEndpoints;
    Observable<QString> _apiBaseUrl;
    std::shared_ptr<QVApiClient> _apiClient;
    std::unique_ptr<ThemeNotifier> _theme;
    std::unique_ptr<TransportPrefNotifier> _transportPref;
    std::unique_ptr<AutoModeSettingsNotifier> _autoModeSettings;
    std::unique_ptr<SplitNotifier> _split;
    std::unique_ptr<PingNotifier> _ping;
};

}  // namespace qvarn
