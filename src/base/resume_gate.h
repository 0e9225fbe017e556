#pragma once

#include <QTimer>
#include <coroutine>
#include <utility>

namespace qvarn {

// Suspends the waiting coroutine until open() is called. The coroutine is resumed from the
// event loop, never from inside the signal that opened the gate, so it may destroy the objects
// behind that signal straight away.
class ResumeGate {
public:
    ResumeGate() = default;
    ResumeGate(const ResumeGate&) = delete;
    ResumeGate& operator=(const ResumeGate&) = delete;

    struct Wait {
        ResumeGate* gate;
        bool await_ready() const noexcept { return gate->_open; }
        void await_suspend(std::coroutine_handle<> waiting) noexcept { gate->_waiting = waiting; }
        void await_resume() const noexcept {}
    };
    Wait wait() { return Wait{this}; }

    bool isOpen() const { return _open; }
    void open() {
        if (_open) {
            return;
        }
        _open = true;
        if (auto waiting = std::exchange(_waiting, {})) {
            QTimer::singleShot(0, [waiting] { waiting.resume(); });
        }
    }

private:
    bool _open = false;
    std::coroutine_handle<> _waiting;
};

}  // namespace qvarn
