/*
 * Keeps asking the backend for the account while the session shows its saved copy.
 * onSessionChanged starts and ends the retry loop; a return to the foreground or a connected
 * tunnel adds a try at once through reloadNow and leaves the loop's pauses as they are.
 */
#include "connection/session_revival.h"

#include <QPointer>
#include <algorithm>

#include "platform/clock.h"
#include "session/session.h"
#include "vpn/vpn_service.h"

namespace qvarn {

namespace {

constexpr std::chrono::seconds firstPause{5};
constexpr std::chrono::seconds longestPause{300};

}  // namespace

SessionRevival::SessionRevival(SessionRevivalContext context, QObject* parent)
    : QObject(parent), _context(context) {
    connect(&_context.session, &SessionNotifier::stateChanged, this,
            &SessionRevival::onSessionChanged);
}

void SessionRevival::noteApplicationResumed() {
    reloadNow();
}

void SessionRevival::followTunnel() {
    if (_followsTunnel) {
        return;
    }
    _followsTunnel = true;
    VpnService::instance().listen(this, [this](VpnState state) {
        if (state == VpnState::connected) {
            reloadNow();
        }
    });
}

std::chrono::seconds SessionRevival::pauseAfter(int tries) {
    // The clamp keeps the shift and the product within int: 5 s doubled 16 times is 327680 s. Five
    // tries give 160 s; six would give 320 s and are cut to 300 s.
    const int doublings = std::clamp(tries, 0, 16);
    return std::min(longestPause, firstPause * (1 << doublings));
}

void SessionRevival::onSessionChanged() {
    const bool saved = _context.session.showingSaved();
    if (saved && !_retrying) {
        // Only a start without the backend needs the tunnel's help.
        followTunnel();
        _retrying = true;
        retryWithBackOff(++_run);
    } else if (!saved && _retrying) {
        _retrying = false;
        ++_run;  // the running loop ends at its next wake-up
    }
}

void SessionRevival::reloadNow() {
    SessionNotifier& session = _context.session;
    if (session.showingSaved()) {
        session.revalidate();
    }
}

QCoro::Task<> SessionRevival::retryWithBackOff(int run) {
    QPointer<SessionRevival> self(this);
    for (int tries = 0;; ++tries) {
        co_await _context.sleeper.sleep(pauseAfter(tries));
        // The object or its run may have ended during the pause. self is tested first because _run
        // is itself a member.
        if (!self || run != _run) {
            co_return;
        }
        SessionNotifier& session = _context.session;
        if (!session.showingSaved()) {
            co_return;
        }
        co_await session.revalidate();
        if (!self || run != _run) {
            co_return;
        }
    }
}

}  // namespace qvarn
