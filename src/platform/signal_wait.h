#pragma once

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QTimer>
#include <chrono>

namespace qvarn {

// Released once, by whichever outcome comes first; a coroutine waits for it.
class SignalLatch : public QObject {
    Q_OBJECT

public:
    void release() {
        if (!_released) {
            _released = true;
            Q_EMIT released();
        }
    }
    bool isReleased() const { return _released; }

Q_SIGNALS:
    void released();

private:
    bool _released = false;
};

// Waits until `sender` emits `signal` (true), or until `limit` passes or the sender is
// destroyed (false). Use it instead of qCoro(sender, signal, timeout): that one delivers the
// signal through a queued call into the awaiter, and when the time-out resumes the waiter first,
// a call already queued still reaches the awaiter after its coroutine has ended. Here the sender
// is heard directly and everything listening lives and dies with this coroutine's frame.
template <typename Sender, typename Signal>
QCoro::Task<bool> signalWithin(Sender* sender, Signal signal, std::chrono::milliseconds limit) {
    if (sender == nullptr) {
        co_return false;
    }
    SignalLatch latch;
    bool emitted = false;
    QObject::connect(sender, signal, &latch, [&latch, &emitted] {
        emitted = true;
        latch.release();
    });
    QObject::connect(sender, &QObject::destroyed, &latch, &SignalLatch::release);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &latch, &SignalLatch::release);
    timer.start(limit);
    co_await qCoro(&latch, &SignalLatch::released);
    co_return emitted;
}

}  // namespace qvarn
