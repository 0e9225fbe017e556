/*
 * Presents a dialog request to QML as read-only properties, while PendingAnswer handles the
 * answer, the owner's destruction and the waiting coroutine. The request is taken over at
 * construction and the getters read from it, so the view needs no further signals to show the
 * content.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

#include "router/dialog_request.h"
#include "router/pending_answer.h"

namespace qvarn {

// A dialog the window shows until it is answered.
class PendingDialog : public PendingAnswer {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString text READ text CONSTANT)
    Q_PROPERTY(QString icon READ icon CONSTANT)
    Q_PROPERTY(bool monospace READ monospace CONSTANT)
    Q_PROPERTY(QStringList rows READ rows CONSTANT)
    Q_PROPERTY(QString rowIcon READ rowIcon CONSTANT)
    // Each a map with id, label and filled.
    Q_PROPERTY(QVariantList actions READ actionList CONSTANT)

public:
    explicit PendingDialog(DialogRequest request, QObject* parent = nullptr);

    // The reference is valid only as long as this dialog exists.
    const DialogRequest& request() const { return _request; }
    QString title() const { return _request.title; }
    QString text() const { return _request.text; }
    QString icon() const { return _request.icon; }
    bool monospace() const { return _request.monospace; }
    QStringList rows() const { return _request.rows; }
    QString rowIcon() const { return _request.rowIcon; }
    QVariantList actionList() const;

private:
    // Must not change after construction: the properties are CONSTANT, so QML would not notice.
    DialogRequest _request;
};

}  // namespace qvarn
