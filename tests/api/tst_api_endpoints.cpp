// Every endpoint of the API client against the backend stand-in over HTTPS: what goes over the
// wire (method, path, query, body), what comes back as records, and which tokens are stored.

#include <QTest>

#include "api/client.h"
#include "support/backend/api_test_kit.h"

using namespace qvarn;
using namespace qvarn::test;

namespace {

using Json = nlohmann::json;

// Lets a check print a reason whether or not a failure was captured. The optional is empty when
// the call unexpectedly succeeded, so it must be tested before what() is read.
QString failureText(const std::optional<HttpRequestError>& failure) {
    return failure ? QString::fromUtf8(failure->what()) : QString("(no failure)");
}

// {"code":"…","confirm":…} as the client writes it.
QByteArray exchangeBody(const QString& code, bool confirm) {
    // ordered_json keeps insertion order and dump() without an indent adds no whitespace. Both
    // matter because the tests compare this text with the request body byte for byte.
    return QByteArray::fromStdString(
        nlohmann::ordered_json{{"code", code.toStdString()}, {"confirm", confirm}}.dump());
}

}  // namespace

// QTest::addColumn and QFETCH carry values in QVariant, so Fault has to be a known metatype. The
// macro must stand at global scope, before the first use in signInAnswers_data().
Q_DECLARE_METATYPE(qvarn::test::Fault)

class TestApiEndpoints : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiTestBed> bed;
    qint64 accountId = 0;
    // Filled again by init() for each test, so a data row can name a server by its type while
    // registerDevice() gets the numeric id.
    QMap<QString, qint64> serverIds;  // by type

    // Reads the secret store at the moment of the call. A missing key gives a null QString, which
    // QCOMPARE treats as equal to an empty one, so tests that expect nothing stored check
    // values().isEmpty() instead.
    QString stored(const char* key) const { return bed->secrets->values().value(key); }
    // Returns a copy of the newest request. last() needs a non-empty list, so call this only after
    // a client call has been awaited, and before the next call adds its own request.
    RecordedRequest lastRequest() const { return bed->backend.requests().last(); }

