#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <chrono>

namespace qvarn {

class SessionNotifier;
class Sleeper;

// Everything the revival reads and waits on.
struct SessionRevivalContext {
    // The session it watches and asks again.
    SessionNotifier& session;
    // The pauses between tries.
    Sleeper& sleeper;
};

// While the session shows the saved account (the backend could not be reached at start), asks
// the backend for the account again: with a growing pause between tries, after every
// connected tunnel (a tunnel may reach what the network alone does not) and whenever the
// application returns to the foreground (noteApplicationResumed). Stops as soon as a load
// succeeds or the user signs out; a refusal of the account signs out as at start.
class SessionRevival : public QObject {
    Q_OBJECT

public:
    explicit SessionRevival(SessionRevivalContext context, QObject* parent = nullptr);

    // The application came back to the foreground.
    void noteApplicationResumed();

    // The pause before the try after `tries` failed ones: 5 s, doubling up to 5 minutes.
    static std::chrono::seconds pauseAfter(int tries);

private:
    void onSessionChanged();
    void followTunnel();
    void reloadNow();
    QCoro::Task<> retryWithBackOff(int run);

    SessionRevivalContext _context;
    // Raised when a retry loop starts; a loop whose number is no longer current ends.
    int _run = 0;
    bool _retrying = false;
    bool _followsTunnel = false;
};

}  // namespace qvarn
