// The API client core against the backend stand-in over real HTTPS: bearer tokens, the single
// refresh and re-send after a 401, failure wrapping, the shape check of answers, malformed
// bodies, time limits, store failures and the app-wide client holder.

#include <qcoro/qcorosignal.h>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include "api/client.h"
#include "platform/secret_store.h"
#include "scope/app_scope.h"
#include "support/backend/api_test_kit.h"
#include "support/platform_doubles.h"

using namespace qvarn;
using namespace qvarn::test;
using namespace std::chrono_literals;

namespace {

using Json = nlohmann::json;

// Must match the client's text character for character, since the tests compare whole messages.
// The three-argument arg fills all places in one pass, so a percent sign followed by a digit
// inside the answer is not taken for a place.
QString unexpectedAnswer(const QString& path, const QString& baseUrl, const QString& answer) {
    return QStringLiteral(
               "Сервер вернул неожиданный ответ на %1.\nПроверь, что бэкенд запущен и доступен по "
               "адресу %2\nОтвет: %3")
        .arg(path, baseUrl, answer);
}

// The exact header value expected for a token, in bytes because recorded headers are compared as
// bytes.
QByteArray bearerOf(const QString& token) {
    return "Bearer " + token.toUtf8();
}

// Reads through to memory, failing every read from the given one on (1 = the first).
class FailingSecretStore final : public SecretStore {
public:
    explicit FailingSecretStore(int failFromRead) : _failFrom(failFromRead) {}

    QCoro::Task<std::optional<QString>> read(QString key) override {
        // Reads of all keys share one counter, so the number given to the constructor picks a
        // point in the client's whole sequence of reads. The co_return below makes this function a
        // coroutine, so the exception reaches whoever awaits the task and does not leave the call
        // itself.
        if (++_reads >= _failFrom) {
            throw SecretStoreError("the protected store is locked");
        }
        co_return co_await memory.read(key);
    }
    QCoro::Task<> write(QString key, QString value) override { co_await memory.write(key, value); }
    QCoro::Task<> remove(QString key) override { co_await memory.remove(key); }

    // Public so that a test can put tokens in directly, without using up a counted read.
    MemorySecretStore memory;

private:
    int _failFrom;
    int _reads = 0;
};

// One job of the store, waiting for its turn.
class StoreJob : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void finish();
};

// Like the operating system's store: every job finishes later, one after the other in the
// order they were asked for, here when the test says so.
class QueuedSecretStore final : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        // The job is in the queue before anything is read. The value is taken from memory only
        // when its turn comes, so a removal finished earlier in the queue is visible to this read.
        co_await turn(QStringLiteral("read ") + key);
        co_return co_await memory.read(key);
    }
    QCoro::Task<> write(QString key, QString value) override {
        co_await turn(QStringLiteral("write ") + key);
        co_await memory.write(key, value);
    }
    QCoro::Task<> remove(QString key) override {
        co_await turn(QStringLiteral("remove ") + key);
        co_await memory.remove(key);
    }

    // The jobs asked for and not finished yet, oldest first.
    QStringList waiting() const {
        QStringList jobs;
        // The labels hold the operation and the key, such as "read qv_jwt", and tests compare them
        // literally.
        for (const auto& [job, gate] : _queue) {
            jobs.append(job);
        }
        return jobs;
    }
    // Finishes the oldest job; false when none waits.
    bool finishNext() {
        if (_queue.isEmpty()) {
            return false;
        }
        // The job leaves the queue before the signal is sent, because the coroutine woken by it
        // may ask for its next job and change the queue. The local gate keeps the signal's sender
        // alive until the emission is over.
        const auto [job, gate] = _queue.takeFirst();
        finished.append(job);
        Q_EMIT gate->finish();
        return true;
    }

    MemorySecretStore memory;
    QStringList finished;

private:
    // The label is taken by value because the coroutine can outlive the caller's argument.
    QCoro::Task<> turn(QString job) {
        auto gate = std::make_shared<StoreJob>();
        _queue.append({std::move(job), gate});
        // Nothing suspends between the append and this wait, so finishNext cannot send the signal
        // before someone listens for it.
        co_await qCoro(gate.get(), &StoreJob::finish);
    }

    QList<std::pair<QString, std::shared_ptr<StoreJob>>> _queue;
};

// A task started now and left running; the test looks at how it ended.
template <typename T>
std::shared_ptr<qvarn::test::detail::TaskRun<T>> startTask(QCoro::Task<T> task) {
    // The run is shared between the driver and the test, so the outcome can be looked at whenever
    // the test likes, also while the task is still suspended.
    auto run = std::make_shared<qvarn::test::detail::TaskRun<T>>();
    qvarn::test::detail::driveTask(std::move(task), run);
    return run;
}

}  // namespace

// Fault is used as a column type in data tables, and QTest needs a declared metatype for that. The
// macro has to stand outside every namespace.
Q_DECLARE_METATYPE(qvarn::test::Fault)

