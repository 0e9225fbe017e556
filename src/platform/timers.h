#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace qvarn {

// A running timer. Dropping the handle stops it, also from inside its own callback.
class TimerHandle {
public:
    virtual ~TimerHandle() = default;
};

// Background timers of the client (the health checks). Tests fire them by hand, so they check
// the delays and periods exactly without waiting them out.
class Timers {
public:
    virtual ~Timers() = default;
    // Calls `fire` once, `delay` from now.
    virtual std::unique_ptr<TimerHandle> singleShot(std::chrono::milliseconds delay,
                                                    std::function<void()> fire) = 0;
    // Calls `tick` every `period` from now on.
    virtual std::unique_ptr<TimerHandle> periodic(std::chrono::milliseconds period,
                                                  std::function<void()> tick) = 0;
};

class QtTimers final : public Timers {
public:
    std::unique_ptr<TimerHandle> singleShot(std::chrono::milliseconds delay,
                                            std::function<void()> fire) override;
    std::unique_ptr<TimerHandle> periodic(std::chrono::milliseconds period,
                                          std::function<void()> tick) override;
};

}  // namespace qvarn
