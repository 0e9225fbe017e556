#pragma once

#include <QList>
#include <QString>
#include <chrono>
#include <functional>

namespace qvarn::test {

class BackendStandIn;

struct DemoAccount {
    QString email;
    QString password;
    // What a user meets with this account, for the demo's greeting.
    QString about;
};

// Which release the demo backend announces to the client (build number 1).
enum class DemoUpdate { none, optional, recommended, required };

// "none", "optional", "recommended" or "required"; false for anything else.
bool parseDemoUpdate(const QString& text, DemoUpdate& update);

// Fills a started stand-in with the demo's world: accounts for every branch a user can meet
// (an active subscription, none, a device limit already reached), servers of every type (their
// endpoints point at the stand-in itself, so latency probes reach something on 127.0.0.1, and
// one Xray server offers no TCP), the plans, and the announced release. The white-mode server
// names whiteRelayUrl as its relay. Returns the accounts.
// Without whiteServer the white-mode server is left out, so that «Авто» starts on a UDP server.
QList<DemoAccount> seedDemoData(
    BackendStandIn& backend, DemoUpdate update = DemoUpdate::none,
    const QString& whiteRelayUrl = QStringLiteral("wss://127.0.0.1/stelm"),
    bool whiteServer = true);

// The kind of hostile network the demo shows (QVARN_DEMO_NETWORK).
enum class DemoNetwork { censored, whitelist, udpBlocked, blockedBackend };

// "censored", "whitelist", "udp-blocked" or "blocked-backend"; false for anything else.
bool parseDemoNetwork(const QString& text, DemoNetwork& network);

// Runs `action` once, `delay` from now.
using DemoLater =
    std::function<void(std::chrono::milliseconds delay, std::function<void()> action)>;
// A real timer on the event loop.
DemoLater demoLaterOnTimer();

// The demo's world for one network: seedDemoData, without the white-mode server where UDP is
// blocked (so that «Авто» starts on a UDP server); on "blocked-backend" the backend refuses
// every connection from 10 seconds after it first handed out a tunnel configuration, for 60
// seconds, as a censor that found the service's API would. Both waits go through `later`.
QList<DemoAccount> seedDemoNetwork(BackendStandIn& backend, DemoNetwork network, DemoUpdate update,
                                   const QString& whiteRelayUrl,
                                   const DemoLater& later = demoLaterOnTimer());

}  // namespace qvarn::test
