#include "router/router_ui_host.h"

#include "router/pending_dialog.h"
#include "router/pending_sheet.h"
#include "router/router.h"

namespace qvarn {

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
