#pragma once

#include <QObject>
#include <QString>

namespace qvarn {

class Router;

// What a screen's state asks of the window: navigation and transient snack messages.
// The QML shell implements it over the router; tests replace it with a recorder.
class UiHost {
public:
    virtual ~UiHost() = default;
    virtual void go(const QString& location) = 0;
    virtual void push(const QString& location) = 0;
    virtual void pop() = 0;
    virtual QString currentPath() const = 0;
    virtual void showSnack(const QString& text) = 0;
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

Q_SIGNALS:
    void snackRequested(const QString& text);

private:
    Router& _router;
};

}  // namespace qvarn
