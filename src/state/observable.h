#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <vector>

namespace qvarn {

// A changeable app-wide value. Listeners are tied to a context object and dropped with it.
template <typename T>
class Observable {
public:
    using Listener = std::function<void(const T&)>;

    explicit Observable(T initial = T()) : _value(std::move(initial)) {}

    const T& value() const { return _value; }

    void set(T value) {
        _value = std::move(value);
        notify();
    }

    void listen(QObject* context, Listener listener) {
        _listeners.push_back({QPointer<QObject>(context), std::move(listener)});
    }

private:
    void notify() {
        std::erase_if(_listeners, [](const Entry& entry) { return entry.context.isNull(); });
        const auto listeners = _listeners;  // a listener may add listeners
        for (const Entry& entry : listeners) {
            if (entry.context) {
                entry.listener(_value);
            }
        }
    }

    struct Entry {
        QPointer<QObject> context;
        Listener listener;
    };
    T _value;
    std::vector<Entry> _listeners;
};

}  // namespace qvarn
