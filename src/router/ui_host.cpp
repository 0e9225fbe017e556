#include "router/ui_host.h"

#include <qcoro/qcorosignal.h>
#include <QVariantMap>

#include "router/router.h"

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

PendingDialog::PendingDialog(DialogRequest request, QObject* parent)
    : PendingAnswer(request.owner, parent), _request(std::move(request)) {}

QVariantList PendingDialog::actionList() const {
    QVariantList list;
    for (const DialogAction& action : _request.actions) {
        list.append(
            QVariantMap{{"id", action.id}, {"label", action.label}, {"filled", action.filled}});
    }
    return list;
}

PendingSheet::PendingSheet(SheetRequest request, QObject* parent)
    : PendingAnswer(request.owner, parent), _request(std::move(request)) {}

QCoro::Task<QString> UiHost::showDialog(DialogRequest) {
    co_return QString();
}

QCoro::Task<QString> UiHost::showSheet(SheetRequest) {
    co_return QString();
}

RouterUiHost::RouterUiHost(Router& router, QObject* parent) : QObject(parent), _router(router) {}

void RouterUiHost::go(const QString& location) {
    _router.go(location);
}

void RouterUiHost::push(const QString& location) {
    _router.push(location);
}

void RouterUiHost::pop() {
    _router.pop();
}

QString RouterUiHost::currentPath() const {
    return _router.currentPath();
}

QCoro::Task<QString> RouterUiHost::showDialog(DialogRequest request) {
    auto* dialog = new PendingDialog(std::move(request), this);
    connect(dialog, &PendingDialog::answeredChanged, dialog, &QObject::deleteLater);
    Q_EMIT dialogRequested(dialog);
    co_return co_await dialog->result();
}

QCoro::Task<QString> RouterUiHost::showSheet(SheetRequest request) {
    auto* sheet = new PendingSheet(std::move(request), this);
    connect(sheet, &PendingSheet::answeredChanged, sheet, &QObject::deleteLater);
    Q_EMIT sheetRequested(sheet);
    co_return co_await sheet->result();
}

}  // namespace qvarn

#include "ui_host.moc"