private Q_SLOTS:
    // Runs before every test function and every data row, so changes to accounts, devices or
    // secrets don't carry over from one row to the next.
    void init() {
        bed = std::make_unique<ApiTestBed>();
        QVERIFY2(bed->start(), qPrintable(bed->backend.errorString()));
        backend::Account account;
        account.email = "ann@example.com";
        account.password = "secret1";
        account.firstName = "Анна";
        // A default-constructed subscription still counts as present. Tests dereference it without
        // checking, and those that need an account without one reset it themselves.
        account.subscription = backend::Subscription{};
        accountId = bed->backend.addAccount(account);
        serverIds.clear();
        const struct {
            const char* type;
            QStringList transports;
        } servers[] = {{"stelm", {}}, {"stelmwhite", {}}, {"xray", {"tcp", "xhttp"}}, {"awg", {}}};
        // The order of insertion is part of the fixture: catalogueKeepsTheBackendsOrder() expects
        // the same order back and indexes into it. Only xray offers transports, with tcp first.
        for (const auto& server : servers) {
            serverIds[server.type] =
                bed->backend.addServer({.code = QString("srv-") + server.type,
                                        .country = "Нидерланды",
                                        .city = "Амстердам",
                                        .flagEmoji = "🇳🇱",
                                        .endpoint = "127.0.0.1:51820",
                                        .type = server.type,
                                        .availableTransports = server.transports});
        }
        bed->backend.addPlan({0, "month", "1 месяц", 30, 299, 250});
        bed->backend.addPlan({0, "quarter", "3 месяца", 90, 799, 650});
    }

    // Drops the bed at once. Left to the assignment in init(), the new bed would be constructed
    // while the old one was still alive.
    void cleanup() { bed.reset(); }

    void signInStoresBothTokens_data() {
        QTest::addColumn<bool>("registering");
        QTest::newRow("login") << false;
        QTest::newRow("register") << true;
    }

    void signInStoresBothTokens() {
        QFETCH(bool, registering);
        const QString email = registering ? "new@example.com" : "ann@example.com";
        const AuthToken token = awaitTask(registering ? bed->client->register_(email, "secret1")
                                                      : bed->client->login(email, "secret1"));
        QVERIFY(!token.token.isEmpty());
        // The store is read as soon as the task completes, so the client has to write both tokens
        // before it delivers its result.
        QCOMPARE(stored("qv_jwt"), token.token);
        QCOMPARE(stored("qv_refresh"), token.refresh_token);
        QCOMPARE(token.email, std::optional<QString>(email));
        QVERIFY(bed->backend.isAccessTokenValid(token.token));

        const RecordedRequest request = lastRequest();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, registering ? QString("/auth/register") : QString("/auth/login"));
        // Compared as bytes: email comes before password and there is no whitespace between them.
        QCOMPARE(request.body, "{\"email\":\"" + email.toUtf8() + "\",\"password\":\"secret1\"}");
        QVERIFY(!request.hasHeader("authorization"));
    }

    // Each row scripts one login answer and states what the store must hold afterwards, starting
    // from at_old and rt_old. A refused or unreadable answer must leave both old values in place.
    void signInAnswers_data() {
        QTest::addColumn<Fault>("answer");
        QTest::addColumn<QString>("jwt");
        QTest::addColumn<QString>("refresh");
        QTest::addColumn<bool>("fails");
        // An empty refresh token counts as absent: at_x replaces at_old, but rt_old stays. Writing
        // the empty text would throw away a refresh token that is still in use.
        QTest::newRow("empty refresh token keeps the stored one")
            << Fault::answer(200, {{"token", "at_x"}, {"refresh_token", ""}, {"user_id", 1}})
            << "at_x"
            << "rt_old" << false;
        QTest::newRow("no refresh token keeps the stored one")
            << Fault::answer(200, {{"token", "at_x"}, {"user_id", 1}}) << "at_x"
            << "rt_old" << false;
        // The record lacks its required token although rt_x is present. It must be read completely
        // before anything is stored, otherwise rt_x would end up next to at_old.
        QTest::newRow("record broken: nothing stored")
            << Fault::answer(200, {{"refresh_token", "rt_x"}, {"user_id", 1}}) << "at_old"
            << "rt_old" << true;
        // user_id isn't among the stored values, yet 1.5 makes the whole record unreadable, so the
        // well-formed at_x must not be stored either.
        QTest::newRow("user id with fraction: nothing stored")
            << Fault::answer(200, {{"token", "at_x"}, {"user_id", 1.5}}) << "at_old"
            << "rt_old" << true;
        QTest::newRow("wrong password") << Fault::answer(401, {{"detail", "no"}}) << "at_old"
                                        << "rt_old" << true;
    }

    void signInAnswers() {
        QFETCH(Fault, answer);
        QFETCH(QString, jwt);
        QFETCH(QString, refresh);
        QFETCH(bool, fails);
        bed->secrets->set("qv_jwt", "at_old");
        bed->secrets->set("qv_refresh", "rt_old");
        bed->backend.scriptFault("/auth/login", answer);
        // runTask() hands back the error as part of the outcome, so rows that succeed and rows
        // that fail can share the checks below.
        const TaskOutcome<AuthToken> outcome =
            runTask(bed->client->login("ann@example.com", "secret1"));
        QCOMPARE(bool(outcome.error), fails);
        QCOMPARE(stored("qv_jwt"), jwt);
        QCOMPARE(stored("qv_refresh"), refresh);
    }

    void registerRefusesKnownEmail() {
        const auto failure =
            failureOf<HttpRequestError>(bed->client->register_("ann@example.com", "secret1"));
        QVERIFY2(failure && failure->statusCode() == 409, qPrintable(failureText(failure)));
        QVERIFY(bed->secrets->values().isEmpty());
    }

    void meReadsTheAccount() {
        bed->signIn(accountId);
        // This refers into the backend's own account, so it may be used only until the
        // subscription is reset further down.
        const backend::Subscription& subscription = *bed->backend.account(accountId)->subscription;
        const Me me = awaitTask(bed->client->me());
        QCOMPARE(me.id, accountId);
        QCOMPARE(me.email, std::optional<QString>("ann@example.com"));
        QCOMPARE(me.first_name, std::optional<QString>("Анна"));
        QCOMPARE(me.devices_limit, qint64(3));
        QVERIFY(me.subscription);
        QCOMPARE(me.subscription->plan_code, subscription.planCode);
        QCOMPARE(me.subscription->ends_at, subscription.endsAt);
        QVERIFY(!me.tg_id);

        // Changes the backend's record between two calls. The second me() must show the change, so
        // an answer remembered from the first call would fail here.
        bed->backend.account(accountId)->subscription.reset();
        QVERIFY(!awaitTask(bed->client->me()).subscription);
        QCOMPARE(lastRequest().method, QByteArray("GET"));
    }

    void catalogueKeepsTheBackendsOrder() {
        bed->signIn(accountId);
        const QList<ServerDto> servers = awaitTask(bed->client->servers());
        QStringList types;
        for (const ServerDto& server : servers) {
            types << server.type;
        }
        // This is the insertion order from init(), not a sorted one, which would put awg first. A
        // mismatch ends the test here, so the indexing below stays in range.
        QCOMPARE(types, QStringList({"stelm", "stelmwhite", "xray", "awg"}));
        QCOMPARE(servers[2].available_transports, QStringList({"tcp", "xhttp"}));
        QCOMPARE(servers[0].flag_emoji, QString("🇳🇱"));

        const QList<PlanDto> plans = awaitTask(bed->client->plans());
        QCOMPARE(plans.size(), 2);
        QCOMPARE(plans[1].code, QString("quarter"));
        QCOMPARE(plans[1].duration_days, qint64(90));
        QCOMPARE(plans[1].price_stars, qint64(650));
    }

    void registerDeviceForEveryKind_data() {
        QTest::addColumn<QString>("serverType");
        QTest::addColumn<QString>("transport");  // empty: none given
        QTest::addColumn<QString>("kind");
        QTest::newRow("stelm") << "stelm"
                               << ""
                               << "stelm";
        QTest::newRow("stelm white") << "stelmwhite"
                                     << ""
                                     << "stelmwhite";
        QTest::newRow("vless") << "xray"
                               << ""
                               << "vless";
        QTest::newRow("vless with transport") << "xray"
                                              << "xhttp"
                                              << "vless";
        QTest::newRow("awg") << "awg"
                             << ""
                             << "awg";
    }

    void registerDeviceForEveryKind() {
        QFETCH(QString, serverType);
        QFETCH(QString, transport);
        QFETCH(QString, kind);
        bed->signIn(accountId);
        const qint64 serverId = serverIds.value(serverType);
        // The data column is plain text, so empty text is turned into an empty optional. The
        // client then leaves transport_pref out of the body instead of sending an empty value.
        const std::optional<QString> pref =
            transport.isEmpty() ? std::nullopt : std::optional<QString>(transport);
        const TunnelConfigDto config = awaitTask(
            bed->client->registerDevice("inst-1", "Windows 11 Pro", "HOME-PC", serverId, pref));

        const RecordedRequest request = lastRequest();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QString("/devices"));
        // Left without its closing brace so that transport_pref can be appended when given; the
        // brace is added in the comparison. The platform isn't an argument of registerDevice(),
        // the client supplies it.
        QByteArray body = R"({"install_id":"inst-1","platform":"windows","model":"Windows 11 Pro",)"
                          R"("name":"HOME-PC","server_id":)" +
                          QByteArray::number(serverId);
        if (pref) {
            body += ",\"transport_pref\":\"" + transport.toUtf8() + "\"";
        }
        QCOMPARE(request.body, body + "}");

        QCOMPARE(config.kind, kind);
        QCOMPARE(config.server_id, serverId);
        QCOMPARE(config.server_endpoint, QString("127.0.0.1:51820"));
        // Both sides are booleans, so each row checks that the matching getter holds and also that
        // the other three don't.
        QCOMPARE(config.isAwg(), kind == "awg");
        QCOMPARE(config.isVless(), kind == "vless");
        QCOMPARE(config.isStelm(), kind == "stelm");
        QCOMPARE(config.isStelmWhite(), kind == "stelmwhite");
        QCOMPARE(config.wg_quick.startsWith("[Interface]"), kind == "awg");
        QCOMPARE(config.stelm_link.startsWith("stelm://"), kind.startsWith("stelm"));
        QCOMPARE(config.stelm_ws_url.startsWith("wss://"), kind == "stelmwhite");
        QCOMPARE(config.vless_outbound.startsWith("{"), kind == "vless");
        // Without a preference the config reports tcp, the first transport listed for the xray
        // server in init(). With one, it reports the requested xhttp.
        if (kind == "vless") {
            QCOMPARE(config.vless_transport, std::optional<QString>(pref.value_or("tcp")));
        }
        QCOMPARE(bed->backend.devices(accountId).size(), 1);
    }

    void devicesConfigTransportAndRemoval() {
        bed->signIn(accountId);
        const qint64 serverId = serverIds.value("xray");
        const TunnelConfigDto registered =
            awaitTask(bed->client->registerDevice("inst-1", "Windows 11", "HOME-PC", serverId));
        const qint64 deviceId = registered.device_id;

        const QList<DeviceDto> devices = awaitTask(bed->client->devices());
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices[0].id, deviceId);
        QCOMPARE(devices[0].name, QString("HOME-PC"));
        QCOMPARE(devices[0].server_code, std::optional<QString>("srv-xray"));
        QVERIFY(!devices[0].transport_pref);

        // Compares whole records: fetching the config again must give exactly what registration
        // returned, as nothing has changed in between.
        QCOMPARE(awaitTask(bed->client->deviceConfig(deviceId)), registered);
        QCOMPARE(lastRequest().path, QString("/devices/%1/config").arg(deviceId));

        // The preference is checked in three places: the request body, the backend's device, and
        // the next config, whose transport moves to xhttp.
        awaitTask(bed->client->setDeviceTransportPref(deviceId, "xhttp"));
        QCOMPARE(lastRequest().method, QByteArray("PATCH"));
        QCOMPARE(lastRequest().path, QString("/devices/%1/transport").arg(deviceId));
        QCOMPARE(lastRequest().body, QByteArray(R"({"transport_pref":"xhttp"})"));
        QCOMPARE(bed->backend.device(deviceId)->transportPref, std::optional<QString>("xhttp"));
        QCOMPARE(awaitTask(bed->client->deviceConfig(deviceId)).vless_transport,
                 std::optional<QString>("xhttp"));

        awaitTask(bed->client->removeDevice(deviceId));  // 204 without a body
        QCOMPARE(lastRequest().method, QByteArray("DELETE"));
        QCOMPARE(lastRequest().path, QString("/devices/%1").arg(deviceId));
        QVERIFY(!bed->backend.device(deviceId));
        const auto gone = failureOf<HttpRequestError>(bed->client->deviceConfig(deviceId));
        QVERIFY2(gone && gone->statusCode() == 404, qPrintable(failureText(gone)));
    }

    // Calls whose answer is ignored succeed on any 2xx, whatever the body.
    void ignoredAnswers() {
        bed->signIn(accountId);
        // The scripted page answers one request only. The next call reaches the backend's own
        // handling, which is why autoRenew is checked after that call and not after this one.
        bed->backend.scriptFault("/subscription/auto-renew", Fault::html(200, "<p>ok</p>").once());
        awaitTask(bed->client->setAutoRenew(true));
        QCOMPARE(lastRequest().body, QByteArray(R"({"auto_renew":true})"));

        awaitTask(bed->client->setAutoRenew(true));
        QVERIFY(bed->backend.account(accountId)->subscription->autoRenew);
        awaitTask(bed->client->setAutoRenew(false));
        QVERIFY(!bed->backend.account(accountId)->subscription->autoRenew);

        // The body is a lone 0xff, which is not valid UTF-8, and the status is 202 instead of 200.
        // No device 5 was registered; the scripted answer stands in for it.
        bed->backend.scriptFault("/devices/5/transport", Fault::raw(202, "text/plain", "\xff"));
        awaitTask(bed->client->setDeviceTransportPref(5, "tcp"));

        // Only the body is ignored, not the status: without a subscription the backend answers 404
        // and the call must fail.
        bed->backend.account(accountId)->subscription.reset();
        const auto failure = failureOf<HttpRequestError>(bed->client->setAutoRenew(true));
        QVERIFY2(failure && failure->statusCode() == 404, qPrintable(failureText(failure)));
    }

    // Walks through the sign-in in its required order: start, an exchange that finds nothing yet,
    // confirmation in the bot, an exchange that only shows who was found, and a confirmed exchange
    // that delivers tokens.
    void telegramSignIn() {
        const AuthStart start = awaitTask(bed->client->authStart());
        QCOMPARE(lastRequest().path, QString("/auth/start"));
        QVERIFY(lastRequest().body.isEmpty());
        QCOMPARE(start.code, bed->backend.lastTelegramCode());
        QVERIFY(start.bot_url.endsWith("?start=" + start.code));
        // Compared with the backend's clock, which also sets the expiry, and not with the system
        // clock.
        QVERIFY(start.expires_at > bed->backend.now());

        // Not yet confirmed in the bot: none, nothing stored.
        QCOMPARE(awaitTask(bed->client->authExchange(start.code)), std::optional<AuthExchange>());
        QCOMPARE(lastRequest().body, exchangeBody(start.code, false));
        QVERIFY(bed->secrets->values().isEmpty());

        QVERIFY(bed->backend.confirmTelegramCode(start.code, {555, "ann_tg", "Анна"}));
        const std::optional<AuthExchange> found = awaitTask(bed->client->authExchange(start.code));
        QVERIFY(found);
        QVERIFY(found->requires_confirmation);
        // This answer is a successful record without a token. Storing it like a finished sign-in
        // would write an empty text as the access token.
        QVERIFY(found->token.isEmpty());
        QCOMPARE(found->tg_username, std::optional<QString>("ann_tg"));
        QCOMPARE(found->tg_id, std::optional<qint64>(555));
        QVERIFY(bed->secrets->values().isEmpty());

        const std::optional<AuthExchange> done =
            awaitTask(bed->client->authExchange(start.code, true));
        QVERIFY(done && !done->token.isEmpty() && !done->requires_confirmation);
        QCOMPARE(lastRequest().body, exchangeBody(start.code, true));
        QCOMPARE(stored("qv_jwt"), done->token);
        QCOMPARE(stored("qv_refresh"), done->refresh_token);
        // There is no signIn() in this test, so me() depends on the token the exchange has just
        // stored.
        QCOMPARE(awaitTask(bed->client->me()).tg_id, std::optional<qint64>(555));
    }

    void exchangeRefusals_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("status");
        QTest::newRow("code already used") << "used" << 410;
        QTest::newRow("code expired") << "expired" << 410;
        QTest::newRow("unknown code") << "unknown" << 410;
        QTest::newRow("account blocked") << "blocked" << 403;
    }

    void exchangeRefusals() {
        QFETCH(QString, situation);
        QFETCH(int, status);
        QString code = awaitTask(bed->client->authStart()).code;
        // The code is confirmed in every row, so a refusal comes from the situation set up below
        // and not from a missing confirmation.
        bed->backend.confirmTelegramCode(code, {555, "ann_tg", "Анна"});
        // The first exchange succeeds and uses up the code; the identical call below must then get
        // 410.
        if (situation == "used") {
            awaitTask(bed->client->authExchange(code, true));
        } else if (situation == "expired") {
            bed->backend.expireTelegramCode(code);
        } else if (situation == "unknown") {
            code = "NOSUCHCODE";
        } else {
            // Has the same Telegram id, 555, as the confirmation above, so the exchange lands on a
            // blocked account and gets 403.
            bed->backend.addAccount({.tgId = 555, .blocked = true});
        }
        const auto failure = failureOf<HttpRequestError>(bed->client->authExchange(code, true));
        QVERIFY(failure);
        QCOMPARE(failure->statusCode(), status);
        QVERIFY(failureText(failure).contains(QString::number(status)));
        // Neither 403 nor 410 may set off a token refresh, not even in the "used" row, where the
        // first exchange has left tokens in the store.
        QCOMPARE(bed->backend.requestsTo("/auth/refresh").size(), 0);
    }

    // When linking, confirmation in the bot is enough: the signed-in account shows the Telegram id
    // on the next me(), with no exchange call.
    void linkTelegram() {
        bed->signIn(accountId);
        const AuthStart start = awaitTask(bed->client->authLinkStart());
        QCOMPARE(lastRequest().path, QString("/auth/link/start"));
        QVERIFY(!start.code.isEmpty());
        QVERIFY(bed->backend.confirmTelegramCode(start.code, {901, "ann_tg", "Анна"}));
        const Me me = awaitTask(bed->client->me());
        QCOMPARE(me.tg_id, std::optional<qint64>(901));
        QCOMPARE(me.tg_username, std::optional<QString>("ann_tg"));
    }

    void invoices() {
        bed->signIn(accountId);
        // Taken as a copy, because completing the payment moves the date in the backend's account.
        // The 90 days of the quarter plan must be added to this old end, not to the present time.
        const QDateTime endsBefore = bed->backend.account(accountId)->subscription->endsAt;
        const InvoiceDto invoice = awaitTask(bed->client->createInvoice("quarter"));
        QCOMPARE(lastRequest().body, QByteArray(R"({"plan_code":"quarter"})"));
        QVERIFY(!invoice.invoice_link.isEmpty());
        QVERIFY(!invoice.payload.isEmpty());
        QVERIFY(bed->backend.completePayment(invoice.payload));
        QCOMPARE(awaitTask(bed->client->me()).subscription->ends_at, endsBefore.addDays(90));

        // With the subscription gone and immediate activation on, the month plan seen by me() can
        // only come from creating the invoice. Its link is empty as no payment step follows.
        bed->backend.account(accountId)->subscription.reset();
        bed->backend.setInvoicesActivateImmediately(true);
        QCOMPARE(awaitTask(bed->client->createInvoice("month")).invoice_link, QString(""));
        QCOMPARE(awaitTask(bed->client->me()).subscription->plan_code, QString("month"));

        const auto unknown = failureOf<HttpRequestError>(bed->client->createInvoice("forever"));
        QVERIFY2(unknown && unknown->statusCode() == 404, qPrintable(failureText(unknown)));
    }

    void referral() {
        backend::Account& account = *bed->backend.account(accountId);
        account.referralCode = "ANNA7";
        account.invitedCount = 5;
        account.convertedCount = 3;
        bed->signIn(accountId);
        const ReferralInfo info = awaitTask(bed->client->referralInfo());
        QCOMPARE(lastRequest().path, QString("/me/referral"));
        QCOMPARE(info.code, QString("ANNA7"));
        QVERIFY(info.share_url.contains("ANNA7"));
        QVERIFY(!info.bot_url.isEmpty());
        QCOMPARE(info.invited_count, qint64(5));
        QCOMPARE(info.converted_count, qint64(3));
        QCOMPARE(info.reward_days, qint64(7));
    }

    // The policy has latest version 20 and minimum 10. Version 20 needs nothing, 12 gets the
    // policy's "recommended", and 5 is below 10, so "required" replaces it. Without a policy even
    // 5 is "optional".
    void releaseCheck_data() {
        QTest::addColumn<bool>("policy");
        QTest::addColumn<qint64>("versionCode");
        QTest::addColumn<bool>("updateAvailable");
        QTest::addColumn<QString>("importance");
        QTest::newRow("no release published") << false << qint64(5) << false << "optional";
        QTest::newRow("up to date") << true << qint64(20) << false << "optional";
        QTest::newRow("newer release") << true << qint64(12) << true << "recommended";
        QTest::newRow("below the minimum") << true << qint64(5) << true << "required";
    }

    void releaseCheck() {
        QFETCH(bool, policy);
        QFETCH(qint64, versionCode);
        QFETCH(bool, updateAvailable);
        QFETCH(QString, importance);
        if (policy) {
            bed->backend.setReleasePolicy(backend::ReleasePolicy{.latestVersion = "2.0.0",
                                                                 .latestVersionCode = 20,
                                                                 .minimumSupportedVersionCode = 10,
                                                                 .importance = "recommended",
                                                                 .sha256 = "ab12"});
        }
        const ReleaseCheck check = awaitTask(bed->client->checkForUpdate(versionCode));
        const RecordedRequest request = lastRequest();
        QCOMPARE(request.path, QString("/releases/check"));
        // The order of the parameters is checked too. No test step signs in here, and the request
        // must go out without an authorization header.
        QCOMPARE(request.query.toString(),
                 QString("platform=windows&version_code=%1").arg(versionCode));
        QVERIFY(!request.hasHeader("authorization"));
        QCOMPARE(check.update_available, updateAvailable);
        QCOMPARE(check.importance, importance);
        if (updateAvailable) {
            QCOMPARE(check.latest_version_code, std::optional<qint64>(20));
            QCOMPARE(check.sha256, std::optional<QString>("ab12"));
            QVERIFY(!check.release_notes);
        }
    }
};

// The tests need an event loop for their network calls but no GUI, so a QCoreApplication is
// enough. The moc include below is needed because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestApiEndpoints)
#include "tst_api_endpoints.moc"
