// The session holder against the backend stand-in over real HTTPS: restoring the session from
// the stored token, refreshing the account, signing out, overlapping operations.

#include <QSignalSpy>
#include <QTest>

#include "api/client.h"
#include "platform/secret_store.h"
#include "state/app_scope.h"
#include "state/session.h"
#include "support/backend/api_test_kit.h"
#include "support/platform_doubles.h"

using namespace qvarn;
using namespace qvarn::test;
using namespace std::chrono_literals;

namespace {

// Reads and writes through to memory; deleting fails.
class UndeletableSecretStore final : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        co_return co_await memory.read(key);
    }
    QCoro::Task<> write(QString key, QString value) override { co_await memory.write(key, value); }
    // Ends in an unreachable co_return, without which this would be an ordinary function that
    // throws at the call. As a coroutine it hands the error to whoever awaits the task.
    QCoro::Task<> remove(QString) override {
        throw SecretStoreError("the protected store is locked");
        co_return;
    }

    MemorySecretStore memory;
};

}  // namespace

// Lets a Fault travel in a QVariant, which is how the data table below carries it to QFETCH.
Q_DECLARE_METATYPE(qvarn::test::Fault)

class TestSession : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiTestBed> bed;
    std::unique_ptr<AppScope> scope;
    qint64 accountId = 0;

    SessionNotifier& session() { return scope->sessionProvider(); }
    qsizetype requestCount() const { return bed->backend.requests().size(); }
    // One token left is enough for true, so the negated form means that neither is stored.
    bool tokensStored() const {
        return bed->secrets->values().contains(QVApiClient::tokenKey) ||
               bed->secrets->values().contains(QVApiClient::refreshKey);
    }
    // Gives a test its usual start: tokens stored and the account loaded with one /me request. A
    // check that fails here ends only this helper, not the calling test.
    void signInAndRestore() {
        bed->signIn(accountId);
        QVERIFY(awaitTask(session().bootstrap()));
    }

