#include "support/platform_doubles.h"

#include <qcoro/qcorotimer.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

namespace qvarn::test {

QCoro::Task<> RecordingSleeper::sleep(std::chrono::milliseconds duration) {
    _durations.append(duration.count());
    Q_EMIT _signals.slept(duration.count());
    ++_waiting;
    if (_hold) {
        co_await qCoro(&_signals, &SleeperSignals::released);
    } else {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    --_waiting;
}

bool spinUntil(const std::function<bool()>& condition, int limitMs) {
    QDeadlineTimer deadline(limitMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace qvarn::test
