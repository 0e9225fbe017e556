/*
 * Pins down how a location string becomes a screen and how the navigation stack changes. The
 * resolution tests call resolveRoute() and routeTable() directly and need no Router, while the
 * stack test drives one Router and listens to its navigated signal. Slots ending in _data fill a
 * table, and Qt Test then runs the slot of the same name once for each row. The last test reads an
 * already answered dialog result through the task runner.
 */
#include <QtTest>

#include "router/pending_answer.h"
#include "router/route_table.h"
#include "router/router.h"
#include "support/task_runner.h"

using qvarn::resolveRoute;
using qvarn::Router;

class RouterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyPathResolvesToItsScreen_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("screen");
        QTest::newRow("/") << "/"
                           << "SplashScreen";
        QTest::newRow("/login") << "/login"
                                << "LoginScreen";
        QTest::newRow("/home") << "/home"
                               << "HomeScreen";
        QTest::newRow("/servers") << "/servers"
                                  << "ServersScreen";
        QTest::newRow("/subscription") << "/subscription"
                                       << "SubscriptionScreen";
        QTest::newRow("/settings") << "/settings"
                                   << "SettingsScreen";
        QTest::newRow("/split-tunneling") << "/split-tunneling"
                                          << "SplitTunnelingScreen";
        QTest::newRow("/about") << "/about"
                                << "AboutScreen";
        QTest::newRow("/referral") << "/referral"
                                   << "ReferralScreen";
        QTest::newRow("/update-required") << "/update-required"
                                          << "UpdateRequiredScreen";
    }

    // The rows hold bare paths without a query, so the path in the match must equal the input
    // exactly.
    void everyPathResolvesToItsScreen() {
        QFETCH(QString, path);
        QFETCH(QString, screen);
        const auto match = resolveRoute(path);
        QVERIFY(match.known);
        QCOMPARE(match.screen, screen);
        QCOMPARE(match.path, path);
    }

    // The count goes with the ten rows above: a route added to the table fails here until the
    // number is raised, and it needs a row of its own there.
    void tableHoldsTenPathsInOrder() {
        QCOMPARE(qvarn::routeTable().size(), 10);
        QCOMPARE(qvarn::routeTable().first().path, QString("/"));
    }

    // An unmatched path still yields a usable match: known is false, but the screen and view are
    // filled in with the error page.
    void unknownPathGoesToTheErrorScreen() {
        const auto match = resolveRoute("/nowhere");
        QVERIFY(!match.known);
        QCOMPARE(match.screen, QString("RouteErrorScreen"));
        QCOMPARE(match.view, QString::fromUtf16(qvarn::routeErrorView));
    }

    // A registered screen shows its own view; a screen not built yet shows the placeholder.
    void theViewComesFromTheRegistration() {
        QCOMPARE(resolveRoute("/login").view, QString("screens/login/LoginScreen.qml"));
        QCOMPARE(resolveRoute("/").view, QString("screens/splash/SplashScreen.qml"));
        for (const qvarn::RouteDefinition& route : qvarn::routeTable()) {
            if (route.view.isEmpty()) {
                QCOMPARE(resolveRoute(route.path).view, QString::fromUtf16(qvarn::placeholderView));
            }
        }
    }

    // An invalid QVariant means that no plan is present. An empty string is a different result:
    // "?plan=" gives a plan that is there but empty, and "y%201" arrives decoded as "y 1".
    void subscriptionGetsThePlanFromTheQuery_data() {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QVariant>("plan");
        QTest::newRow("with plan") << "/subscription?plan=m3" << QVariant("m3");
        QTest::newRow("without query") << "/subscription" << QVariant();
        QTest::newRow("other parameter") << "/subscription?ref=x" << QVariant();
        QTest::newRow("empty plan") << "/subscription?plan=" << QVariant("");
        QTest::newRow("escaped plan") << "/subscription?plan=y%201" << QVariant("y 1");
    }

    void subscriptionGetsThePlanFromTheQuery() {
        QFETCH(QString, location);
        QFETCH(QVariant, plan);
        const auto match = resolveRoute(location);
        QCOMPARE(match.screen, QString("SubscriptionScreen"));
        // Presence is compared first. A failed QCOMPARE leaves the function, so the dereference
        // below is reached only when the match holds a plan.
        QCOMPARE(match.plan.has_value(), plan.isValid());
        if (plan.isValid()) {
            QCOMPARE(*match.plan, plan.toString());
        }
    }

    void goReplacesPushStacksPopReturns() {
        Router router;
        QSignalSpy navigated(&router, &Router::navigated);
        QCOMPARE(router.currentLocation(), QString("/"));

        router.push("/settings");
        router.push("/about");
        QCOMPARE(router.stack(), QStringList({"/", "/settings", "/about"}));
        QVERIFY(router.pop());
        QCOMPARE(router.currentPath(), QString("/settings"));

        // go() discards the whole stack, here "/" and "/settings", which leaves a single entry
        // that pop() refuses to remove.
        router.go("/home");
        QCOMPARE(router.stack(), QStringList({"/home"}));
        QVERIFY(!router.canPop());
        QVERIFY(!router.pop());
        QCOMPARE(router.currentPath(), QString("/home"));

        // Two pushes, one successful pop and one go make four signals. The refused pop emits
        // nothing, so the go is still the last one recorded.
        QCOMPARE(navigated.count(), 4);
        QCOMPARE(navigated.last(), QVariantList({"go", "/home"}));
    }

    // Every reader of an answered dialog gets the same answer, however often it asks.
    void anAnswerReadsTheSameEveryTime() {
        // The answer is given before anyone waits, so both reads must complete from the stored
        // value.
        qvarn::PendingAnswer pending(nullptr);
        pending.answer("remove");
        QCOMPARE(qvarn::test::awaitTask(pending.result()), QString("remove"));
        QCOMPARE(qvarn::test::awaitTask(pending.result()), QString("remove"));
        QCOMPARE(pending.answer(), std::optional<QString>("remove"));
    }
};

QTEST_GUILESS_MAIN(RouterTest)
#include "tst_router.moc"