private Q_SLOTS:
    // Runs before each test and each data row with a new backend, so faults and counted requests
    // do not carry over.
    void init() {
        bed = std::make_unique<ApiTestBed>();
        QVERIFY2(bed->start(), qPrintable(bed->backend.errorString()));
        backend::Account account;
        account.email = "ann@example.com";
        account.password = "secret1";
        account.firstName = "Анна";
        account.subscription = backend::Subscription{};
        accountId = bed->backend.addAccount(account);
        scope = std::make_unique<AppScope>(bed->scopeOverrides());
    }

    // The scope was built from the bed's overrides, so it goes while the bed is still alive.
    void cleanup() {
        scope.reset();
        bed.reset();
    }

    void copyWithKeepsTheAccountButNeverTheError() {
        Me me;
        me.id = 7;
        const SessionState state{me, QString("old failure")};
        QVERIFY(state.copyWith({}).me == me);
        // The error is not carried over by a copy that does not mention it, while the account is.
        QVERIFY(!state.copyWith({}).error);
        QCOMPARE(*state.copyWith({.error = QString("new")}).error, QString("new"));
        QVERIFY(!state.copyWith({.error = QString("new"), .clearError = true}).error);
    }

    void withoutTokenBootstrapAsksNothing() {
        QSignalSpy changes(&session(), &SessionNotifier::stateChanged);
        QCOMPARE(awaitTask(session().bootstrap()), false);
        QCOMPARE(requestCount(), 0);
        QCOMPARE(changes.count(), 0);
        QVERIFY(!session().signedIn());
    }

    void storedTokenRestoresTheAccount() {
        bed->signIn(accountId);
        QSignalSpy changes(&session(), &SessionNotifier::stateChanged);
        QCOMPARE(awaitTask(session().bootstrap()), true);
        // The restore is announced once, with the whole account in place.
        QCOMPARE(changes.count(), 1);
        QVERIFY(session().signedIn());
        QCOMPARE(session().userId(), accountId);
        QCOMPARE(session().email(), QString("ann@example.com"));
        QCOMPARE(session().firstName(), QString("Анна"));
        QVERIFY(session().hasSubscription());
        QCOMPARE(session().planCode(), QString("month"));
        QCOMPARE(session().devicesLimit(), qint64(3));
        QVERIFY(session().subscriptionEndsAt().isValid());
    }

    void unusableTokenSignsOutAndDeletesBothTokens_data() {
        QTest::addColumn<bool>("rejectTokens");
        QTest::addColumn<Fault>("fault");
        // The default Fault is only a filler: with rejectTokens set, the test expires the tokens
        // and scripts no fault.
        QTest::newRow("rejected, refresh refused") << true << Fault{};
        QTest::newRow("server error") << false << Fault::html(502, "<html>Bad gateway</html>");
        QTest::newRow("connection dropped") << false << Fault::dropped();
        // The id is text where a number belongs, so the answer arrives with 200 and still cannot
        // be read as an account.
        QTest::newRow("malformed account") << false << Fault::answer(200, {{"id", "seven"}});
    }

    void unusableTokenSignsOutAndDeletesBothTokens() {
        QFETCH(bool, rejectTokens);
        QFETCH(Fault, fault);
        bed->signIn(accountId);
        if (rejectTokens) {
            // Revoking the refresh token as well closes the way out through a renewal, so
            // bootstrap ends with the refusal.
            bed->backend.expireAccessTokens();
            bed->backend.revokeRefreshTokens();
        } else {
            bed->backend.scriptFault("/me", fault);
        }
        QSignalSpy changes(&session(), &SessionNotifier::stateChanged);
        // At start each failure in the table, not just a refusal, deletes both tokens and leaves
        // the session empty. No change is signalled, because it was empty before.
        QCOMPARE(awaitTask(session().bootstrap()), false);
        QVERIFY(!tokensStored());
        QCOMPARE(changes.count(), 0);
        QVERIFY(!session().signedIn());
        if (rejectTokens) {
            QCOMPARE(bed->backend.requestsTo("/auth/refresh").size(), 1);
        }
    }

    void failedRefreshKeepsTheAccountAndRecordsTheError() {
        signInAndRestore();
        // A copy, because refresh() puts a new state in place of the one it was read from.
        const std::optional<Me> known = session().state().me;
        bed->backend.scriptFault("/me", Fault::html(503, "<html>down</html>"));
        awaitTask(session().refresh());
        QVERIFY(session().state().me == known);
        QVERIFY2(session().errorText().contains("503"), qPrintable(session().errorText()));
        // A failed refresh of a loaded account keeps the tokens, unlike the same kind of failure
        // during bootstrap.
        QVERIFY(tokensStored());

        bed->backend.clearFaults();
        bed->backend.account(accountId)->firstName = "Аня";
        awaitTask(session().refresh());
        QVERIFY(!session().state().error);
        QCOMPARE(session().firstName(), QString("Аня"));
    }

    void logoutThenBootstrapIsSignedOutWithoutARequest() {
        signInAndRestore();
        awaitTask(session().logout());
        QVERIFY(session().state() == SessionState{});
        QVERIFY(!tokensStored());
        bed->backend.clearRequests();
        QCOMPARE(awaitTask(session().bootstrap()), false);
        QCOMPARE(requestCount(), 0);
    }

    void logoutThatCannotDeleteKeepsTheSession() {
        auto secrets = std::make_shared<UndeletableSecretStore>();
        AppScopeOverrides overrides = bed->scopeOverrides();
        overrides.secretStore = secrets;
        // Takes the place of the scope from init(), whose store can delete.
        scope = std::make_unique<AppScope>(overrides);
        const backend::TokenPair tokens = bed->backend.issueTokens(accountId);
        // bed->signIn() would fill the bed's own store, which this scope does not read.
        secrets->memory.set(QVApiClient::tokenKey, tokens.accessToken);
        QVERIFY(awaitTask(session().bootstrap()));

        QVERIFY(failureOf<SecretStoreError>(session().logout()).has_value());
        // The token is still stored, so the session stays signed in rather than claim a logout
        // that the next start would undo.
        QVERIFY(session().signedIn());
    }

    // Two loads overlap and the first one's answer is held back until after the second has
    // landed: the account changed in between, and the older answer (an outdated account or a
    // failure) no longer sets anything, whichever kind of load each one is.
    void theLoadStartedLastWins_data() {
        QTest::addColumn<bool>("heldBackFails");
        QTest::addColumn<bool>("secondIsRestore");
        QTest::newRow("outdated account, then a reload") << false << false;
        QTest::newRow("outdated account, then a restore") << false << true;
        QTest::newRow("failure, then a reload") << true << false;
    }
    void theLoadStartedLastWins() {
        QFETCH(bool, heldBackFails);
        QFETCH(bool, secondIsRestore);
        signInAndRestore();
        // Carries no Telegram link, so applying it late would turn telegramLinked() back to false.
        const nlohmann::json outdated = {
            {"id", accountId}, {"first_name", "Анна"}, {"devices_used", 0}, {"devices_limit", 3}};
        const Fault heldBack =
            heldBackFails ? Fault::html(503, "<html>slow</html>") : Fault::answer(200, outdated);
        // once() limits the held-back answer to the first load; the second gets the account as it
        // is by then.
        bed->backend.scriptFault("/me", heldBack.after(300ms).once());
        const qsizetype before = bed->backend.requestsTo("/me").size();
        QCoro::Task<> first = session().refresh();
        // The second load may start only after the backend has seen the first request, or it could
        // take the held-back answer itself.
        QVERIFY(spinUntil([&] { return bed->backend.requestsTo("/me").size() > before; }));

        bed->backend.account(accountId)->tgId = 4242;  // linked Telegram meanwhile
        if (secondIsRestore) {
            QVERIFY(awaitTask(session().bootstrap()));
        } else {
            awaitTask(session().refresh());
        }
        QVERIFY(session().telegramLinked());

        // Created after the second load has landed, so any change it counts comes from the late
        // answer.
        QSignalSpy changes(&session(), &SessionNotifier::stateChanged);
        awaitTask(std::move(first));
        QCOMPARE(changes.size(), 0);
        QVERIFY(session().telegramLinked());
        QVERIFY(!session().state().error);
    }

    // The stored access token has expired, so the next account load renews the tokens; the
    // stand-in holds the renewal's answer back until the test has acted.
    QCoro::Task<> reloadWithADelayedRenewal() {
        // The expiry and the fault come before refresh(), which meets them in turn: a 401 on /me,
        // then a renewal that hangs for 300 ms.
        bed->backend.expireAccessTokens();
        bed->backend.scriptFault("/auth/refresh", Fault::delayed(300ms).once());
        return session().refresh();
    }
    bool renewalUnderWay() {
        // Counts all renewals on this backend, so the test must not have caused one before.
        return spinUntil([&] { return bed->backend.requestsTo("/auth/refresh").size() == 1; });
    }

    void signingOutDuringATokenRenewalSticks() {
        signInAndRestore();
        QCoro::Task<> reload = reloadWithADelayedRenewal();
        QVERIFY(renewalUnderWay());
        // The store is emptied with the renewal still open; its answer comes afterwards and must
        // not put tokens back.
        awaitTask(session().logout());

        awaitTask(std::move(reload));
        QVERIFY(!tokensStored());
        QVERIFY(session().state() == SessionState{});
        // The account request is not sent again with the late tokens.
        QCOMPARE(bed->backend.requestsTo("/me").size(), 2);  // the restore's and the reload's

        bed->backend.clearRequests();
        QCOMPARE(awaitTask(session().bootstrap()), false);
        QCOMPARE(requestCount(), 0);
    }

    void aSignInDuringATokenRenewalKeepsItsOwnTokens() {
        signInAndRestore();
        backend::Account other;
        other.email = "bob@example.com";
        other.password = "secret2";
        const qint64 otherId = bed->backend.addAccount(other);

        QCoro::Task<> reload = reloadWithADelayedRenewal();
        QVERIFY(renewalUnderWay());
        const AuthToken signedIn =
            awaitTask(scope->apiClientProvider()->login("bob@example.com", "secret2"));
        awaitTask(session().refresh());
        QCOMPARE(session().userId(), otherId);

        awaitTask(std::move(reload));
        // The late renewal was for the first account, and its tokens must not replace the pair
        // from the login.
        QCOMPARE(bed->secrets->values().value(QVApiClient::tokenKey), signedIn.token);
        QCOMPARE(bed->secrets->values().value(QVApiClient::refreshKey), signedIn.refresh_token);
        QCOMPARE(session().userId(), otherId);
        // The first account's reload ends with its 401; it neither comes back nor is re-sent,
        // and, older than the sign-in's load, it records nothing on the new account.
        QVERIFY2(!session().state().error, qPrintable(session().errorText()));
        // The restore, the reload that got 401 and the refresh for the second account.
        QCOMPARE(bed->backend.requestsTo("/me").size(), 3);
        QVERIFY(awaitTask(session().bootstrap()));
        QCOMPARE(session().userId(), otherId);
    }

    void newClientStartsTheSessionAfresh() {
        signInAndRestore();
        bed->backend.scriptFault("/me", Fault::html(503, "<html>slow</html>").after(300ms).once());
        QCoro::Task<> staleRefresh = session().refresh();
        // The session is emptied as soon as the URL is set, while the old client's request is
        // still waiting.
        scope->apiBaseUrlProvider().set(bed->backend.baseUrl());
        QVERIFY(session().state() == SessionState{});
        // Waits for the old request's 503, which must not be recorded on the new session.
        awaitTask(std::move(staleRefresh));
        QVERIFY(session().state() == SessionState{});
    }
};

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
