/*
 * Forwards navigation to the router and turns dialog and sheet requests into objects that a window
 * answers. A request is counted as open, handed out by signal and awaited until its result
 * arrives; the count is what overlayOpen() reports.
 */
#include "router/router_ui_host.h"

#include <memory>
#include <utility>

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

void RouterUiHost::countOpen(PendingAnswer* request) {
    ++_openOverlays;
    // Answered, or destroyed unanswered (the screen that asked went away): closed either way.
    auto closed = std::make_shared<bool>(false);
    // An answered request gets here twice, on answeredChanged and again on destroyed after
    // deleteLater(). The shared flag lets the first call alone lower the count, so it goes from 1
    // to 0 and not on to -1.
    const auto close = [this, closed] {
        if (!std::exchange(*closed, true)) {
            --_openOverlays;
        }
    };
    connect(request, &PendingAnswer::answeredChanged, this, close);
    connect(request, &QObject::destroyed, this, close);
}

QCoro::Task<QString> RouterUiHost::showDialog(DialogRequest request) {
    auto* dialog = new PendingDialog(std::move(request), this);
    connect(dialog, &PendingDialog::answeredChanged, dialog, &QObject::deleteLater);
    // Counted before the signal, so overlayOpen() is already true while the window handles the
    // request.
    countOpen(dialog);
    Q_EMIT dialogRequested(dialog);
    co_return co_await dialog->result();
}

QCoro::Task<QString> RouterUiHost::showSheet(SheetRequest request) {
    auto* sheet = new PendingSheet(std::move(request), this);
    connect(sheet, &PendingSheet::answeredChanged, sheet, &QObject::deleteLater);
    countOpen(sheet);
    Q_EMIT sheetRequested(sheet);
    co_return co_await sheet->result();
}

}  // namespace qvarn
