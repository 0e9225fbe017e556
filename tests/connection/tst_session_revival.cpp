// A start without the backend shows the saved account; the client keeps asking the backend for
// the real one, with growing pauses and whenever the application returns to the foreground,
// and stops once it answers.

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include "api/client.h"
#include "connection/session_revival.h"
#include "scope/app_scope.h"
#include "session/session.h"
#include "support/backend/api_test_kit.h"
#include "support/platform_doubles.h"

using namespace qvarn;
using namespace qvarn::test;

// Each test begins where init() leaves off: signed in, the saved account on show, "/me" failing
// with 502 and one retry parked in the held sleeper. From there a test lets a pause end with
// release() or emits applicationResumed, spins the event loop until the session reacts, and reads
// the outcome from the requests to "/me" and the recorded pauses.
class TestSessionRevival : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiTestBed> bed;
    std::shared_ptr<RecordingSleeper> sleeper;
    std::unique_ptr<AppScope> scope;
    qint64 accountId = 0;

    SessionNotifier& session() { return scope->sessionProvider(); }
    // Counts failed requests too, including those init() caused, so tests compare against a count
    // taken beforehand.
    qsizetype accountLoads() const { return bed->backend.requestsTo("/me").size(); }
    std::unique_ptr<AppScope> makeScope() {
        AppScopeOverrides overrides = bed->scopeOverrides();
        overrides.sleeper = sleeper;
        return std::make_unique<AppScope>(overrides);
    }

private Q_SLOTS:
    void init() {
        bed = std::make_unique<ApiTestBed>();
        QVERIFY2(bed->start(), qPrintable(bed->backend.errorString()));
        accountId = bed->backend.addAccount({.email = "ann@example.com",
                                             .password = "secret1",
                                             .subscription = backend::Subscription{}});
        sleeper = std::make_shared<RecordingSleeper>();
        sleeper->setHold(true);
        // An earlier run loaded the account; this one starts with the backend out of reach.
        bed->signIn(accountId);
        // The first scope loads the account while the backend still answers, which leaves
        // something saved for the second scope to show. The fault goes in only between the two.
        scope = makeScope();
        QVERIFY(awaitTask(session().bootstrap()));
        scope = makeScope();
        bed->backend.scriptFault("/me", Fault::html(502, "<html>Bad gateway</html>"));
        QVERIFY(awaitTask(session().bootstrap()));
        QVERIFY(session().showingSaved());
    }

    void cleanup() {
        // The scope was built from the bed's overrides, so it goes first.
        scope.reset();
        bed.reset();
    }

    void pausesGrowUntilTheBackendAnswers() {
        // The failed bootstrap in init() has already started the first pause, recorded in
        // milliseconds.
        QCOMPARE(sleeper->durations(), QList<qint64>{5000});
        qsizetype loads = accountLoads();
        qsizetype waits = 1;
        // Release one ends the 5000 pause, the request fails and 10000 follows; release two leads
        // to 20000. That makes the three pauses counted at the end.
        for (const qint64 next : {10000, 20000}) {
            sleeper->release();
            ++waits;
            // Waits for the new pause to be parked as well as recorded, because the next release()
            // needs a sleeper to wake.
            QVERIFY(spinUntil(
                [&] { return sleeper->durations().size() == waits && sleeper->waiting() == 1; }));
            QCOMPARE(sleeper->durations().last(), next);
            QCOMPARE(accountLoads(), ++loads);
            QVERIFY(session().showingSaved());
        }

        bed->backend.clearFaults();
        sleeper->release();
        QVERIFY(spinUntil([&] { return !session().showingSaved(); }));
        QCOMPARE(session().userId(), accountId);
        // Leaves the event loop time to start another retry, if one were still coming.
        QTest::qWait(20);
        QCOMPARE(sleeper->waiting(), 0);
        QCOMPARE(sleeper->durations().size(), 3);
    }

    void thePauseStopsGrowingAtFiveMinutes() {
        // The pause is 5 s doubled per failed attempt: 5 × 32 = 160 after five, while 5 × 64 = 320
        // is cut to 300. The count of 60 checks that the cap also holds where plain doubling would
        // leave the 32-bit range.
        QCOMPARE(SessionRevival::pauseAfter(0).count(), 5);
        QCOMPARE(SessionRevival::pauseAfter(5).count(), 160);
        QCOMPARE(SessionRevival::pauseAfter(6).count(), 300);
        QCOMPARE(SessionRevival::pauseAfter(60).count(), 300);
    }

    // The sleeper is never released here, so the one extra request can only come from the signal.
    void returningToTheForegroundAsksAtOnce() {
        const qsizetype before = accountLoads();
        bed->backend.clearFaults();
        Q_EMIT scope->applicationResumed();
        QVERIFY(spinUntil([&] { return !session().showingSaved(); }));
        QCOMPARE(accountLoads(), before + 1);

        // With the real account shown, the foreground asks nothing.
        Q_EMIT scope->applicationResumed();
        QTest::qWait(20);
        QCOMPARE(accountLoads(), before + 1);
    }

    // The backend answers again, and what it says is that the account is refused: signed out
    // as at start, and nothing more is asked.
    void aRefusalSignsOut_data() {
        QTest::addColumn<bool>("expired");
        QTest::newRow("401, refresh refused") << true;
        QTest::newRow("403") << false;
    }
    void aRefusalSignsOut() {
        QFETCH(bool, expired);
        bed->backend.clearFaults();
        // The expired row must fail at the token refresh, the other with valid tokens at "/me"
        // itself. Both cost exactly one account request.
        if (expired) {
            bed->backend.expireAccessTokens();
            bed->backend.revokeRefreshTokens();
        } else {
            bed->backend.scriptFault("/me", Fault::answer(403, {{"detail", "Account blocked"}}));
        }
        const qsizetype before = accountLoads();
        sleeper->release();
        QVERIFY(spinUntil([&] { return !session().signedIn(); }));
        QVERIFY(!bed->secrets->values().contains(QVApiClient::tokenKey));
        QVERIFY(!bed->secrets->values().contains(QVApiClient::refreshKey));
        QVERIFY(!QDir(bed->savedFolder()).exists());
        // Would wake a pause begun after the refusal, which would then show up as a second
        // request.
        sleeper->release();
        QTest::qWait(20);
        QCOMPARE(accountLoads(), before + 1);
        QCOMPARE(sleeper->waiting(), 0);
    }

    void signingOutEndsTheRetries() {
        // The retry from init() is still parked at this point; waking it after the logout must not
        // reach the backend.
        awaitTask(session().logout());
        const qsizetype before = accountLoads();
        sleeper->release();
        QTest::qWait(20);
        QCOMPARE(accountLoads(), before);
        QCOMPARE(sleeper->waiting(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSessionRevival)
#include "tst_session_revival.moc"
