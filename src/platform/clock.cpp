/*
 * Suspends the awaiting coroutine on a timer, so the event loop keeps running meanwhile.
 */
#include "platform/clock.h"

#include <qcoro/qcorotimer.h>

namespace qvarn {

QCoro::Task<> TimerSleeper::sleep(std::chrono::milliseconds duration) {
    co_await QCoro::sleepFor(duration);
}

}  // namespace qvarn
