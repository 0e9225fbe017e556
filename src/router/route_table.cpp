/*
 * Turns a location into the view to load by comparing its path with a fixed table. resolveRoute()
 * starts from the route-error page and replaces it on a match, so an unknown path still yields
 * something to show.
 */
#include "router/route_table.h"

#include <QUrl>
#include <QUrlQuery>

namespace qvarn {

const QList<RouteDefinition>& routeTable() {
    // Built once, on the first call, so returned references stay valid while the program runs.
    static const QList<RouteDefinition> table = {
        {"/", "SplashScreen", "screens/splash/SplashScreen.qml"},
        {"/login", "LoginScreen", "screens/login/LoginScreen.qml"},
        {"/home", "HomeScreen", "screens/home/HomeScreen.qml"},
        {"/servers", "ServersScreen", "screens/servers/ServersScreen.qml"},
        {"/subscription", "SubscriptionScreen", "screens/subscription/SubscriptionScreen.qml"},
        {"/settings", "SettingsScreen", "screens/settings/SettingsScreen.qml"},
        {"/split-tunneling", "SplitTunnelingScreen",
         "screens/split_tunneling/SplitTunnelingScreen.qml"},
        {"/about", "AboutScreen", "screens/about/AboutScreen.qml"},
        {"/referral", "ReferralScreen", "screens/referral/ReferralScreen.qml"},
        {"/update-required", "UpdateRequiredScreen",
         "screens/update_required/UpdateRequiredScreen.qml"},
    };
    return table;
}

RouteMatch resolveRoute(const QString& location) {
    const QUrl url(location, QUrl::StrictMode);
    RouteMatch match;
    match.location = location;
    // "/subscription?plan=a%20b" has the path "/subscription"; text that doesn't parse is compared
    // whole.
    match.path = url.isValid() ? url.path() : location;
    match.screen = QStringLiteral("RouteErrorScreen");
    match.view = QString::fromUtf16(routeErrorView);
    for (const RouteDefinition& route : routeTable()) {
        // The match is exact: "/login/" does not find "/login".
        if (route.path == match.path) {
            match.screen = route.screen;
            match.view = route.view.isEmpty() ? QString::fromUtf16(placeholderView) : route.view;
            match.known = true;
            break;
        }
    }
    if (match.path == QLatin1String("/subscription")) {
        const QUrlQuery query(url);
        // Keeps "?plan=", which gives an empty plan, apart from no plan at all.
        if (query.hasQueryItem("plan")) {
            match.plan = query.queryItemValue("plan", QUrl::FullyDecoded);
        }
    }
    return match;
}

}  // namespace qvarn
