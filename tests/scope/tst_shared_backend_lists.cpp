// The app-wide lists screens share (servers, plans, devices) against the backend stand-in:
// computed once for every reader, failures kept, discarded lists loaded anew.

#include <QSignalSpy>
#include <QTest>

#include "scope/app_scope.h"
#include "session/session.h"
#include "support/backend/api_test_kit.h"

using namespace qvarn;
using namespace qvarn::test;

class SharedBackendListsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiTestBed> bed;
    // Built from the bed's overrides and declared after it, so it is destroyed first even when
    // cleanup() has not run.
    std::unique_ptr<AppScope> scope;

    qsizetype requests(const QString& path) const { return bed->backend.requestsTo(path).size(); }

private Q_SLOTS:
    void init() {
        bed = std::make_unique<ApiTestBed>();
        QVERIFY2(bed->start(), qPrintable(bed->backend.errorString()));
        backend::Server server;
        server.code = "de-fra-1";
        server.country = "Германия";
        server.city = "Франкфурт";
        server.flagEmoji = "🇩🇪";
        server.endpoint = "203.0.113.10:443";
        bed->backend.addServer(server);
        // The same object is added again under another code; city and endpoint stay equal, so
        // tests tell the two apart by code and order.
        server.code = "nl-ams-1";
        bed->backend.addServer(server);
        backend::Plan plan;
        plan.code = "month";
        plan.title = "1 месяц";
        plan.priceStars = 250;
        bed->backend.addPlan(plan);
        backend::Account account;
        account.email = "ann@example.com";
        bed->signIn(bed->backend.addAccount(account));
        scope = std::make_unique<AppScope>(bed->scopeOverrides());
    }

    void cleanup() {
        scope.reset();
        bed.reset();
    }

    void readersAtTheSameMomentShareOneRequest() {
        // Both reads start before either is awaited, so the second arrives while the first load is
        // still under way.
        QCoro::Task<QList<ServerDto>> first = scope->serversFutureProvider().get();
        QCoro::Task<QList<ServerDto>> second = scope->serversFutureProvider().get();
        const QList<ServerDto> a = awaitTask(std::move(first));
        const QList<ServerDto> b = awaitTask(std::move(second));
        QCOMPARE(a.size(), 2);
        QCOMPARE(a.first().code, QString("de-fra-1"));
        QCOMPARE(b.size(), a.size());
        QVERIFY(a == b);
        // A third read, after the load has finished, gets the kept value: the count below stays at
        // 1.
        QCOMPARE(awaitTask(scope->serversFutureProvider().get()).size(), 2);
        QCOMPARE(requests("/servers"), 1);
    }

    void aFailedServerListStaysForTheRun() {
        // The fault answers one request. A second request would succeed, so the second failure
        // below can only be the kept one.
        bed->backend.scriptFault("/servers", Fault::html(500, "<html>oops</html>").once());
        QVERIFY(failureOf<HttpRequestError>(scope->serversFutureProvider().get()).has_value());
        QVERIFY(failureOf<HttpRequestError>(scope->serversFutureProvider().get()).has_value());
        QCOMPARE(requests("/servers"), 1);
    }

    void discardedListsLoadAnewAndWatchersSeeIt() {
        auto& plans = scope->plansFutureProvider();
        QCOMPARE(awaitTask(plans.get()).first().price_stars, qint64(250));
        QCOMPARE(awaitTask(scope->devicesFutureProvider().get()).size(), 0);

        // The spy is what makes this list watched, so it is connected before the invalidate.
        QSignalSpy changes(plans.notifier(), &AsyncValueSignals::changed);
        plans.invalidate();
        // Watched: the new load starts at once, and a reader joins it.
        QVERIFY(plans.isLoading());
        QCOMPARE(awaitTask(plans.get()).size(), 1);
        QVERIFY(plans.value().has_value());
        QCOMPARE(changes.count(), 2);  // loading, loaded
        QCOMPARE(requests("/plans"), 2);

        // This list has no spy; the count covers the first load and the one after the invalidate.
        scope->devicesFutureProvider().invalidate();
        awaitTask(scope->devicesFutureProvider().get());
        QCOMPARE(requests("/devices"), 2);
    }

    void aNewClientLoadsTheListsAnew() {
        bed->backend.scriptFault("/servers", Fault::html(500, "<html>oops</html>").once());
        QVERIFY(failureOf<HttpRequestError>(scope->serversFutureProvider().get()).has_value());
        scope->apiBaseUrlProvider().set(bed->backend.baseUrl());
        QCOMPARE(awaitTask(scope->serversFutureProvider().get()).size(), 2);
        QCOMPARE(requests("/servers"), 2);
    }
};

QTEST_GUILESS_MAIN(SharedBackendListsTest)
#include "tst_shared_backend_lists.moc"
