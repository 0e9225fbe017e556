#pragma once

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>
#include <memory>
#include <utility>

#include "base/signal_wait.h"

namespace qvarn {

// Lets asynchronous operations run one at a time, in the order they asked for their turn.
class OperationQueue {
public:
    // An operation's turn; it ends when the turn is destroyed, and the next operation starts.
    class Turn {
    public:
        explicit Turn(std::shared_ptr<SignalLatch> done) : _done(std::move(done)) {}
        Turn(Turn&&) noexcept = default;
        Turn& operator=(Turn&&) noexcept = default;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn() {
            if (_done) {
                _done->release();
            }
        }

    private:
        std::shared_ptr<SignalLatch> _done;
    };

    // Completes once every operation that asked before has ended its turn. The queue may be
    // destroyed while this waits; the turn still comes.
    QCoro::Task<Turn> next() {
        std::shared_ptr<SignalLatch> previous =
            std::exchange(_last, std::make_shared<SignalLatch>());
        Turn turn(_last);
        if (previous && !previous->isReleased()) {
            co_await qCoro(previous.get(), &SignalLatch::released);
        }
        co_return turn;
    }

private:
    std::shared_ptr<SignalLatch> _last;
};

}  // namespace qvarn
