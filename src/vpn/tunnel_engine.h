#pragma once

#include <qcoro/qcorotask.h>

#include "api/models.h"

namespace qvarn {

// What the VPN service asks of each of its engines. An engine is told to connect only with a
// configuration of a kind it carries; the service makes that choice.
class TunnelEngine {
public:
    virtual ~TunnelEngine() = default;

    // Completes when the tunnel is up; fails with an error whose text is meant for the user.
    virtual QCoro::Task<> connect(TunnelConfigDto config) = 0;
    // Removes whatever this engine set up; nothing being up is no failure. Never fails.
    virtual QCoro::Task<> stop() = 0;
    // The user's disconnect: a stop that fails with a StateError, written for the user, when
    // the tunnel is still up afterwards, and with no other error in practice.
    virtual QCoro::Task<> disconnect() = 0;
    // Removes what an earlier run left that stop() does not reach. Never fails.
    virtual QCoro::Task<> stopLeftover() { co_return; }
    // The client is ending; synchronous, and waits for nothing that could hold up the exit.
    virtual void releaseOnExit() {}

protected:
    TunnelEngine() = default;
    TunnelEngine(const TunnelEngine&) = delete;
    TunnelEngine& operator=(const TunnelEngine&) = delete;
};

}  // namespace qvarn
