#pragma once

#include <qcoro/qcorotask.h>
#include <QMetaMethod>
#include <QObject>
#include <QPointer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "base/signal_wait.h"

namespace qvarn {

class AsyncValueSignals : public QObject {
    Q_OBJECT
public:
    // Whether anything watches the value (listens to changed).
    bool watched() const {
        return isSignalConnected(QMetaMethod::fromSignal(&AsyncValueSignals::changed));
    }

Q_SIGNALS:
    // A computation ended or the value was discarded: waiting readers look again.
    void settled();
    // Loading, value or error changed (for watchers such as screens).
    void changed();
};

// A value computed asynchronously once and shared: readers that ask while it is being computed
// wait for the same computation; a failure is kept and re-raised to every reader until the
// value is discarded with invalidate(), after which the next reader computes it anew. A value
// that has watchers is computed anew at once, so they see it loading and then the new result.
template <typename T>
class AsyncValue {
public:
    using Compute = std::function<QCoro::Task<T>()>;

    explicit AsyncValue(Compute compute)
        : _compute(std::move(compute)), _signals(std::make_unique<AsyncValueSignals>()) {}
    AsyncValue(const AsyncValue&) = delete;
    AsyncValue& operator=(const AsyncValue&) = delete;

    QCoro::Task<T> get() {
        QPointer<AsyncValueSignals> alive(_signals.get());
        for (;;) {
            if (_value) {
                // A copy on purpose: QCoro 0.8 moves from an lvalue handed to co_return, which
                // would empty the shared value for every later reader.
                co_return T(*_value);
            }
            if (_error) {
                std::rethrow_exception(_error);
            }
            if (!_loading) {
                startLoading();
                continue;  // a computation may finish without ever suspending
            }
            co_await nextSignal(alive.data(), &AsyncValueSignals::settled);
            if (!alive) {
                throw std::runtime_error("value discarded");
            }
        }
    }

    void invalidate() {
        ++_generation;
        _value.reset();
        _error = nullptr;
        _loading = false;
        Q_EMIT _signals->settled();
        if (_loading || _value || _error) {
            return;  // a waiting reader has already started the new computation
        }
        if (_signals->watched()) {
            // Nobody might read it again on their own: a watcher only waits for a change.
            startLoading();
        } else {
            Q_EMIT _signals->changed();
        }
    }

    // Reads the value for its side effect only: the loading starts (or is joined) and whoever
    // watches the holder shows the outcome, a failure included.
    QCoro::Task<> loadQuietly() {
        try {
            co_await get();
        } catch (...) {
        }
    }

    bool isLoading() const { return _loading; }
    const std::optional<T>& value() const { return _value; }
    std::exception_ptr error() const { return _error; }
    AsyncValueSignals* notifier() const { return _signals.get(); }

private:
    void startLoading() {
        _loading = true;
        Q_EMIT _signals->changed();
        load(_generation);
    }

    QCoro::Task<> load(int generation) {
        QPointer<AsyncValueSignals> alive(_signals.get());
        std::optional<T> value;
        std::exception_ptr error;
        try {
            value = co_await _compute();
        } catch (...) {
            error = std::current_exception();
        }
        if (!alive || generation != _generation) {
            co_return;  // discarded meanwhile: this result belongs to nobody
        }
        _loading = false;
        _value = std::move(value);
        _error = error;
        Q_EMIT _signals->settled();
        Q_EMIT _signals->changed();
    }

    Compute _compute;
    std::unique_ptr<AsyncValueSignals> _signals;
    std::optional<T> _value;
    std::exception_ptr _error;
    bool _loading = false;
    int _generation = 0;
};

}  // namespace qvarn
