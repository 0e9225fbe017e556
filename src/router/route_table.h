#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace qvarn {

// A route and the screen it shows. This is the one place a screen is registered: the view file
// is the screen's QML (relative to the Qvarn module), which declares the screen's C++ state
// object itself; the shell loads the view and derives everything else from this entry. A route
// whose screen is not built yet has no view and shows the placeholder page.
struct RouteDefinition {
    QString path;
    QString screen;  // the screen's type name
    QString view;    // e.g. "screens/login/LoginScreen.qml"; empty: not built yet
};

// The ten paths of the client, in order; "/" is where every run starts.
const QList<RouteDefinition>& routeTable();

// The views of the shell's own pages.
inline constexpr char16_t routeErrorView[] = u"screens/placeholder/RouteErrorScreen.qml";
inline constexpr char16_t placeholderView[] = u"screens/placeholder/PlaceholderScreen.qml";

// What a location (path plus optional query) shows.
struct RouteMatch {
    QString location;
    QString path;
    QString screen;  // "RouteErrorScreen" for a path outside the table
    // The view the shell loads: the screen's own, the placeholder for a screen not built yet,
    // the route-error page for a path outside the table.
    QString view;
    bool known = false;
    // The subscription screen's plan code (query parameter "plan"), when given.
    std::optional<QString> plan;
};

RouteMatch resolveRoute(const QString& location);

}  // namespace qvarn
