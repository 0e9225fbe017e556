/*
 * Feeds a dialog request to the answer logic of PendingAnswer and turns its buttons into maps that
 * QML can read.
 */
#include "router/pending_dialog.h"

#include <QVariantMap>

namespace qvarn {

// The base is initialised first, so request.owner is read before the request is moved from.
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

}  // namespace qvarn
