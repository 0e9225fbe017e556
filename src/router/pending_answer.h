#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>
#include <optional>

namespace qvarn {

// Something the window shows until the user answers it. The first answer counts; an unanswered
// one answers empty when it is destroyed, so nobody waits for it forever.
class PendingAnswer : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool answered READ answered NOTIFY answeredChanged)

public:
    // It answers empty when owner is destroyed (the screen that asked went away).
    explicit PendingAnswer(QObject* owner, QObject* parent = nullptr);
    ~PendingAnswer() override;

    bool answered() const { return _answer.has_value(); }
    std::optional<QString> answer() const { return _answer; }

    // actionId: the chosen action's id, empty when it was closed otherwise.
    Q_INVOKABLE void answer(const QString& actionId);

    // Yields the answer once there is one, also when this object is destroyed meanwhile. The
    // waiter resumes on a later turn of the event loop, never inside answer() or the destructor.
    QCoro::Task<QString> result();

Q_SIGNALS:
    void answeredChanged();
    void answerGiven(const QString& actionId);

private:
    std::optional<QString> _answer;
};

}  // namespace qvarn
