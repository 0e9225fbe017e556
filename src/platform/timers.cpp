#include "platform/timers.h"

#include <QTimer>

namespace qvarn {

namespace {

class QtTimerHandle final : public TimerHandle {
public:
    QtTimerHandle(std::chrono::milliseconds interval, bool periodic, std::function<void()> callback)
        : _timer(new QTimer) {
        _timer->setSingleShot(!periodic);
        QObject::connect(_timer, &QTimer::timeout, _timer, std::move(callback));
        _timer->start(interval);
    }

    ~QtTimerHandle() override {
        // The owner may drop the handle from inside the timer's own signal: the QTimer goes
        // later, when nothing of it runs any more.
        _timer->stop();
        QObject::disconnect(_timer, nullptr, nullptr, nullptr);
        _timer->deleteLater();
    }

private:
    QTimer* _timer;
};

}  // namespace

std::unique_ptr<TimerHandle> QtTimers::singleShot(std::chrono::milliseconds delay,
                                                  std::function<void()> fire) {
    return std::make_unique<QtTimerHandle>(delay, false, std::move(fire));
}

std::unique_ptr<TimerHandle> QtTimers::periodic(std::chrono::milliseconds period,
                                                std::function<void()> tick) {
    return std::make_unique<QtTimerHandle>(period, true, std::move(tick));
}

}  // namespace qvarn
