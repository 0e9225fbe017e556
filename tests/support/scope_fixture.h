#pragma once

// One test's app scope over the backend stand-in, built in the steps the test needs: the
// stand-in starts on construction; then, each optional, an account signs in, servers are
// added, the simulated Windows host takes over the programs, the overrides are adjusted, and
// build() makes the scope. A test's own fixture derives from it to add its screens and helpers.

#include <QString>
#include <QStringList>
#include <memory>

#include "api/api_timeouts.h"
#include "scope/app_scope.h"
#include "support/backend/api_test_kit.h"
#include "support/memory_platform.h"

namespace qvarn::test {

struct VpnTestHost;

class ScopeFixture {
public:
    // The overrides start as the stand-in's (secrets, base URL, trust, limits, saved folder)
    // with the settings in memory.
    explicit ScopeFixture(ApiTimeouts timeouts = {});
    ~ScopeFixture();
    ScopeFixture(const ScopeFixture&) = delete;
    ScopeFixture& operator=(const ScopeFixture&) = delete;

    // "user@example.test", password "secret1", with an active subscription.
    static backend::Account subscriber();
    // Adds the account and stores its tokens as if it had signed in on this computer.
    qint64 signIn(backend::Account account = subscriber());
    // A server in Testland, in "City <code>".
    qint64 addServer(const QString& code, const QString& type = QStringLiteral("stelm"),
                     QStringList transports = {},
                     const QString& endpoint = QStringLiteral("127.0.0.88:443"));

    // The simulated Windows host with every engine: it runs the programs, describes the
    // computer and takes the waits. It outlives the scope.
    VpnTestHost& useHost();
    // The automatic mode's health probe reaches this loopback port for the internet, and no
    // connectivity-check page.
    void probeInternetAt(quint16 port);

    // Builds the scope from the overrides as they are now; again for a start on this computer
    // (same secrets, settings and saved folder).
    AppScope& build();
    // Builds the scope and restores the session signed in before.
    bool buildSignedIn();

    ApiTestBed bed;
    std::shared_ptr<MemorySettingsStore> settings = std::make_shared<MemorySettingsStore>();
    AppScopeOverrides overrides;
    std::unique_ptr<AppScope> scope;
    // The account signed in last.
    qint64 account = 0;
    // The stand-in, and the host where one is used, came up.
    bool started = false;

private:
    std::unique_ptr<VpnTestHost> _host;
};

}  // namespace qvarn::test
