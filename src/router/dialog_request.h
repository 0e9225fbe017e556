#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace qvarn {

// One button of a dialog.
struct DialogAction {
    // What the dialog answers when this button is chosen.
    QString id;
    QString label;
    // The main action, drawn as a filled button; the others are text buttons.
    bool filled = false;
};

// A modal dialog. A tap outside it does not close it; closing it without choosing an action
// (Escape, the owner going away) answers an empty id.
struct DialogRequest {
    QString title;
    QString text;
    // A QVIcon name shown before the title; empty: none.
    QString icon;
    // The text is a technical message: selectable, monospace, in a scrolling area.
    bool monospace = false;
    // Lines listed under the text, each with rowIcon before it.
    QStringList rows;
    QString rowIcon;
    // Left to right.
    QList<DialogAction> actions;
    // The dialog closes (answering empty) when this object is destroyed, e.g. the screen
    // that asked went away.
    QPointer<QObject> owner;
};

}  // namespace qvarn
