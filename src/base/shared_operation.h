#pragma once

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>
#include <QObject>
#include <memory>

namespace qvarn {

// One run of an operation that several callers wait for together. Whoever starts the work
// calls finish() when it ends; join() completes for every caller then (at once for callers
// that come later). Waiters hold the operation, so it outlives the holder that started it.
class SharedOperation : public QObject {
    Q_OBJECT

public:
    bool isFinished() const { return _finished; }

    void finish() {
        _finished = true;
        Q_EMIT finished();
    }

    static QCoro::Task<> join(std::shared_ptr<SharedOperation> operation) {
        if (!operation->_finished) {
            co_await qCoro(operation.get(), &SharedOperation::finished);
        }
    }

Q_SIGNALS:
    void finished();

private:
    bool _finished = false;
};

}  // namespace qvarn
