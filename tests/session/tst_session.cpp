// The session holder against the backend stand-in over real HTTPS: restoring the session from
// the stored token, refreshing the account, signing out, overlapping operations.

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include "api/client.h"
#include "platform/secret_store.h"
#include "scope/app_scope.h"
#include "session/saved_connections.h"
#include "session/session.h"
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
    // The co_return after the throw is never reached, but it makes this function a coroutine: the
    // exception is kept in the task and comes out where the task is awaited, not at the call.
    QCoro::Task<> remove(QString) override {
        throw SecretStoreError("the protected store is locked");
        co_return;
    }

    MemorySecretStore memory;
};

}  // namespace

Q_DECLARE_METATYPE(qvarn::test::Fault)

class TestSession : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiTestBed> bed;
    std::unique_ptr<AppScope> scope;
    qint64 accountId = 0;

    // Looks the notifier up on each call because tests replace the scope; a reference kept across
    // restart() would point into a destroyed scope.
    SessionNotifier& session() { return scope->sessionProvider(); }
    qsizetype requestCount() const { return bed->backend.requests().size(); }
    // True while either token is left, so a negated check proves that both are gone, while a plain
    // one proves only that one remains.
    bool tokensStored() const {
        return bed->secrets->values().contains(QVApiClient::tokenKey) ||
               bed->secrets->values().contains(QVApiClient::refreshKey);
    }
    // Signs the account in at the backend and loads it once. That load is one request to /me,
    // which the tests that count requests include. A failed QVERIFY in a helper leaves only the
    // helper, and the calling test runs on.
    void signInAndRestore() {
        bed->signIn(accountId);
        QVERIFY(awaitTask(session().bootstrap()));
    }

