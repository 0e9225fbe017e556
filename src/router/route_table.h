#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace qvarn {

struct RouteDefinition {
    QString path;
    QString screen;  // the screen's type name
};

// The ten paths of the client, in order; "/" is where every run starts.
const QList<RouteDefinition>& routeTable();

// What a location (path plus optional query) shows.
struct RouteMatch {
    QString location;
    QString path;
    QString screen;  // "RouteErrorScreen" for a path outside the table
    bool known = false;
    // The subscription screen's plan code (query parameter "plan"), when given.
    std::optional<QString> plan;
};

RouteMatch resolveRoute(const QString& location);

}  // namespace qvarn
