#pragma once

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <optional>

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

namespace detail {

// Hears `sender` directly and releases a latch of this frame's own, which fires once: qCoro on
// the sender itself delivers each emission through a queued call into the awaiter, so a second
// emission (or the time-out resuming the waiter first) leaves a call queued that reaches the
// awaiter after its coroutine has ended. Everything listening here lives and dies with the frame.
// A wait with a limit also ends when the sender goes; one without ends only with the signal, so
// a sender torn down first leaves its waiter suspended (as a plain qCoro wait does) instead of
// resuming it into an owner that is being torn down too.
template <typename Sender, typename Signal>
QCoro::Task<bool> firstEmission(Sender* sender, Signal signal,
                                std::optional<std::chrono::milliseconds> limit) {
    if (sender == nullptr) {
        co_return false;
    }
    SignalLatch latch;
    bool emitted = false;
    QObject::connect(sender, signal, &latch, [&latch, &emitted] {
        emitted = true;
        latch.release();
    });
    QTimer timer;
    if (limit) {
        QObject::connect(sender, &QObject::destroyed, &latch, &SignalLatch::release);
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &latch, &SignalLatch::release);
        timer.start(*limit);
    }
    co_await qCoro(&latch, &SignalLatch::released);
    co_return emitted;
}

}  // namespace detail

// Waits until `sender` emits `signal` (true), or until `limit` passes or the sender is
// destroyed (false). Use it instead of qCoro(sender, signal, timeout).
template <typename Sender, typename Signal>
QCoro::Task<bool> signalWithin(Sender* sender, Signal signal, std::chrono::milliseconds limit) {
    return detail::firstEmission(sender, signal, limit);
}

// Waits until `sender` emits `signal`; a null sender does not wait. Use it instead of
// qCoro(sender, signal) for any sender that may emit again before the waiter runs.
template <typename Sender, typename Signal>
QCoro::Task<> nextSignal(Sender* sender, Signal signal) {
    co_await detail::firstEmission(sender, signal, std::nullopt);
}

}  // namespace qvarn
