/*
 * Sets up the started backend, the shared secrets and the clients that API tests work with. start
 * comes first, because the base URL handed to clients and scopes holds the backend's port.
 */
#include "support/backend/api_test_kit.h"

namespace qvarn::test {

bool ApiTestBed::start(ApiTimeouts timeouts) {
    // Kept for scopeOverrides, so that a scope gets the same limits as the client.
    _timeouts = timeouts;
    if (!backend.start()) {
        return false;
    }
    client = makeClient(timeouts);
    return true;
}

std::shared_ptr<QVApiClient> ApiTestBed::makeClient(ApiTimeouts timeouts) const {
    return std::make_shared<QVApiClient>(backend.baseUrl(), *secrets,
                                         backend.clientTlsConfiguration(), timeouts);
}

backend::TokenPair ApiTestBed::signIn(qint64 accountId) {
    backend::TokenPair tokens = backend.issueTokens(accountId);
    // Clients from makeClient and scopes from scopeOverrides hold this same store, so they see the
    // tokens too.
    secrets->set(QLatin1String(QVApiClient::tokenKey), tokens.accessToken);
    secrets->set(QLatin1String(QVApiClient::refreshKey), tokens.refreshToken);
    return tokens;
}

AppScopeOverrides ApiTestBed::scopeOverrides() const {
    AppScopeOverrides overrides;
    overrides.diagnosisEndpoints = DiagnosisEndpoints::closedOnLoopback();
    overrides.secretStore = secrets;
    overrides.settingsStore = settings;
    overrides.apiBaseUrl = backend.baseUrl();
    overrides.tlsConfiguration = backend.clientTlsConfiguration();
    overrides.apiTimeouts = _timeouts;
    overrides.savedFolder = savedFolder();
    return overrides;
}

void ApiTestBed::addServerOfEachKind() {
    // The list holds C strings; each pass builds a temporary QString that lives until the pass
    // ends.
    for (const QString& type : {"stelm", "awg", "xray"}) {
        backend.addServer({.code = type + "-1",
                           .country = "Testland",
                           .city = "City " + type,
                           .endpoint = "127.0.0.88:443",
                           .type = type,
                           .availableTransports = {"tcp"}});
    }
}

}  // namespace qvarn::test