class TestApiClient : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiTestBed> bed;
    // Set anew by init, as the account belongs to the backend of the current test.
    qint64 accountId = 0;

    // A key that is not stored reads as an empty string, so tests check for absence by emptiness.
    QString stored(const char* key) const { return bed->secrets->values().value(key); }
    int count(const QString& path) const { return bed->backend.requestsTo(path).size(); }

private Q_SLOTS:
    // QTest runs this before every test function and again for every data row, so no tokens,
    // scripted faults or recorded requests carry over from one row to the next.
    void init() {
        bed = std::make_unique<ApiTestBed>();
        QVERIFY2(bed->start(), qPrintable(bed->backend.errorString()));
        backend::Account account;
        account.email = "ann@example.com";
        account.password = "secret1";
        // The account gets a subscription with default values; tests that need other limits change
        // the account afterwards.
        account.subscription = backend::Subscription{};
        accountId = bed->backend.addAccount(account);
    }

    void cleanup() { bed.reset(); }

    void withoutTokenNoHeaderAndWrapped401() {
        // Nobody has signed in, so the client finds no token to send.
        const auto failure = failureOf<HttpRequestError>(bed->client->me());
        // QVERIFY leaves the test function when it fails, so the lines after it can use the
        // failure without checking again.
        QVERIFY(failure);
        QCOMPARE(failure->statusCode(), 401);
        QVERIFY(failure->inner());
        // Two layers are checked: the outer error describes the HTTP exchange, the inner one
        // carries the status, message and parsed body for the app.
        QCOMPARE(failure->inner()->httpStatus(), 401);
        QCOMPARE(failure->inner()->message(), QString("Unauthorized"));
        QVERIFY(failure->inner()->body()["detail"] == "Not authenticated");
        QVERIFY2(QString(failure->what()).contains("QVApiException(401, Unauthorized)"),
                 failure->what());

        const QList<RecordedRequest> requests = bed->backend.requests();
        QCOMPARE(requests.size(), 1);  // no refresh token stored: no refresh request
        QCOMPARE(requests[0].path, QString("/me"));
        QVERIFY(!requests[0].hasHeader("authorization"));
        QCOMPARE(requests[0].header("content-type"), QByteArray("application/json"));
    }

    void expiredTokenRefreshedOnceThenResent() {
        const backend::TokenPair old = bed->signIn(accountId);
        // Only access tokens lose their validity here; the refresh token still works, which is
        // what lets the call recover.
        bed->backend.expireAccessTokens();

        const Me me = awaitTask(bed->client->me());
        QCOMPARE(me.id, accountId);

        const QList<RecordedRequest> requests = bed->backend.requests();
        // One call from the caller's view makes three requests: the refused one, the refresh, and
        // the same path again with the new token.
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests[0].path, QString("/me"));
        QCOMPARE(requests[0].header("authorization"), bearerOf(old.accessToken));
        QCOMPARE(requests[1].method, QByteArray("POST"));
        QCOMPARE(requests[1].path, QString("/auth/refresh"));
        // The refresh request still carries the expired token in its header; what counts for the
        // backend is the refresh token in the body.
        QCOMPARE(requests[1].header("authorization"), bearerOf(old.accessToken));
        QVERIFY(requests[1].json() == Json({{"refresh_token", old.refreshToken.toStdString()}}));
        QCOMPARE(requests[2].path, QString("/me"));

        const QString newToken = stored("qv_jwt");
        QVERIFY(newToken != old.accessToken);
        QVERIFY(bed->backend.isAccessTokenValid(newToken));
        // The re-sent request must use the token just stored, not the one the first attempt was
        // built with.
        QCOMPARE(requests[2].header("authorization"), bearerOf(newToken));
        QVERIFY(stored("qv_refresh") != old.refreshToken);
        QVERIFY(!stored("qv_refresh").isEmpty());
    }

    void refreshWithoutNewRefreshTokenKeepsTheOld() {
        const backend::TokenPair old = bed->signIn(accountId);
        bed->backend.expireAccessTokens();
        // The backend now answers a refresh with a new access token alone.
        bed->backend.setRefreshIssuesRefreshToken(false);

        awaitTask(bed->client->me());
        QVERIFY(stored("qv_jwt") != old.accessToken);
        // An answer without a refresh token must not wipe the stored one, or the next expiry could
        // not be recovered from.
        QCOMPARE(stored("qv_refresh"), old.refreshToken);
    }

    void failedRefreshLeavesTokensAndGives401_data() {
        QTest::addColumn<bool>("refreshStored");
        QTest::addColumn<Fault>("refreshAnswer");
        QTest::addColumn<int>("refreshRequests");
        // A default Fault has no status, which the test takes to mean that nothing is scripted. No
        // refresh request is expected in this row anyway.
        QTest::newRow("no refresh token stored") << false << Fault() << 0;
        QTest::newRow("empty token")
            << true << Fault::answer(200, {{"token", ""}, {"refresh_token", "rt_new"}}) << 1;
        QTest::newRow("token missing") << true << Fault::answer(200, {{"refresh_token", "x"}}) << 1;
        QTest::newRow("token not text") << true << Fault::answer(200, {{"token", 5}}) << 1;
        // The access token in this answer would be usable, yet the answer is refused as a whole:
        // neither token may be replaced.
        QTest::newRow("refresh_token not text")
            << true << Fault::answer(200, {{"token", "at_new"}, {"refresh_token", false}}) << 1;
        QTest::newRow("html page") << true << Fault::html(200, "<html>maintenance</html>") << 1;
        QTest::newRow("refused") << true << Fault::answer(401, {{"detail", "expired"}}) << 1;
    }

    void failedRefreshLeavesTokensAndGives401() {
        QFETCH(bool, refreshStored);
        QFETCH(Fault, refreshAnswer);
        QFETCH(int, refreshRequests);
        const backend::TokenPair old = bed->signIn(accountId);
        // signIn has stored both tokens, so the refresh token is blanked afterwards. The client
        // has to treat an empty value like a missing one.
        if (!refreshStored) {
            bed->secrets->set("qv_refresh", "");
        }
        bed->backend.expireAccessTokens();
        if (refreshAnswer.status) {
            bed->backend.scriptFault("/auth/refresh", refreshAnswer);
        }

        const auto failure = failureOf<HttpRequestError>(bed->client->me());
        QVERIFY(failure);
        QVERIFY(failure->inner());
        QCOMPARE(failure->inner()->httpStatus(), 401);
        QVERIFY(QString(failure->what()).contains("QVApiException(401, Unauthorized)"));
        // Without a new token there is no point in sending the request again, so /me is seen once
        // in every row.
        QCOMPARE(count("/me"), 1);
        QCOMPARE(count("/auth/refresh"), refreshRequests);
        QCOMPARE(stored("qv_jwt"), old.accessToken);
        // QString treats empty and null as equal, so this comparison holds for the blanked token
        // too.
        QCOMPARE(stored("qv_refresh"), refreshStored ? old.refreshToken : QString());
    }

    void resent401IsNotRefreshedAgain() {
        bed->signIn(accountId);
        bed->backend.expireAccessTokens();
        // The refresh itself succeeds, but /me goes on answering 401 even with the fresh token.
        bed->backend.scriptFault("/me", Fault::answer(401, {{"detail", "still no"}}));

        const auto failure = failureOf<HttpRequestError>(bed->client->me());
        QVERIFY(failure);
        QCOMPARE(failure->inner()->httpStatus(), 401);
        // The caller gets the body of the refused second attempt.
        QVERIFY(failure->inner()->body()["detail"] == "still no");
        // The failure carries the request as it was re-sent, with its mark that the one retry is
        // used up.
        QCOMPARE(failure->request().extra.value("_retried").toBool(), true);
        QCOMPARE(count("/me"), 2);
        QCOMPARE(count("/auth/refresh"), 1);
        // Index 1 is the second sending. Its header holds the token now in the store, which shows
        // that the refresh did work before the second refusal.
        QCOMPARE(bed->backend.requestsTo("/me")[1].header("authorization"),
                 bearerOf(stored("qv_jwt")));
    }

    void authPathsAreNeverRefreshed_data() {
        QTest::addColumn<QString>("call");
        QTest::newRow("wrong password at /auth/login") << "login";
        QTest::newRow("expired token at /auth/link/start") << "link";
    }

    void authPathsAreNeverRefreshed() {
        QFETCH(QString, call);
        // A refresh token is stored in both rows, so a refresh would be possible. That none is
        // made shows the path is what rules it out.
        bed->signIn(accountId);
        bed->backend.expireAccessTokens();
        const auto failure =
            call == "login"
                ? failureOf<HttpRequestError>(bed->client->login("ann@example.com", "wrong"))
                : failureOf<HttpRequestError>(bed->client->authLinkStart());
        QVERIFY(failure);
        QCOMPARE(failure->statusCode(), 401);
        QVERIFY2(QString(failure->what()).contains("401"), failure->what());
        QCOMPARE(count("/auth/refresh"), 0);
        // One request in total also rules out a re-send.
        QCOMPARE(bed->backend.requests().size(), 1);
    }

    void parallel401sEachRefresh() {
        bed->signIn(accountId);
        bed->backend.expireAccessTokens();
        // This call meets an expired token and refreshes once, so one refresh is already on the
        // count before the two parallel calls begin.
        auto first = runTask(bed->client->me());
        QVERIFY(first.value);
        bed->backend.expireAccessTokens();
        // Two calls in flight at once, each with its own refresh and re-send.
        std::shared_ptr<QVApiClient> client = bed->client;
        // The client is a parameter and not a capture, because a coroutine copies its parameters
        // into its own frame while captures live in the lambda object.
        auto both = [](std::shared_ptr<QVApiClient> client) -> QCoro::Task<int> {
            // QCoro tasks start running when they are created, so both requests are under way
            // before the first co_await.
            QCoro::Task<Me> a = client->me();
            QCoro::Task<QList<ServerDto>> b = client->servers();
            const Me me = co_await std::move(a);
            const QList<ServerDto> servers = co_await std::move(b);
            co_return static_cast<int>(me.id) + static_cast<int>(servers.size());
        };
        // No servers were added, so the list adds 0 and the sum is the account's id.
        QCOMPARE(awaitTask(both(client)), static_cast<int>(accountId));
        // One refresh from the first call plus one for each of the two parallel calls.
        QCOMPARE(count("/auth/refresh"), 3);
    }

    // A sign-out while a request is out: the refresh for its 401 belongs to the tokens the
    // request was sent with, so it neither reads nor stores anything once they are gone, however
    // the store's jobs interleave.
    void aSignOutIsNotUndoneByARefreshInFlight_data() {
        QTest::addColumn<QString>("signOutWhen");
        // The request goes out with the old token, its 401 comes after the sign-out.
        QTest::newRow("while the request's token is read") << "sending";
        QTest::newRow("while the refresh token is read") << "refreshing";
    }
    void aSignOutIsNotUndoneByARefreshInFlight() {
        QFETCH(QString, signOutWhen);
        QueuedSecretStore store;
        // This test uses a store of its own, so the tokens are issued without signing in the bed
        // and are put straight into memory, past the queue.
        const backend::TokenPair tokens = bed->backend.issueTokens(accountId);
        store.memory.set("qv_jwt", tokens.accessToken);
        store.memory.set("qv_refresh", tokens.refreshToken);
        bed->backend.expireAccessTokens();
        const auto client = std::make_shared<QVApiClient>(bed->backend.baseUrl(), store,
                                                          bed->backend.clientTlsConfiguration());

        auto me = startTask(client->me());
        // The call has started but is still waiting for its token, so nothing has been sent yet.
        QCOMPARE(store.waiting(), QStringList{"read qv_jwt"});
        std::shared_ptr<qvarn::test::detail::TaskRun<void>> signOut;
        if (signOutWhen == "sending") {
            signOut = startTask(client->clearToken());
            // The sign-out lines up behind the read, and it asks for one removal at a time: the
            // one for qv_refresh is not queued yet.
            QCOMPARE(store.waiting(), (QStringList{"read qv_jwt", "remove qv_jwt"}));
            // The read finishes with the old token although the sign-out has begun, so the request
            // goes out with a token that is about to be removed.
            QVERIFY(store.finishNext());
        } else {
            QVERIFY(store.finishNext());
            // By now the request has been sent and refused, and the refresh has reached its first
            // step, reading its token. The sign-out starts at exactly that point.
            QVERIFY(spinUntil([&] { return store.waiting() == QStringList{"read qv_refresh"}; }));
            signOut = startTask(client->clearToken());
        }
        // The 401 is handled before the sign-out's removals are done.
        QVERIFY(spinUntil(
            [&] { return me->outcome.finished || store.waiting().contains("read qv_refresh"); }));
        // Each check finishes one store job, so jobs that are queued along the way get their turn
        // as well. It ends when both tasks are over and the queue is empty.
        QVERIFY(spinUntil([&] {
            store.finishNext();
            return me->outcome.finished && signOut->outcome.finished && store.waiting().isEmpty();
        }));

        // A refresh that stored its result after the removals would leave tokens here and sign the
        // user back in.
        QVERIFY(store.memory.values().isEmpty());
        QCOMPARE(count("/auth/refresh"), 0);
        QCOMPARE(count("/me"), 1);
        // Checked apart from the final contents, since a write followed by a removal would also
        // leave the store empty.
        QCOMPARE(store.finished.filter("write"), QStringList());
        if (signOutWhen == "sending") {
            // In this row the 401 arrives after the sign-out began, so the refresh token must not
            // even be read. In the other row that read was queued before the sign-out.
            QCOMPARE(store.finished.filter("qv_refresh"), QStringList{"remove qv_refresh"});
        }
        // The caller still learns why the call failed: the 401 of its only attempt.
        try {
            std::rethrow_exception(me->outcome.error);
        } catch (const HttpRequestError& error) {
            QCOMPARE(error.statusCode(), 401);
        }
    }

    void conflictCarriesStatusAndParsedBody() {
        bed->signIn(accountId);
        // With a limit of 1 and another installation already registered below, the next
        // registration has to be refused.
        bed->backend.account(accountId)->devicesLimit = 1;
        const qint64 server = bed->backend.addServer({.code = "nl-1", .endpoint = "127.0.0.1:1"});
        bed->backend.addDevice({.accountId = accountId,
                                .installId = "other-pc",
                                .name = "Work PC",
                                .serverId = server});

        const auto failure = failureOf<HttpRequestError>(
            bed->client->registerDevice("this-pc", "Windows 11 Pro", "Home PC", server));
        QVERIFY(failure);
        QCOMPARE(failure->statusCode(), 409);
        QVERIFY(failure->inner());
        QCOMPARE(failure->inner()->httpStatus(), 409);
        // nlohmann reads a braced list of name and value pairs as an object. The extra braces
        // around the device therefore make an array holding one object.
        const Json expected = {{"detail",
                                {{"error", "device_limit_reached"},
                                 {"devices", {{{"name", "Work PC"}, {"platform", "windows"}}}},
                                 {"limit", 1}}}};
        QVERIFY2(failure->inner()->body() == expected, failure->inner()->body().dump().c_str());
        // The parsed body is also available on the raw response, not only on the inner exception.
        QVERIFY(failure->response()->data == expected);
        QVERIFY(QString(failure->what()).contains("QVApiException(409, Conflict)"));
    }

    void successWithWrongShape_data() {
        QTest::addColumn<Fault>("answer");
        QTest::addColumn<QString>("answerText");
        // The page has 12 + 20 * 20 + 14 = 426 characters, well over the 200 that the message may
        // quote, so this row shows the cut.
        const QString page =
            "<html><body>" + QString("Технические работы. ").repeated(20) + "</body></html>";
        QTest::newRow("long html page") << Fault::html(200, page.toUtf8()) << page.left(200);
        QTest::newRow("json list") << Fault::answer(200, Json::array({1, 2})) << "[1,2]";
        QTest::newRow("json text") << Fault::answer(200, "ok") << "ok";
        // An empty body is shown as null, while the truncated JSON in the next row is shown as the
        // text that arrived.
        QTest::newRow("empty body") << Fault::raw(200, "application/json", "") << "null";
        QTest::newRow("truncated json")
            << Fault::raw(200, "application/json", R"({"id":)") << R"({"id":)";
    }

    void successWithWrongShape() {
        QFETCH(Fault, answer);
        QFETCH(QString, answerText);
        bed->signIn(accountId);
        bed->backend.scriptFault("/me", answer);
        // The HTTP exchange succeeded, so the error is a plain QVApiException and not an
        // HttpRequestError around one.
        const auto failure = failureOf<QVApiException>(bed->client->me());
        QVERIFY(failure);
        // Status 0 says that the failure does not come from an HTTP status, although the answer
        // itself had 200.
        QCOMPARE(failure->httpStatus(), 0);
        QVERIFY(!failure->hasBody());
        QCOMPARE(failure->message(), unexpectedAnswer("/me", bed->backend.baseUrl(), answerText));
    }

    void wrongShapeNamesThePathAsSent() {
        bed->signIn(accountId);
        // The id is part of the path, so the message must show /devices/42/config and not a
        // pattern with a placeholder.
        bed->backend.scriptFault("/devices/42/config", Fault::html(200, "<p>hi</p>"));
        const auto failure = failureOf<QVApiException>(bed->client->deviceConfig(42));
        QVERIFY(failure);
        QCOMPARE(failure->message(),
                 unexpectedAnswer("/devices/42/config", bed->backend.baseUrl(), "<p>hi</p>"));
    }

    void listAnswers_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Fault>("answer");
        QTest::addColumn<QString>("message");  // empty: a format error is expected
        QTest::newRow("servers as object")
            << "/servers" << Fault::answer(200, {{"items", Json::array()}})
            << R"(Unexpected /servers response: {"items":[]})";
        QTest::newRow("plans as html") << "/plans" << Fault::html(200, "<b>down</b>")
                                       << "Unexpected /plans response: <b>down</b>";
        QTest::newRow("devices empty body")
            << "/devices" << Fault::raw(200, "", "") << "Unexpected /devices response: null";
        // The braces make the array [1]. It passes the check for a list, and only reading its item
        // fails, so a format error is expected here.
        QTest::newRow("item not an object") << "/servers" << Fault::answer(200, {1}) << "";
        // Only the date is unreadable. One bad item fails the whole call; the list is not returned
        // without it.
        QTest::newRow("one bad device")
            << "/devices"
            << Fault::answer(200, Json::array({{{"id", 1},
                                                {"name", "PC"},
                                                {"platform", "windows"},
                                                {"wg_address", "10.0.0.2/32"},
                                                {"created_at", "not a date"}}}))
            << "";
    }

    void listAnswers() {
        QFETCH(QString, path);
        QFETCH(Fault, answer);
        QFETCH(QString, message);
        bed->signIn(accountId);
        bed->backend.scriptFault(path, answer);
        // The three calls return different types, so this coroutine drops the results and gives
        // them one type to run. Its captures are references and stay valid because the lambda
        // lives until runTask has returned.
        auto call = [&]() -> QCoro::Task<> {
            if (path == "/servers") {
                co_await bed->client->servers();
            } else if (path == "/plans") {
                co_await bed->client->plans();
            } else {
                co_await bed->client->devices();
            }
        };
        const TaskOutcome<void> outcome = runTask(call());
        QVERIFY(outcome.error);
        // The type of the error tells the two cases apart: a QVApiException when the answer is no
        // list, a RecordFormatError when an item in it cannot be read. Any other type leaves the
        // try block and fails the test.
        try {
            std::rethrow_exception(outcome.error);
        } catch (const QVApiException& error) {
            QCOMPARE(error.httpStatus(), 0);
            QCOMPARE(error.message(), message);
        } catch (const RecordFormatError&) {
            QVERIFY(message.isEmpty());
        }
    }

    // Whatever the body, the call fails with the documented error and nothing worse.
    void malformedBodies_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("formatError");  // false: the unexpected-answer QVApiException
        const QByteArray json = "application/json";
        // A correct beginning that lacks only devices_limit. Most rows complete it with one flaw,
        // so that flaw alone decides the outcome.
        const QByteArray head = R"({"id":1,"devices_used":0,)";
        QTest::newRow("truncated") << json << head << false;
        QTest::newRow("wrong type") << json << head + R"("devices_limit":"3"})" << true;
        // Too large for 64 bits but still finite as a floating-point number, so the JSON parses
        // and the field is refused. The exponent in the next row exceeds even a double, so there
        // the parse itself fails.
        QTest::newRow("huge integer")
            << json << head + R"("devices_limit":100000000000000000000000000000})" << true;
        QTest::newRow("overflowing exponent")
            << json << head + R"("devices_limit":1e400})" << false;
        QTest::newRow("fraction") << json << head + R"("devices_limit":3.5})" << true;
        QTest::newRow("null required") << json << head + R"("devices_limit":null})" << true;
        QTest::newRow("array for object") << json << QByteArray(R"([{"id":1}])") << false;
        QTest::newRow("array for subscription")
            << json << head + R"("devices_limit":3,"subscription":[]})" << true;
        // The byte c3 opens a two-byte sequence, but 28 is a plain bracket and cannot continue it.
        QTest::newRow("invalid utf-8 in json")
            << json << head + "\"devices_limit\":3,\"email\":\"\xc3\x28\"}" << false;
        QTest::newRow("invalid utf-8 text")
            << QByteArray("text/html") << QByteArray("\xff\xfe\xfd") << false;
        // The zero byte is added as a single char, because a C string converted to QByteArray
        // would end at it.
        QTest::newRow("nul byte") << json << QByteArray(R"({"id":1)") + '\0' + "}" << false;
        // Well-formed JSON, but an array. With 200,000 levels, neither parsing nor releasing it
        // may use up the stack.
        QTest::newRow("deep nesting")
            << json << QByteArray(200'000, '[') + QByteArray(200'000, ']') << false;
    }

    void malformedBodies() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(bool, formatError);
        bed->signIn(accountId);
        bed->backend.scriptFault("/me", Fault::raw(200, contentType, body));
        const TaskOutcome<Me> outcome = runTask(bed->client->me());
        // Checked on its own, so a call that never ends shows up as such and not as a missing
        // error.
        QVERIFY(outcome.finished);
        QVERIFY(outcome.error);
        try {
            std::rethrow_exception(outcome.error);
        } catch (const RecordFormatError& error) {
            QVERIFY2(formatError, error.what());
            // The error has to name the record that could not be read; for the row with a bad
            // subscription that is the nested one.
            QVERIFY(QString(error.what()).contains("Me") ||
                    QString(error.what()).contains("SubscriptionDto"));
        } catch (const QVApiException& error) {
            QVERIFY2(!formatError, error.what());
            QCOMPARE(error.httpStatus(), 0);
            QVERIFY(error.message().startsWith("Сервер вернул неожиданный ответ на /me.\n"));
            // The text after the marker is the quoted answer, limited to 200 characters however
            // long the body was.
            QVERIFY(error.message().section("Ответ: ", 1).size() <= 200);
        }
    }

    void failureStatusWithGarbageBody() {
        bed->signIn(accountId);
        // The body is neither complete JSON nor valid UTF-8. The status must still get through,
        // with the body kept as text.
        bed->backend.scriptFault("/me", Fault::raw(503, "application/json", "{\"detail\":\xff"));
        const auto failure = failureOf<HttpRequestError>(bed->client->me());
        QVERIFY(failure);
        QCOMPARE(failure->inner()->httpStatus(), 503);
        QCOMPARE(failure->inner()->message(), QString("Service Unavailable"));
        QVERIFY(failure->inner()->body().is_string());
        // Only a 401 may start a refresh, and this is a 503 with tokens in the store.
        QCOMPARE(count("/auth/refresh"), 0);
    }

    void noAnswer_data() {
        QTest::addColumn<QString>("scenario");
        // The column is an int so that -1 can stand beside the enum's values.
        QTest::addColumn<int>("kind");  // HttpFailureKind, -1: the call succeeds
        QTest::newRow("handshake never answered")
            << "stall" << static_cast<int>(HttpFailureKind::ConnectTimeout);
        QTest::newRow("answer held back")
            << "hold" << static_cast<int>(HttpFailureKind::ReceiveTimeout);
        QTest::newRow("slow answer within the limit") << "slow" << -1;
        QTest::newRow("connection dropped")
            << "drop" << static_cast<int>(HttpFailureKind::ConnectionError);
        QTest::newRow("answer cut off")
            << "cut off" << static_cast<int>(HttpFailureKind::ConnectionError);
        // The status line did arrive here, yet an incomplete answer counts as a lost connection
        // and not as a 500.
        QTest::newRow("failure answer cut off")
            << "failure cut off" << static_cast<int>(HttpFailureKind::ConnectionError);
        QTest::newRow("nobody listening")
            << "closed" << static_cast<int>(HttpFailureKind::ConnectionError);
        QTest::newRow("certificate not trusted")
            << "untrusted" << static_cast<int>(HttpFailureKind::ConnectionError);
    }

    // Time limits are shortened by injection; none of these waits more than a moment.
    void noAnswer() {
        QFETCH(QString, scenario);
        QFETCH(int, kind);
        bed->signIn(accountId);
        // Both limits start at 5 s, beyond the 4 s bound checked below. A timeout row passes only
        // if the limit it shortens is the one that ends the call.
        ApiTimeouts limits{.connect = 5s, .receive = 5s};
        std::shared_ptr<QVApiClient> client;
        if (scenario == "stall") {
            limits.connect = 300ms;
            // With the TLS handshake left unanswered, the connection never becomes usable, so the
            // connect limit applies and not the receive limit.
            bed->backend.setStallHandshakes(true);
        } else if (scenario == "hold") {
            limits.receive = 300ms;
            bed->backend.scriptFault("/me", Fault::delayed(5s));
        } else if (scenario == "slow") {
            limits.receive = 3s;
            bed->backend.scriptFault("/me", Fault::delayed(100ms));
        } else if (scenario == "drop") {
            bed->backend.scriptFault("/me", Fault::dropped());
        } else if (scenario == "cut off") {
            // The body would be a valid answer if it arrived whole, so the cut is the only reason
            // for this call to fail.
            const nlohmann::json me = {{"id", accountId},
                                       {"email", "ann@example.com"},
                                       {"devices_used", 0},
                                       {"devices_limit", 3}};
            bed->backend.scriptFault("/me", Fault::answer(200, me).cutOff());
        } else if (scenario == "failure cut off") {
            bed->backend.scriptFault("/me", Fault::answer(500, {{"detail", "down"}}).cutOff());
        }
        // Made after the branches above because the limits are handed over at construction.
        client = bed->makeClient(limits);
        if (scenario == "closed") {
            // Listening lets the system pick a free port, and closing it again leaves an address
            // where nobody answers.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            const quint16 freePort = probe.serverPort();
            probe.close();
            client = std::make_shared<QVApiClient>(QString("https://127.0.0.1:%1").arg(freePort),
                                                   *bed->secrets,
                                                   bed->backend.clientTlsConfiguration(), limits);
        } else if (scenario == "untrusted") {
            // Without the backend's TLS configuration the client has no reason to accept its
            // certificate.
            client = std::make_shared<QVApiClient>(bed->backend.baseUrl(), *bed->secrets,
                                                   std::nullopt, limits);
        }

        QElapsedTimer elapsed;
        elapsed.start();
        const TaskOutcome<Me> outcome = runTask(client->me());
        QVERIFY(outcome.finished);
        QVERIFY2(elapsed.elapsed() < 4000, qPrintable(QString::number(elapsed.elapsed())));
        if (kind < 0) {
            QVERIFY(outcome.value);
            return;
        }
        QVERIFY(outcome.error);
        try {
            std::rethrow_exception(outcome.error);
        } catch (const HttpRequestError& error) {
            QCOMPARE(static_cast<int>(error.kind()), kind);
            // No complete answer came, so there is neither a response nor an inner exception, and
            // the text must not mention one.
            QVERIFY(!error.inner());
            QVERIFY(!error.response());
            QVERIFY(!QString(error.what()).contains("QVApiException"));
        }
    }

    void releaseCheckHasItsOwnLimits() {
        const ApiTimeouts limits{.connect = 5s, .receive = 5s, .releaseCheckReceive = 300ms};
        bed->backend.scriptFault("/releases/check", Fault::delayed(5s));
        // The delay of 500 ms lies between the two receive limits, 300 ms and 5 s. The call for
        // plans succeeds only if the shorter limit is not applied to it.
        bed->backend.scriptFault("/plans", Fault::delayed(500ms));
        const std::shared_ptr<QVApiClient> client = bed->makeClient(limits);

        // Other calls keep the client's receive limit.
        QVERIFY(runTask(client->plans()).value);

        QElapsedTimer elapsed;
        elapsed.start();
        const auto failure = failureOf<HttpRequestError>(client->checkForUpdate(3));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), HttpFailureKind::ReceiveTimeout);
        // The message names the limit that was really used, which tells it apart from the client's
        // 5 s.
        QVERIFY2(QString(failure->what()).contains("300 ms"), failure->what());
        QVERIFY(elapsed.elapsed() < 4000);
    }

    // A GET is handed to the connection at once, so no loopback server can hold its sending
    // back; the limits the request went out with show the send limit instead. Every other
    // call has none.
    void releaseCheckGoesOutWithItsSendLimit() {
        // A failed call is the way to get at the request, since the error carries it. Any failure
        // status other than 401 would do.
        bed->backend.scriptFault("/releases/check", Fault::html(503, "<html>down</html>"));
        bed->backend.scriptFault("/plans", Fault::html(503, "<html>down</html>"));
        const std::shared_ptr<QVApiClient> client = bed->makeClient(ApiTimeouts{});

        const auto check = failureOf<HttpRequestError>(client->checkForUpdate(3));
        QVERIFY(check && check->request().timeLimits);
        const RequestTimeLimits& limits = *check->request().timeLimits;
        // These are the values a default ApiTimeouts gives, so a change to the defaults has to be
        // repeated here.
        QVERIFY(limits.connect == 10s);
        QVERIFY(limits.send == std::optional<std::chrono::milliseconds>(5s));
        QVERIFY(limits.receive == 8s);

        const auto plans = failureOf<HttpRequestError>(client->plans());
        QVERIFY(plans);
        // Either no limits are recorded for the request or they lack one for sending; both mean
        // that none applies.
        QVERIFY(!plans->request().timeLimits || !plans->request().timeLimits->send);
    }

    void storeFailures_data() {
        QTest::addColumn<int>("failFromRead");
        QTest::addColumn<bool>("expiredToken");
        QTest::addColumn<int>("requests");
        // The outgoing step's token read fails: the store's error, nothing sent.
        QTest::newRow("token read before sending") << 1 << false << 0;
        // Reads: token, refresh token, token for the refresh request, token for the re-send.
        QTest::newRow("token read for the re-send") << 4 << true << 2;
    }

    void storeFailures() {
        QFETCH(int, failFromRead);
        QFETCH(bool, expiredToken);
        QFETCH(int, requests);
        FailingSecretStore store(failFromRead);
        const backend::TokenPair tokens = bed->backend.issueTokens(accountId);
        store.memory.set("qv_jwt", tokens.accessToken);
        store.memory.set("qv_refresh", tokens.refreshToken);
        // Only an expired token leads to the refresh and so to the later reads; with a valid one
        // the call would end after the first.
        if (expiredToken) {
            bed->backend.expireAccessTokens();
        }
        const auto client = std::make_shared<QVApiClient>(bed->backend.baseUrl(), store,
                                                          bed->backend.clientTlsConfiguration());

        const TaskOutcome<Me> outcome = runTask(client->me());
        QVERIFY(outcome.error);
        QCOMPARE(bed->backend.requests().size(), requests);
        try {
            std::rethrow_exception(outcome.error);
        } catch (const SecretStoreError&) {
            // The first read fails before any request exists, so the store's own error reaches the
            // caller.
            QCOMPARE(failFromRead, 1);
        } catch (const HttpRequestError& error) {
            // The first attempt's 401 as it came, without the wrapping.
            QCOMPARE(failFromRead, 4);
            QCOMPARE(error.statusCode(), 401);
            QVERIFY(!error.inner());
            QVERIFY(QString(error.what()).contains("401"));
        }
    }

    void tokenStorage() {
        // With nothing stored the result is an empty optional, not an empty string.
        QCOMPARE(awaitTask(bed->client->readToken()), std::optional<QString>());
        awaitTask(bed->client->saveToken("at_1"));
        // saveToken stores the access token alone, so the refresh token is put in directly.
        bed->secrets->set("qv_refresh", "rt_1");
        QCOMPARE(awaitTask(bed->client->readToken()), std::optional<QString>("at_1"));
        QCOMPARE(awaitTask(bed->client->readRefresh()), std::optional<QString>("rt_1"));
        awaitTask(bed->client->clearToken());
        // clearToken has to remove both tokens; a leftover refresh token could bring the session
        // back.
        QVERIFY(bed->secrets->values().isEmpty());
        // Without a refresh token the answer is a plain false, not an exception, and the next line
        // shows that no request was made for it.
        QVERIFY(!awaitTask(bed->client->refreshTokens()));
        QVERIFY(bed->backend.requests().isEmpty());
    }

    void appScopeHoldsOneClientPerBaseUrl() {
        AppScope scope(bed->scopeOverrides());
        const std::shared_ptr<QVApiClient> first = scope.apiClientProvider();
        // Asking again must give the same object, so everyone using the scope shares one client.
        QCOMPARE(scope.apiClientProvider(), first);
        QCOMPARE(first->baseUrl(), bed->backend.baseUrl());
        QCOMPARE(awaitTask(first->plans()).size(), 0);  // trusts the stand-in through the scope

        QSignalSpy changed(&scope, &AppScope::apiClientChanged);
        scope.apiBaseUrlProvider().set("https://127.0.0.1:9");
        // The signal has been sent by the time set returns, and only once for one change.
        QCOMPARE(changed.count(), 1);
        const std::shared_ptr<QVApiClient> second = scope.apiClientProvider();
        QVERIFY(second != first);
        QCOMPARE(second->baseUrl(), QString("https://127.0.0.1:9"));
        // A holder of the old client can still finish its calls.
        QCOMPARE(awaitTask(first->plans()).size(), 0);
    }
};

// Runs the tests with an event loop but without a GUI; the network replies, timers and awaited
// signals depend on that loop.
QTEST_GUILESS_MAIN(TestApiClient)
#include "tst_api_client.moc"
