#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

namespace qvarn {

// A modal bottom sheet. Its content belongs to the screen that asks: the screen's view declares
// a QVBottomSheet with this name and fills it from data. A tap outside it, a downward drag and
// Escape close it, answering empty; the sheet's own buttons answer their ids.
struct SheetRequest {
    QString name;
    QVariantMap data;
    // The sheet closes (answering empty) when this object is destroyed.
    QPointer<QObject> owner;
};

}  // namespace qvarn
