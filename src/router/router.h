#pragma once

#include <QObject>
#include <QStringList>

#include "router/route_table.h"

namespace qvarn {

// The navigation stack over locations. "go" replaces the whole stack, "push" stacks a location
// on top, "pop" returns to the one below.
class Router : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString currentLocation READ currentLocation NOTIFY currentChanged)
    Q_PROPERTY(QString currentPath READ currentPath NOTIFY currentChanged)
    Q_PROPERTY(bool canPop READ canPop NOTIFY currentChanged)

public:
    explicit Router(QObject* parent = nullptr);

    QString currentLocation() const { return _stack.last(); }
    QString currentPath() const { return resolveRoute(currentLocation()).path; }
    RouteMatch current() const { return resolveRoute(currentLocation()); }
    const QStringList& stack() const { return _stack; }
    bool canPop() const { return _stack.size() > 1; }

    Q_INVOKABLE void go(const QString& location);
    Q_INVOKABLE void push(const QString& location);
    // False (and nothing changes) when only one location is left.
    Q_INVOKABLE bool pop();

Q_SIGNALS:
    // operation is "go", "push" or "pop"; location is the one now shown.
    void navigated(const QString& operation, const QString& location);
    void currentChanged();

private:
    void announce(const QString& operation);

    QStringList _stack{QStringLiteral("/")};
};

// A router over the route table, starting at "/".
std::unique_ptr<Router> buildRouter();

}  // namespace qvarn
