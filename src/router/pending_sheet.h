#pragma once

#include <QString>
#include <QVariantMap>

#include "router/pending_answer.h"
#include "router/sheet_request.h"

namespace qvarn {

// A bottom sheet the window shows until it is answered or closed.
class PendingSheet : public PendingAnswer {
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QVariantMap data READ data CONSTANT)

public:
    explicit PendingSheet(SheetRequest request, QObject* parent = nullptr);

    const SheetRequest& request() const { return _request; }
    QString name() const { return _request.name; }
    QVariantMap data() const { return _request.data; }

private:
    SheetRequest _request;
};

}  // namespace qvarn
