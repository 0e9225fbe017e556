#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

#include "router/dialog_request.h"
#include "router/sheet_request.h"

namespace qvarn {

// What a screen's state asks of the window: navigation, transient snack messages, dialogs and
// bottom sheets.
// The QML shell implements it over the router; tests replace it with a recorder.
class UiHost {
public:
    virtual ~UiHost() = default;
    virtual void go(const QString& location) = 0;
    virtual void push(const QString& location) = 0;
    virtual void pop() = 0;
    virtual QString currentPath() const = 0;
    virtual void showSnack(const QString& text) = 0;
    // Shows the dialog and yields the id of the chosen action, empty when it was closed
    // otherwise. A window that cannot show dialogs answers empty at once.
    virtual QCoro::Task<QString> showDialog(DialogRequest request);
    // Shows the current screen's sheet of that name and yields the id its buttons answered,
    // empty when it was closed otherwise. A window that cannot show it answers empty at once.
    virtual QCoro::Task<QString> showSheet(SheetRequest request);
    // A dialog or sheet is open now, over whatever screen is shown.
    virtual bool overlayOpen() const = 0;
};

}  // namespace qvarn
