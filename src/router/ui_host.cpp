#include "router/ui_host.h"

#include "router/router.h"

namespace qvarn {

RouterUiHost::RouterUiHost(Router& router, QObject* parent) : QObject(parent), _router(router) {}

void RouterUiHost::go(const QString& location) {
    _router.go(location);
}

void RouterUiHost::push(const QString& location) {
    _router.push(location);
}

void RouterUiHost::pop() {
    _router.pop();
}

QString RouterUiHost::currentPath() const {
    return _router.currentPath();
}

}  // namespace qvarn
