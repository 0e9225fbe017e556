#pragma once

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <chrono>

namespace qvarn {

class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    qint64 nowMs() const { return now().toMSecsSinceEpoch(); }
    // Microseconds since the epoch, as finely as the clock can tell.
    virtual qint64 nowMicros() const { return nowMs() * 1000; }
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    qint64 nowMicros() const override {
        using namespace std::chrono;
        return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    }
};

// Every wait the client counts in seconds goes through a Sleeper so tests can check the
// durations without waiting them out.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration) = 0;
};

class TimerSleeper final : public Sleeper {
public:
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;
};

}  // namespace qvarn