private Q_SLOTS:
    // Qt Test calls this before each test and each data row, so faults, tokens and request counts
    // start from nothing. The account is added before the scope is built, and nobody is signed in
    // yet.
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

    void cleanup() {
        scope.reset();
        bed.reset();
    }

    void copyWithKeepsTheAccountButNeverTheError() {
        Me me;
        me.id = 7;
        const SessionState state{me, QString("old failure")};
        // An empty change keeps the account and drops the error, so an error lasts until the next
        // copy unless it is passed again.
        QVERIFY(state.copyWith({}).me == me);
        QVERIFY(!state.copyWith({}).error);
        QCOMPARE(*state.copyWith({.error = QString("new")}).error, QString("new"));
        QVERIFY(!state.copyWith({.error = QString("new"), .clearError = true}).error);

        // The saved mark stays with its account and goes with a newly loaded one.
        const SessionState saved{me, std::nullopt, true};
        QVERIFY(saved.copyWith({.error = QString("still down")}).saved);
        // The account passed is the very same one, and the mark still goes: what counts is that an
        // account was given, not that it differs.
        QVERIFY(!saved.copyWith({.me = me, .clearError = true}).saved);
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

    // How the backend fails the account load at start: a refusal of the account, or one of
    // the failures that a blocked or broken backend produces.
    void scriptAccountFailure(const QString& how) {
        // Each label is matched to one fault. A label that matches none scripts nothing, and the
        // load would then succeed.
        if (how == "401, refresh refused") {
            // Both steps are needed: the expired access token makes /me answer 401, and the
            // revoked refresh token makes the renewal that follows fail too.
            bed->backend.expireAccessTokens();
            bed->backend.revokeRefreshTokens();
        } else if (how == "403") {
            // A JSON answer with a detail field is the backend's own refusal; the same 403 with an
            // HTML body, below, is not taken as one.
            bed->backend.scriptFault("/me", Fault::answer(403, {{"detail", "blocked"}}));
        } else if (how.endsWith("block page")) {
            // A hoster or a censor answers in the backend's place.
            const int status = how.left(3).toInt();
            bed->backend.scriptFault("/me", Fault::html(status, "<html>Access denied</html>"));
        } else if (how == "502") {
            bed->backend.scriptFault("/me", Fault::html(502, "<html>Bad gateway</html>"));
        } else if (how == "dropped") {
            bed->backend.scriptFault("/me", Fault::dropped());
        } else if (how == "malformed") {
            // A 200 whose id is text where a number belongs, so the request succeeds and reading
            // the account fails.
            bed->backend.scriptFault("/me", Fault::answer(200, {{"id", "seven"}}));
        }
    }
    // A start on this computer: a new scope over the same secrets and saved folder.
    void restart() { scope = std::make_unique<AppScope>(bed->scopeOverrides()); }

    void onlyARefusalSignsOut_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("refused");
        QTest::newRow("401, refresh refused") << "401, refresh refused" << true;
        QTest::newRow("403") << "403" << true;
        // Same status as the row before and the opposite outcome: the status alone does not decide
        // a refusal.
        QTest::newRow("403 block page") << "403 block page" << false;
        QTest::newRow("451 block page") << "451 block page" << false;
        QTest::newRow("429 block page") << "429 block page" << false;
        QTest::newRow("server error") << "502" << false;
        QTest::newRow("connection dropped") << "dropped" << false;
        QTest::newRow("malformed account") << "malformed" << false;
    }
    // An earlier run loaded the account; this start fails to load it.
    void onlyARefusalSignsOut() {
        QFETCH(QString, how);
        QFETCH(bool, refused);
        signInAndRestore();
        restart();
        scriptAccountFailure(how);

        // On a refusal the tokens, the state and the saved folder all go together; on the other
        // failures in the table all three stay and bootstrap still returns true, now showing the
        // saved account.
        QCOMPARE(awaitTask(session().bootstrap()), !refused);
        QCOMPARE(tokensStored(), !refused);
        QCOMPARE(session().signedIn(), !refused);
        QCOMPARE(QDir(bed->savedFolder()).exists(), !refused);
        if (!refused) {
            QCOMPARE(session().userId(), accountId);
            QCOMPARE(session().email(), QString("ann@example.com"));
            QVERIFY(session().hasSubscription());
            QVERIFY(session().showingSaved());
        }
        if (how == "401, refresh refused") {
            // The refused renewal is tried once and not repeated.
            QCOMPARE(bed->backend.requestsTo("/auth/refresh").size(), 1);
        }
    }

    void anOutageWithoutASavedAccountKeepsTheTokensButRestoresNothing() {
        bed->signIn(accountId);
        // No load has succeeded yet, so there is no saved account to fall back on. False here does
        // not mean signed out for good: the tokens stay for a later start.
        scriptAccountFailure("502");
        QSignalSpy changes(&session(), &SessionNotifier::stateChanged);
        QCOMPARE(awaitTask(session().bootstrap()), false);
        QVERIFY(tokensStored());
        QCOMPARE(changes.count(), 0);
    }

    // The saved account is what the backend last said, and nothing secret.
    void theSavedAccountHoldsNoSecretAndOnlyItsOwnerMayReadIt() {
        const backend::TokenPair tokens = bed->signIn(accountId);
        QVERIFY(awaitTask(session().bootstrap()));
        QDir folder(bed->savedFolder());
        // The mask covers the group bits (0x0070) and the bits for others (0x0007) of Qt's
        // permission flags. An entry that its group may read has 0x0040 set and fails the check.
        QCOMPARE(QFileInfo(folder.path()).permissions() & 0x0077, QFileDevice::Permissions());
        const QStringList files = folder.entryList(QDir::Files);
        // Without this check an empty folder would pass the loop below with nothing examined.
        QVERIFY(!files.isEmpty());
        for (const QString& name : files) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            QVERIFY(!bytes.contains(tokens.accessToken.toUtf8()));
            QVERIFY(!bytes.contains(tokens.refreshToken.toUtf8()));
            QCOMPARE(file.permissions() & 0x0077, QFileDevice::Permissions());
        }
    }

    void aDamagedSavedAccountCountsAsNone() {
        signInAndRestore();
        QFile file(QDir(bed->savedFolder()).filePath("account.json"));
        // Truncating removes the good account, and the text written next breaks off inside a
        // string, so it is not valid JSON.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{\"id\": \"broken");
        file.close();
        restart();
        // The dropped connection forces bootstrap to turn to the saved account; the tokens survive
        // because the failure is not a refusal.
        scriptAccountFailure("dropped");
        QCOMPARE(awaitTask(session().bootstrap()), false);
        QVERIFY(tokensStored());
    }

    void theNextSuccessfulLoadReplacesTheSavedAccount() {
        signInAndRestore();
        restart();
        scriptAccountFailure("502");
        QVERIFY(awaitTask(session().bootstrap()));
        QVERIFY(session().showingSaved());

        bed->backend.clearFaults();
        bed->backend.account(accountId)->firstName = "Аня";
        awaitTask(session().refresh());
        QVERIFY(!session().showingSaved());
        QCOMPARE(session().firstName(), QString("Аня"));
        // A second failing start shows which account was saved: the new name means that refresh()
        // rewrites it, not only bootstrap().
        restart();
        scriptAccountFailure("502");
        QVERIFY(awaitTask(session().bootstrap()));
        QCOMPARE(session().firstName(), QString("Аня"));
    }

    // The previous account's file no longer reads as an account: its tunnel configurations
    // may still be there, and the next account to sign in starts without them.
    void anUnreadableSavedAccountTakesItsConfigurationsAlong_data() {
        QTest::addColumn<QByteArray>("accountFile");
        QTest::newRow("damaged") << QByteArray("{\"id\": \"broken");
        // Valid JSON whose keys do not make up an account, so it has to lead to the same result as
        // the damaged text.
        QTest::newRow("an older version") << QByteArray("{\"user_id\": 7, \"mail\": \"a@b\"}");
    }
    void anUnreadableSavedAccountTakesItsConfigurationsAlong() {
        QFETCH(QByteArray, accountFile);
        signInAndRestore();
        SavedConnections& saved = scope->savedConnectionsProvider();
        TunnelConfigDto config;
        config.kind = "stelm";
        config.server_id = 5;
        config.stelm_link = "stelm://key@127.0.0.88:443";
        saved.saveConfig(5, config);
        QFile file(QDir(bed->savedFolder()).filePath("account.json"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(accountFile);
        file.close();

        restart();
        const qint64 other = bed->backend.addAccount({.email = "bob@example.com"});
        bed->signIn(other);
        QVERIFY(awaitTask(session().bootstrap()));
        QCOMPARE(session().userId(), other);
        // The unreadable file can no longer say whose configurations these were, so they are not
        // carried over.
        QVERIFY(!scope->savedConnectionsProvider().config(5));
        QCOMPARE(scope->savedConnectionsProvider().account()->id, other);
    }

    // Showing the saved account, a reload is slow to answer and a newer one fails at once:
    // the account the slow one brings is still shown.
    void aNewerFailureDoesNotUndoAnOlderAccount() {
        signInAndRestore();
        restart();
        scriptAccountFailure("502");
        QVERIFY(awaitTask(session().bootstrap()));
        QVERIFY(session().showingSaved());
        bed->backend.clearFaults();
        bed->backend.account(accountId)->firstName = "Аня";
        // Faults for one path are used up in the order they are scripted, so the first reload gets
        // the delay and the second the 502. once() confines each to one request.
        bed->backend.scriptFault("/me", Fault::delayed(300ms).once());
        bed->backend.scriptFault("/me", Fault::html(502, "<html>Bad gateway</html>").once());
        const qsizetype before = bed->backend.requestsTo("/me").size();
        QCoro::Task<> slow = session().refresh();
        // The slow request has to reach the backend before the second reload starts, or the two
        // could swap faults.
        QVERIFY(spinUntil([&] { return bed->backend.requestsTo("/me").size() > before; }));

        awaitTask(session().refresh());
        // The newer load brought no account, so it must not make the older one count as outdated.
        // In theLoadStartedLastWins the newer load succeeds, and there the older answer is
        // dropped.
        QVERIFY(session().showingSaved());
        awaitTask(std::move(slow));
        QVERIFY(!session().showingSaved());
        QCOMPARE(session().firstName(), QString("Аня"));
    }

    void failedRefreshKeepsTheAccountAndRecordsTheError() {
        signInAndRestore();
        const std::optional<Me> known = session().state().me;
        bed->backend.scriptFault("/me", Fault::html(503, "<html>down</html>"));
        awaitTask(session().refresh());
        QVERIFY(session().state().me == known);
        QVERIFY2(session().errorText().contains("503"), qPrintable(session().errorText()));
        QVERIFY(tokensStored());

        bed->backend.clearFaults();
        bed->backend.account(accountId)->firstName = "Аня";
        awaitTask(session().refresh());
        QVERIFY(!session().state().error);
        QCOMPARE(session().firstName(), QString("Аня"));
    }

    void logoutThenBootstrapIsSignedOutWithoutARequest() {
        signInAndRestore();
        QVERIFY(QDir(bed->savedFolder()).exists());
        awaitTask(session().logout());
        QVERIFY(session().state() == SessionState{});
        QVERIFY(!tokensStored());
        QVERIFY(!QDir(bed->savedFolder()).exists());
        bed->backend.clearRequests();
        QCOMPARE(awaitTask(session().bootstrap()), false);
        QCOMPARE(requestCount(), 0);
    }

    void logoutThatCannotDeleteKeepsTheSession() {
        auto secrets = std::make_shared<UndeletableSecretStore>();
        AppScopeOverrides overrides = bed->scopeOverrides();
        overrides.secretStore = secrets;
        scope = std::make_unique<AppScope>(overrides);
        const backend::TokenPair tokens = bed->backend.issueTokens(accountId);
        // The token is put straight into the store this scope reads, because bed->signIn() would
        // fill the bed's store instead.
        secrets->memory.set(QVApiClient::tokenKey, tokens.accessToken);
        QVERIFY(awaitTask(session().bootstrap()));

        QVERIFY(failureOf<SecretStoreError>(session().logout()).has_value());
        // The token is still stored, so a next start would sign in again; staying signed in keeps
        // the state in line with that.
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
        // Has no Telegram link, so telegramLinked() would turn false if this older answer were
        // applied.
        const nlohmann::json outdated = {
            {"id", accountId}, {"first_name", "Анна"}, {"devices_used", 0}, {"devices_limit", 3}};
        const Fault heldBack =
            heldBackFails ? Fault::html(503, "<html>slow</html>") : Fault::answer(200, outdated);
        // once() leaves the second load with the backend's normal answer, which can land before
        // the 300 ms are over.
        bed->backend.scriptFault("/me", heldBack.after(300ms).once());
        const qsizetype before = bed->backend.requestsTo("/me").size();
        QCoro::Task<> first = session().refresh();
        // Waits until the backend has the first request, so that the held-back fault goes to it
        // and not to the second load.
        QVERIFY(spinUntil([&] { return bed->backend.requestsTo("/me").size() > before; }));

        bed->backend.account(accountId)->tgId = 4242;  // linked Telegram meanwhile
        if (secondIsRestore) {
            QVERIFY(awaitTask(session().bootstrap()));
        } else {
            awaitTask(session().refresh());
        }
        QVERIFY(session().telegramLinked());

        QSignalSpy changes(&session(), &SessionNotifier::stateChanged);
        awaitTask(std::move(first));
        QCOMPARE(changes.size(), 0);
        QVERIFY(session().telegramLinked());
        QVERIFY(!session().state().error);
    }

    // The stored access token has expired, so the next account load renews the tokens; the
    // stand-in holds the renewal's answer back until the test has acted.
    QCoro::Task<> reloadWithADelayedRenewal() {
        // Both have to be in place before refresh() sends its request: the 401 starts the renewal,
        // and the fault holds that renewal open.
        bed->backend.expireAccessTokens();
        bed->backend.scriptFault("/auth/refresh", Fault::delayed(300ms).once());
        return session().refresh();
    }
    bool renewalUnderWay() {
        // Waits for exactly one renewal, so it fits a test that has caused none before.
        return spinUntil([&] { return bed->backend.requestsTo("/auth/refresh").size() == 1; });
    }

    void signingOutDuringATokenRenewalSticks() {
        signInAndRestore();
        QCoro::Task<> reload = reloadWithADelayedRenewal();
        QVERIFY(renewalUnderWay());
        // logout() finishes while the renewal is open, so the tokens it brings arrive after the
        // store was emptied and must not be written back.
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
        // The late renewal belongs to the first account; storing what it brings would replace the
        // pair that the second account's login has just stored.
        QCOMPARE(bed->secrets->values().value(QVApiClient::tokenKey), signedIn.token);
        QCOMPARE(bed->secrets->values().value(QVApiClient::refreshKey), signedIn.refresh_token);
        QCOMPARE(session().userId(), otherId);
        // The first account's reload ends with its 401; it neither comes back nor is re-sent,
        // and, older than the sign-in's load, it records nothing on the new account.
        QVERIFY2(!session().state().error, qPrintable(session().errorText()));
        // The restore's, the reload's that got 401, and the one made for the new account.
        QCOMPARE(bed->backend.requestsTo("/me").size(), 3);
        QVERIFY(awaitTask(session().bootstrap()));
        QCOMPARE(session().userId(), otherId);
    }

    void newClientStartsTheSessionAfresh() {
        signInAndRestore();
        bed->backend.scriptFault("/me", Fault::html(503, "<html>slow</html>").after(300ms).once());
        QCoro::Task<> staleRefresh = session().refresh();
        // Setting the base URL empties the session at once, without waiting for the old refresh.
        scope->apiBaseUrlProvider().set(bed->backend.baseUrl());
        QVERIFY(session().state() == SessionState{});
        // The old client's failure arrives only now and must not be recorded on the new session.
        awaitTask(std::move(staleRefresh));
        QVERIFY(session().state() == SessionState{});
    }
};

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
