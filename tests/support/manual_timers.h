#pragma once

#include <QList>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/timers.h"

namespace qvarn::test {

// Timers that only fire when the test says so. Remembers every timer armed, in order.
class ManualTimers final : public Timers {
public:
    struct Armed {
        std::chrono::milliseconds interval;
        bool periodic = false;
        bool operator==(const Armed&) const = default;
    };

    std::unique_ptr<TimerHandle> singleShot(std::chrono::milliseconds delay,
                                            std::function<void()> fire) override {
        return arm(delay, false, std::move(fire));
    }
    std::unique_ptr<TimerHandle> periodic(std::chrono::milliseconds period,
                                          std::function<void()> tick) override {
        return arm(period, true, std::move(tick));
    }

    QList<Armed> armed() const {
        QList<Armed> all;
        for (const auto& entry : _entries) {
            all.append({entry->interval, entry->periodic});
        }
        return all;
    }
    // Timers neither stopped nor (single-shot) fired yet.
    int running() const {
        int count = 0;
        for (const auto& entry : _entries) {
            count += entry->running ? 1 : 0;
        }
        return count;
    }
    // Fires the running timer armed last, as its time had come; false when none runs.
    bool fire() {
        for (auto it = _entries.rbegin(); it != _entries.rend(); ++it) {
            const std::shared_ptr<Entry> entry = *it;
            if (!entry->running) {
                continue;
            }
            entry->running = entry->periodic;
            const std::function<void()> callback = entry->callback;  // it may drop its handle
            callback();
            return true;
        }
        return false;
    }

    // Fires every running timer once, in the order they were armed, as if all their times had
    // come; timers armed meanwhile wait for the next call.
    void fireAll() {
        const std::vector<std::shared_ptr<Entry>> due = _entries;
        for (const std::shared_ptr<Entry>& entry : due) {
            if (!entry->running) {
                continue;
            }
            entry->running = entry->periodic;
            const std::function<void()> callback = entry->callback;
            callback();
        }
    }

private:
    struct Entry {
        std::chrono::milliseconds interval;
        bool periodic = false;
        std::function<void()> callback;
        bool running = true;
    };

    class Handle final : public TimerHandle {
    public:
        explicit Handle(std::shared_ptr<Entry> entry) : _entry(std::move(entry)) {}
        ~Handle() override { _entry->running = false; }

    private:
        std::shared_ptr<Entry> _entry;
    };

    std::unique_ptr<TimerHandle> arm(std::chrono::milliseconds interval, bool periodic,
                                     std::function<void()> callback) {
        auto entry = std::make_shared<Entry>(Entry{interval, periodic, std::move(callback)});
        _entries.push_back(entry);
        return std::make_unique<Handle>(entry);
    }

    std::vector<std::shared_ptr<Entry>> _entries;
};

}  // namespace qvarn::test
