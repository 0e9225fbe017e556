#include "router/pending_answer.h"

#include <qcoro/qcorosignal.h>
#include <memory>

namespace qvarn {

namespace {

// Carries a dialog's answer to the coroutine that waits for it. It lives in that coroutine, so
// the answer a dialog gives as it is destroyed still arrives.
class AnswerRelay : public QObject {
    Q_OBJECT

Q_SIGNALS:
    void relayed(const QString& actionId);
};

struct LaterDeleter {
    void operator()(QObject* object) const { object->deleteLater(); }
};

}  // namespace

PendingAnswer::PendingAnswer(QObject* owner, QObject* parent) : QObject(parent) {
    if (owner) {
        connect(owner, &QObject::destroyed, this, [this] { answer(QString()); });
    }
}

PendingAnswer::~PendingAnswer() {
    answer(QString());
}

void PendingAnswer::answer(const QString& actionId) {
    if (_answer) {
        return;
    }
    _answer = actionId;
    Q_EMIT answeredChanged();
    Q_EMIT answerGiven(actionId);
}

QCoro::Task<QString> PendingAnswer::result() {
    if (_answer) {
        // A copy: QCoro moves from what co_return is given, which would empty the member for
        // every later call.
        co_return QString(*_answer);
    }
    // This object may be gone when the answer arrives: nothing of it is touched after the wait.
    // The relay resumes this coroutine from its own slot, so it must outlive the frame: it goes
    // with deleteLater, never inside its own call.
    const std::unique_ptr<AnswerRelay, LaterDeleter> relay(new AnswerRelay);
    connect(this, &PendingAnswer::answerGiven, relay.get(), &AnswerRelay::relayed);
    const std::optional<QString> answer = co_await qCoro(relay.get(), &AnswerRelay::relayed);
    co_return answer.value_or(QString());
}

}  // namespace qvarn

#include "pending_answer.moc"
