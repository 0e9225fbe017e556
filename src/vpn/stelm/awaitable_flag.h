#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <chrono>

#include "base/signal_wait.h"

namespace qvarn::stelm {

// A flag that callbacks raise once and a coroutine waits for, so several outcomes (connected,
// failed, gone) end one wait. Keep it alive for as long as the wait runs.
class AwaitableFlag : public QObject {
    Q_OBJECT

public:
    void raise() {
        if (!_raised) {
            _raised = true;
            Q_EMIT raised();
        }
    }
    bool isRaised() const { return _raised; }

    // True once raised; false when the timeout passed first.
    QCoro::Task<bool> wait(std::chrono::milliseconds timeout) {
        if (!_raised) {
            co_await signalWithin(this, &AwaitableFlag::raised, timeout);
        }
        co_return _raised;
    }

Q_SIGNALS:
    void raised();

private:
    bool _raised = false;
};

}  // namespace qvarn::stelm
