#include "router/pending_answer.h"

#include <qcoro/qcorosignal.h>

namespace qvarn {

namespace {

// Carries a dialog's answer to the coroutine that waits for it. It lives in that coroutine, so
// the answer a dialog gives as it is destroyed still arrives.
class AnswerRelay : public QObject {
    Q_OBJECT

Q_SIGNALS:
    void relayed(const QString& actionId);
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
        co_return *_answer;
    }
    // This object may be gone when the answer arrives: nothing of it is touched after the wait.
    AnswerRelay relay;
    connect(this, &PendingAnswer::answerGiven, &relay, &AnswerRelay::relayed);
    const std::optional<QString> answer = co_await qCoro(&relay, &AnswerRelay::relayed);
    co_return answer.value_or(QString());
}

}  // namespace qvarn

#include "pending_answer.moc"
