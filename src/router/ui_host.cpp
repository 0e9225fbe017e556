#include "router/ui_host.h"

#include <QVariantMap>

#include "router/router.h"

namespace qvarn {

PendingDialog::PendingDialog(DialogRequest request, QObject* parent)
    : QObject(parent), _request(std::move(request)) {
    if (_request.owner) {
        connect(_request.owner, &QObject::destroyed, this, [this] { answer(QString()); });
    }
}

PendingDialog::~PendingDialog() {
    answer(QString());
}

QVariantList PendingDialog::actionList() const {
    QVariantList list;
    for (const DialogAction& action : _request.actions) {
        list.append(
            QVariantMap{{"id", action.id}, {"label", action.label}, {"filled", action.filled}});
    }
    return list;
}

void PendingDialog::answer(const QString& actionId) {
    if (_answer) {
        return;
    }
    _answer = actionId;
    Q_EMIT answeredChanged();
    // Whoever waits may go on to delete this dialog; work on a copy of the waiters.
    const std::vector<Waiter> waiters = std::exchange(_waiters, {});
    for (const Waiter& waiter : waiters) {
        *waiter.slot = actionId;
        waiter.handle.resume();
    }
}

bool PendingDialog::AnswerAwaiter::await_ready() const noexcept {
    return false;
}

void PendingDialog::AnswerAwaiter::await_suspend(std::coroutine_handle<> handle) {
    dialog->_waiters.push_back({handle, &value});
}

QCoro::Task<QString> PendingDialog::result() {
    if (_answer) {
        co_return *_answer;
    }
    co_return co_await AnswerAwaiter{this, QString()};
}

QCoro::Task<QString> UiHost::showDialog(DialogRequest) {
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

}  // namespace qvarn
