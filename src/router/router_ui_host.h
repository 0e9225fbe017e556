#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>

#include "router/ui_host.h"

namespace qvarn {

class PendingAnswer;
class Router;

class RouterUiHost : public QObject, public UiHost {
    Q_OBJECT

public:
    explicit RouterUiHost(Router& router, QObject* parent = nullptr);

    void go(const QString& location) override;
    void push(const QString& location) override;
    void pop() override;
    QString currentPath() const override;
    void showSnack(const QString& text) override { Q_EMIT snackRequested(text); }
    QCoro::Task<QString> showDialog(DialogRequest request) override;
    QCoro::Task<QString> showSheet(SheetRequest request) override;
    bool overlayOpen() const override { return _openOverlays > 0; }

Q_SIGNALS:
    void snackRequested(const QString& text);
    // The window shows the dialog and calls its answer(); the host deletes it once answered.
    void dialogRequested(QObject* dialog);  // a PendingDialog
    // The same for a bottom sheet; a window without that sheet answers empty.
    void sheetRequested(QObject* sheet);  // a PendingSheet

private:
    // Counts the request open until it is answered.
    void countOpen(PendingAnswer* request);

    Router& _router;
    int _openOverlays = 0;
};

}  // namespace qvarn
