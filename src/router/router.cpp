/*
 * Changes the location stack and then reports the change through announce(), so listeners that
 * read the router back already see the new location.
 */
#include "router/router.h"

namespace qvarn {

Router::Router(QObject* parent) : QObject(parent) {}

void Router::go(const QString& location) {
    _stack = QStringList{location};
    announce(QStringLiteral("go"));
}

void Router::push(const QString& location) {
    _stack.append(location);
    announce(QStringLiteral("push"));
}

bool Router::pop() {
    if (!canPop()) {
        return false;
    }
    // The canPop() check keeps at least one location here, which currentLocation() needs for
    // last().
    _stack.removeLast();
    announce(QStringLiteral("pop"));
    return true;
}

void Router::announce(const QString& operation) {
    Q_EMIT navigated(operation, currentLocation());
    Q_EMIT currentChanged();
}

std::unique_ptr<Router> buildRouter() {
    return std::make_unique<Router>();
}

}  // namespace qvarn
