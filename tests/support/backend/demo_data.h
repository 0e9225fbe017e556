#pragma once

#include <QString>

namespace qvarn::test {

class BackendStandIn;

struct DemoAccount {
    QString email;
    QString password;
};

// Fills a started stand-in with the demo's world: one signed-up account with an active
// subscription, servers of every type (their endpoints point at the stand-in itself, so latency
// probes reach something on 127.0.0.1), and the plans. Returns the account's credentials.
DemoAccount seedDemoData(BackendStandIn& backend);

}  // namespace qvarn::test
