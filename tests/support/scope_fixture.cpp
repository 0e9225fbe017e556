#include "support/scope_fixture.h"

#include "session/session.h"
#include "support/vpn_test_host.h"

namespace qvarn::test {

ScopeFixture::ScopeFixture(ApiTimeouts timeouts) {
    started = bed.start(timeouts);
    overrides = bed.scopeOverrides();
    overrides.settingsStore = settings;
}

ScopeFixture::~ScopeFixture() {
    // Before the host: the scope's holders use its programs and the VPN service built over it.
    scope.reset();
}

backend::Account ScopeFixture::subscriber() {
    return {.email = QStringLiteral("user@example.test"),
            .password = QStringLiteral("secret1"),
            .subscription = backend::Subscription{}};
}

qint64 ScopeFixture::signIn(backend::Account accountRecord) {
    account = bed.backend.addAccount(std::move(accountRecord));
    // Stores the session for the account just added; buildSignedIn() later restores it.
    bed.signIn(account);
    return account;
}

qint64 ScopeFixture::addServer(const QString& code, const QString& type, QStringList transports,
                               const QString& endpoint) {
    return bed.backend.addServer({.code = code,
                                  .country = QStringLiteral("Testland"),
                                  .city = QStringLiteral("City ") + code,
                                  .endpoint = endpoint,
                                  .type = type,
                                  .availableTransports = std::move(transports)});
}

VpnTestHost& ScopeFixture::useHost() {
    if (!_host) {
        _host = std::make_unique<VpnTestHost>();
        started = started && _host->valid;
        overrides.systemInfo = _host->system;
        overrides.processRunner = _host->runner;
        overrides.sleeper = _host->sleeper;
    }
    return *_host;
}

void ScopeFixture::probeInternetAt(quint16 port) {
    PublicEndpoints endpoints;
    endpoints.internetProbeHost = QStringLiteral("127.0.0.1");
    endpoints.internetProbePort = port;
    // An empty list leaves the loopback port above as the one probe target.
    endpoints.connectivityCheckUrls = {};
    overrides.publicEndpoints = endpoints;
}

AppScope& ScopeFixture::build() {
    // On a rebuild the new scope is constructed before the assignment destroys the old one, so
    // both exist for a moment.
    scope = std::make_unique<AppScope>(overrides);
    return *scope;
}

bool ScopeFixture::buildSignedIn() {
    return awaitTask(build().sessionProvider().bootstrap());
}

}  // namespace qvarn::test
