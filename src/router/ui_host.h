#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

namespace qvarn {

class Router;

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

// Something the window shows until the user answers it. The first answer counts; an unanswered
// one answers empty when it is destroyed, so nobody waits for it forever.
class PendingAnswer : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool answered READ answered NOTIFY answeredChanged)

public:
    // It answers empty when owner is destroyed (the screen that asked went away).
    explicit PendingAnswer(QObject* owner, QObject* parent = nullptr);
    ~PendingAnswer() override;

    bool answered() const { return _answer.has_value(); }
    std::optional<QString> answer() const { return _answer; }

    // actionId: the chosen action's id, empty when it was closed otherwise.
    Q_INVOKABLE void answer(const QString& actionId);

    // Yields the answer once there is one, also when this object is destroyed meanwhile. The
    // waiter resumes on a later turn of the event loop, never inside answer() or the destructor.
    QCoro::Task<QString> result();

Q_SIGNALS:
    void answeredChanged();
    void answerGiven(const QString& actionId);

private:
    std::optional<QString> _answer;
};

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

    const DialogRequest& request() const { return _request; }
    QString title() const { return _request.title; }
    QString text() const { return _request.text; }
    QString icon() const { return _request.icon; }
    bool monospace() const { return _request.monospace; }
    QStringList rows() const { return _request.rows; }
    QString rowIcon() const { return _request.rowIcon; }
    QVariantList actionList() const;

private:
    DialogRequest _request;
};

// A modal bottom sheet. Its content belongs to the screen that asks: the screen's view declares
// a QVBottomSheet with this name and fills it from data. A tap outside it, a downward drag and
// Escape close it, answering empty; the sheet's own buttons answer their ids.
struct SheetRequest {
    QString name;
    QVariantMap data;
    // The sheet closes (answering empty) when this object is destroyed.
    QPointer<QObject> owner;
};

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
};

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

Q_SIGNALS:
    void snackRequested(const QString& text);
    // The window shows the dialog and calls its answer(); the host deletes it once answered.
    void dialogRequested(QObject* dialog);  // a PendingDialog
    // The same for a bottom sheet; a window without that sheet answers empty.
    void sheetRequested(QObject* sheet);  // a PendingSheet

private:
    Router& _router;
};

}  // namespace qvarn
