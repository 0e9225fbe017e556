// The login screen's state against the backend stand-in: e-mail sign-in and registration, and
// the Telegram sign-in with its poll, identity dialog and failures.

#include <QTest>
#include <memory>

#include "api/client.h"
#include "platform/debug_log.h"
#include "platform/settings_store.h"
#include "platform/system_info.h"
#include "platform/url_opener.h"
#include "scope/app_scope.h"
#include "screens/login/login_screen.h"
#include "session/session.h"
#include "support/backend/api_test_kit.h"
#include "support/platform_doubles.h"
#include "support/winhost/winhost_packet_filter.h"
#include "vpn/firewall/kill_switch.h"

using namespace qvarn;
using namespace qvarn::test;

namespace {

const QString accountEmail = "ann@example.com";
const QString accountPassword = "correct-horse";

// Qt message handlers are plain function pointers and carry no user data, so the collected text
// has to live in a global. MessageCapture empties it on construction, so a test sees just the
// messages since its own capture began.
QStringList capturedMessages;

// The severity and source context are dropped and nothing is passed on to the earlier handler, so
// captured messages do not reach the usual output while a capture is alive.
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    capturedMessages.append(message);
}

// Every Qt message (qDebug, qWarning …) while alive.
class MessageCapture {
public:
    // qInstallMessageHandler() returns the handler it replaces, and the initializer keeps that for
    // the destructor. The list is cleared afterwards, so leftovers of an earlier capture are gone
    // before the test starts.
    MessageCapture() : _previous(qInstallMessageHandler(captureMessage)) {
        capturedMessages.clear();
    }
    ~MessageCapture() { qInstallMessageHandler(_previous); }
    // Returns a reference to the shared list, not a snapshot: a later capture empties it, so copy
    // the lines if they must outlive this one.
    const QStringList& lines() const { return capturedMessages; }

private:
    QtMessageHandler _previous;
};

}  // namespace

// Drives LoginScreenState without any QML. init() builds a fresh backend, scope, UI host and
// screen for each test. A test then awaits the screen's tasks or spins the event loop until a
// condition holds, and checks three records: the requests the backend got, the navigation and
// dialogs the host saw, and the waits the sleeper was asked for. Holding the sleeper freezes the
// Telegram poll between two exchanges, so a test can change the backend, clock or route at a known
// point.
class TestLoginScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiTestBed> bed;
    // Shared by the backend and the scope, so advancing it moves time for both sides and a code
    // cannot be expired for one and valid for the other.
    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<RecordingSleeper> sleeper;
    std::shared_ptr<RecordingUrlOpener> opener;
    // The screen is attached to the scope and the UI host by reference, so both must outlive it;
    // cleanup() takes them down in that order.
    std::unique_ptr<AppScope> scope;
    std::unique_ptr<RecordingUiHost> ui;
    std::unique_ptr<LoginScreenState> screen;
    // The simulated host the kill switch's rules go to.
    std::unique_ptr<QTemporaryDir> filterHost;
    qint64 accountId = 0;

    qsizetype requests(const QString& path) const { return bed->backend.requestsTo(path).size(); }
    // Lists the "confirm" flag of each recorded exchange in order, a missing flag counting as
    // false. Polling sends false and the step after the identity dialog sends true, so {false,
    // false, true} reads as: not confirmed yet, identity received, user agreed.
    QList<bool> exchangeConfirms() const {
        QList<bool> confirms;
        for (const RecordedRequest& request : bed->backend.requestsTo("/auth/exchange")) {
            confirms.append(request.json().value("confirm", false));
        }
        return confirms;
    }
    // Looks at the session itself rather than at navigation, because a sign-in may complete
    // without the screen going anywhere.
    bool signedIn() const { return scope->sessionProvider().state().me.has_value(); }
    bool wentHome() const { return ui->navigation.contains("go /home"); }

    // Starts a Telegram sign-in with the sleeper holding, so the poll stops in its first wait.
    QString startTelegramAndHold() {
        // The hold must be on before the sign-in starts, or the first wait could pass before the
        // test looks.
        sleeper->setHold(true);
        awaitTask(screen->beginTelegram());
        // The second condition ends the spin when no wait will ever come, for example when
        // Telegram could not be opened and the poll stopped.
        spinUntil([&] { return sleeper->waiting() > 0 || !screen->polling(); });
        return bed->backend.lastTelegramCode();
    }
    // Lets every held wait go and runs the loop until the poll waits again or ends.
    void releaseOnce() {
        // Counted before the release, because the poll's next wait adds an entry. With one wait
        // held this is 1, and the spin ends once the second is recorded, by which time the
        // exchange between them has been answered.
        const qsizetype slept = sleeper->durations().size();
        sleeper->release();
        spinUntil([&] { return sleeper->durations().size() > slept || !screen->polling(); });
    }

private Q_SLOTS:
    void init() {
        bed = std::make_unique<ApiTestBed>();
        QVERIFY2(bed->start(), qPrintable(bed->backend.errorString()));
        backend::Account account;
        account.email = accountEmail;
        account.password = accountPassword;
        accountId = bed->backend.addAccount(account);

        // Starts at the real time and then moves only when a test advances it, so expiry does not
        // depend on how long a test runs.
        clock = std::make_shared<FakeClock>(QDateTime::currentDateTimeUtc());
        // The lambda holds its own shared_ptr, so the backend's clock stays valid however long the
        // backend keeps the callback.
        bed->backend.setClock([clock = clock] { return clock->now(); });
        sleeper = std::make_shared<RecordingSleeper>();
        opener = std::make_shared<RecordingUrlOpener>();
        AppScopeOverrides overrides = bed->scopeOverrides();
        overrides.clock = clock;
        overrides.sleeper = sleeper;
        overrides.urlOpener = opener;
        overrides.settingsStore = std::make_shared<MemorySettingsStore>();
        overrides.systemInfo = std::make_shared<FixedSystemInfo>();
        filterHost = std::make_unique<QTemporaryDir>();
        // The factory captures the path by value and builds an engine on demand. The directory
        // itself must outlive the scope: cleanup() leaves it alone, and the next init() replaces
        // it after the old scope is gone.
        overrides.filterEngine = [path = filterHost->path()] {
            return std::make_unique<WinHostFilterEngine>(path);
        };
        scope = std::make_unique<AppScope>(overrides);
        ui = std::make_unique<RecordingUiHost>();
        // Puts the host on the login route, since a finished sign-in goes home only while login is
        // still the current location. The record is then cleared so that tests see just the
        // navigation they caused.
        ui->go("/login");
        ui->navigation.clear();
        screen = std::make_unique<LoginScreenState>();
        screen->attach(*scope, *ui);
    }

    void cleanup() {
        // The hold goes off before the release, so a poll woken here is not caught again in its
        // next wait. Then the objects go in reverse order of creation: the screen before the host
        // and scope it uses, and the backend last.
        sleeper->setHold(false);
        sleeper->release();
        screen.reset();
        ui.reset();
        scope.reset();
        bed.reset();
    }

    void startsInTheTelegramTabWithNothingTyped() {
        QCOMPARE(screen->mode(), LoginScreenState::Mode::telegram);
        QVERIFY(!screen->pending());
        // The generation counts up when a poll is abandoned; a new screen has abandoned none.
        QCOMPARE(screen->pollGeneration(), 0);
        QVERIFY(!screen->polling());
        QVERIFY(screen->emailText().isEmpty());
        QVERIFY(screen->passwordText().isEmpty());
        QVERIFY(!screen->isRegister());
        QVERIFY(screen->obscure());
        QVERIFY(!screen->busy());
        QVERIFY(!screen->error());
    }

    // Signed out, "всегда" blocks everything but Qvarn: the screen says so, and that Telegram,
    // blocked with the rest, cannot confirm a sign-in.
    void saysWhileTheKillSwitchBlocks() {
        QCOMPARE(screen->blockedLine(), QString());
        // The line depends on the kill switch, not on the screen's own fields, so the screen has
        // to pass the change on through its signal or a view would keep showing the old text.
        QSignalSpy changes(screen.get(), &LoginScreenState::changed);
        scope->killSwitchProvider().setLevel(KillSwitchLevel::always);
        QVERIFY(!changes.isEmpty());
        QCOMPARE(screen->blockedLine(),
                 QString("Интернет заблокирован без VPN — Telegram не ответит, войди по email"));
        scope->killSwitchProvider().unblock();
        QCOMPARE(screen->blockedLine(), QString());
    }

    // --- e-mail

    void emailSubmission_data() {
        // The rows separate errors found before sending, where sentEmail is empty, from refusals
        // by the server, where the request did go out. The last two rows are of the second kind
        // and need input that passes the local checks.
        QTest::addColumn<bool>("registering");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expectedError");  // empty: signed in
        QTest::addColumn<QString>("sentEmail");      // empty: nothing sent

        const QString badEmail = "Введи корректный email";
        const QString shortPassword = "Пароль минимум 6 символов";
        QTest::newRow("spaces around the e-mail are not sent")
            << false << "  \t" + accountEmail + "  " << accountPassword << "" << accountEmail;
        QTest::newRow("no @") << false << "ann.example.com" << accountPassword << badEmail << "";
        QTest::newRow("only spaces") << false << "   " << accountPassword << badEmail << "";
        // Both fields are invalid here, "ann" having no @ and "123" being three characters, so the
        // message shows that the e-mail is checked first.
        QTest::newRow("bad e-mail wins over short password") << false << "ann"
                                                             << "123" << badEmail << "";
        QTest::newRow("five characters") << false << accountEmail << "12345" << shortPassword << "";
        // The lower bound of the length rule. It registers a new address because the existing
        // account has a longer password, so a login with these six characters would fail for
        // another reason.
        QTest::newRow("six characters are enough") << true << "new@example.com"
                                                   << "123456"
                                                   << ""
                                                   << "new@example.com";
        // Long enough to pass the length check, so the refusal comes from the backend and is
        // translated from its status.
        QTest::newRow("wrong password (401)") << false << accountEmail << "wrong-password"
                                              << "Неверный email или пароль" << accountEmail;
        QTest::newRow("e-mail already registered (409)")
            << true << accountEmail << "whatever1"
            << "Этот email уже зарегистрирован" << accountEmail;
    }

    void emailSubmission() {
        QFETCH(bool, registering);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, expectedError);
        QFETCH(QString, sentEmail);
        // A fresh screen starts in login mode, so one toggle is enough to reach registration.
        if (registering) {
            screen->toggleRegister();
        }
        screen->setEmailText(email);
        screen->setPasswordText(password);

        awaitTask(screen->submitEmail());

        const QString path = registering ? "/auth/register" : "/auth/login";
        const QList<RecordedRequest> sent = bed->backend.requestsTo(path);
        // Zero requests proves that a local error stopped the submission before the network, which
        // the error text alone would not show.
        QCOMPARE(sent.size(), sentEmail.isEmpty() ? 0 : 1);
        if (!sent.isEmpty()) {
            QCOMPARE(QString::fromStdString(sent.first().json().value("email", "")), sentEmail);
            // Unlike the e-mail, the password is compared with exactly what was typed.
            QCOMPARE(QString::fromStdString(sent.first().json().value("password", "")), password);
        }
        QCOMPARE(screen->errorText(), expectedError);
        // An empty expected error means success, so navigation and session must both agree with
        // it: home and signed in, or neither.
        QCOMPARE(wentHome(), expectedError.isEmpty());
        QCOMPARE(signedIn(), expectedError.isEmpty());
        QVERIFY(!screen->busy());
        // What was typed stays for a retry.
        QCOMPARE(screen->emailText(), email);
        QCOMPARE(screen->passwordText(), password);
    }

    void otherFailuresShowTheirOwnTextForm() {
        // Two faults for two calls: the direct client call below takes the first and the screen's
        // submission the second. With one, the screen would reach the real login and succeed.
        bed->backend.scriptFault("/auth/login", Fault::html(500, "<h1>down</h1>").limitedTo(2));
        // Calling the client directly yields the exception text for this failure, so the test
        // checks that the screen shows it unchanged without fixing its wording here.
        const auto direct =
            failureOf<HttpRequestError>(bed->makeClient()->login(accountEmail, accountPassword));
        QVERIFY(direct);
        screen->setEmailText(accountEmail);
        screen->setPasswordText(accountPassword);

        awaitTask(screen->submitEmail());

        QCOMPARE(screen->errorText(), QString::fromUtf8(direct->what()));
        QVERIFY(screen->errorText().contains("500"));
        QVERIFY(!screen->busy());
        QVERIFY(ui->navigation.isEmpty());
    }

    void aSecondTapWhileBusySendsNothing() {
        screen->setEmailText(accountEmail);
        screen->setPasswordText(accountPassword);
        // submit() starts the sign-in and returns with busy already set, so the second call
        // arrives before the event loop has run and while the first is still in flight.
        screen->submit();
        QVERIFY(screen->busy());
        screen->submit();
        QVERIFY(spinUntil([&] { return wentHome(); }));
        QCOMPARE(requests("/auth/login"), 1);
    }

    void switchingTabsClearsTheErrorAndKeepsTheFields() {
        screen->selectMode(LoginScreenState::Mode::email);
        // Without an @ the submission fails locally and leaves an error to clear. "secret" has six
        // characters, so the password is not what is refused.
        screen->setEmailText("ann");
        screen->setPasswordText("secret");
        awaitTask(screen->submitEmail());
        QVERIFY(screen->error());

        // Selecting by tab name must behave like selecting by enum value; the mode check below
        // confirms that both reach the same state.
        screen->selectMode("telegram");
        QVERIFY(!screen->error());
        screen->selectMode("email");
        QCOMPARE(screen->mode(), LoginScreenState::Mode::email);
        QCOMPARE(screen->emailText(), QString("ann"));
        QCOMPARE(screen->passwordText(), QString("secret"));

        // The register toggle clears the error too, and keeps the fields.
        awaitTask(screen->submitEmail());
        QVERIFY(screen->error());
        screen->toggleRegister();
        QVERIFY(!screen->error());
        QVERIFY(screen->isRegister());
        QCOMPARE(screen->emailText(), QString("ann"));
    }

    void signingInRegistersTheDeviceInTheBackground() {
        backend::Server server;
        server.code = "de-fra-1";
        server.endpoint = "203.0.113.10:443";
        bed->backend.addServer(server);
        backend::Subscription subscription;
        // Taken from the clock the backend also reads, so the subscription is already running at
        // sign-in and lasts 30 days from there.
        subscription.startsAt = clock->now();
        subscription.endsAt = clock->now().addDays(30);
        bed->backend.account(accountId)->subscription = subscription;
        screen->setEmailText(accountEmail);
        screen->setPasswordText(accountPassword);

        awaitTask(screen->submitEmail());

        QVERIFY(wentHome());
        // The device is awaited separately because the sign-in does not wait for its registration:
        // the task above may finish before the backend has the device.
        QVERIFY(spinUntil([&] { return bed->backend.devices(accountId).size() == 1; }));
    }

    // The root's update listener replaced the login screen while the sign-in was on its way:
    // the sign-in completes, and the update screen stays.
    void anEmailSignInLandingElsewhereLeavesThatScreen() {
        screen->setEmailText(accountEmail);
        screen->setPasswordText(accountPassword);
        screen->submit();
        QVERIFY(screen->busy());
        // Changes the route while the request is still out, since the event loop has not run since
        // submit(). When the answer arrives, login is no longer the current location.
        ui->go("/update-required");

        QVERIFY(spinUntil([&] { return !screen->busy(); }));
        QVERIFY(signedIn());
        QVERIFY(!screen->error());
        // The list was cleared in init(), so this single entry is the test's own step and a "go
        // /home" would show up beside it.
        QCOMPARE(ui->navigation, QStringList({"go /update-required"}));
    }

    // The user left the login screen while the e-mail sign-in was on its way: the sign-in
    // still completes (the tokens are kept), but nothing navigates on the gone screen's behalf.
    void aLoginScreenClosedDuringAnEmailSignInNeitherNavigatesNorCrashes() {
        screen->setEmailText(accountEmail);
        screen->setPasswordText(accountPassword);
        screen->submit();
        QVERIFY(screen->busy());

        screen.reset();

        // The session has to finish the sign-in without the screen that started it, so the wait is
        // on the session state and not on a screen property.
        QVERIFY(spinUntil([&] { return signedIn(); }));
        QVERIFY(bed->secrets->values().contains(QVApiClient::tokenKey));
        QVERIFY(bed->secrets->values().contains(QVApiClient::refreshKey));
        // Gives late continuations time to run: one that still used the destroyed screen or tried
        // to navigate would do so here.
        QTest::qWait(50);
        QVERIFY(ui->navigation.isEmpty());
    }

    void passwordsNeverReachAnyLog() {
        DebugLogCapture log;
        // Held in an optional so that the capture can be ended with reset() before the checks,
        // ahead of the end of the function.
        std::optional<MessageCapture> messages(std::in_place);
        const QString wrong = "wrong-pass-5150";
        const QString fresh = "fresh-pass-6160";

        screen->selectMode(LoginScreenState::Mode::email);
        screen->setEmailText(accountEmail);
        // Four submissions take four paths that could leak a password: a refused login, a server
        // error, a registration refused because the address exists, and one that succeeds. Each of
        // the three passwords is sent at least once.
        screen->setPasswordText(wrong);
        awaitTask(screen->submitEmail());
        bed->backend.scriptFault("/auth/login", Fault::html(500, "<h1>down</h1>").once());
        awaitTask(screen->submitEmail());
        screen->toggleRegister();
        screen->setPasswordText(accountPassword);
        awaitTask(screen->submitEmail());
        screen->setEmailText("fresh@example.com");
        screen->setPasswordText(fresh);
        awaitTask(screen->submitEmail());
        QVERIFY(wentHome());

        // Joined into a new list before the capture ends, so the checks work on a fixed copy while
        // Qt's messages go to the earlier handler again.
        const QStringList everything = log.lines() + messages->lines();
        messages.reset();
        for (const QString& secret : {wrong, fresh, accountPassword}) {
            for (const QString& line : everything) {
                QVERIFY2(!line.contains(secret), qPrintable(line));
            }
        }
    }

    // --- Telegram

    void waitingCodeThenConfirmationGoesHome() {
        // Queued in advance, so the dialog is answered as soon as the poll opens it and the test
        // needs no step of its own for it.
        ui->dialogAnswers = {"confirm"};
        const QString code = startTelegramAndHold();

        QCOMPARE(screen->pendingCode(), code);
        QVERIFY(screen->polling());
        QVERIFY(!screen->busy());
        QCOMPARE(opener->opened.size(), 1);
        QCOMPARE(opener->opened.first().toString(), bed->backend.baseUrl() + "/bot?start=" + code);

        releaseOnce();  // still not confirmed in the bot: 425 again
        QCOMPARE(exchangeConfirms(), QList<bool>({false, false}));
        // The poll is held in its second wait here, so the confirmation is certain to be in place
        // before the third exchange.
        QVERIFY(bed->backend.confirmTelegramCode(code, bed->backend.botIdentity()));
        sleeper->release();

        QVERIFY(spinUntil([&] { return wentHome(); }));
        // Two exchanges before the confirmation, a third that brings the identity for the dialog,
        // and a fourth with confirm set once the user agrees. Tokens are accepted from the fourth
        // alone.
        QCOMPARE(exchangeConfirms(), QList<bool>({false, false, false, true}));
        QCOMPARE(ui->dialogs.size(), 1);
        QCOMPARE(ui->dialogs.first().title, QString("Подтверди Telegram"));
        QVERIFY(signedIn());
        // A separate client reads the token back, which shows that it was stored and not just held
        // by the session in use.
        QVERIFY(awaitTask(bed->makeClient()->readToken()).has_value());
        // Two waits of 2000 ms for four exchanges: the first goes out at once, and the confirming
        // one follows the dialog without a pause.
        QCOMPARE(sleeper->durations(), QList<qint64>({2000, 2000}));
    }

    void aTelegramSignInLandingElsewhereLeavesThatScreen() {
        const QString code = startTelegramAndHold();
        QVERIFY(bed->backend.confirmTelegramCode(code, bed->backend.botIdentity()));
        sleeper->release();
        // No answer was queued, so the dialog stays open and the route can change underneath it
        // before the user agrees.
        QVERIFY(spinUntil([&] { return ui->openDialogs() == 1; }));
        ui->go("/update-required");
        QVERIFY(ui->answerDialog("confirm"));

        QVERIFY(spinUntil([&] { return signedIn(); }));
        QCOMPARE(exchangeConfirms(), QList<bool>({false, false, true}));
        QCOMPARE(ui->navigation, QStringList({"go /update-required"}));
    }

    // The rows give the order of preference: the user name with an @, else the first name, else
    // the numeric id. The first row fills both names to show which one wins.
    void theDialogNamesTheTelegramAccount_data() {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("firstName");
        QTest::addColumn<QString>("who");
        QTest::newRow("user name") << "anna_tg"
                                   << "Анна"
                                   << "@anna_tg";
        QTest::newRow("first name without user name") << ""
                                                      << "Анна"
                                                      << "Анна";
        QTest::newRow("neither") << ""
                                 << ""
                                 << "Telegram ID 4242";
    }

    void theDialogNamesTheTelegramAccount() {
        QFETCH(QString, username);
        QFETCH(QString, firstName);
        QFETCH(QString, who);
        // Declining ends the poll, which gives the test a clear end point without signing in; the
        // dialog request stays recorded for the checks.
        ui->dialogAnswers = {"cancel"};
        const QString code = startTelegramAndHold();
        QVERIFY(bed->backend.confirmTelegramCode(code, {4242, username, firstName}));
        sleeper->release();
        QVERIFY(spinUntil([&] { return !screen->polling(); }));

        QCOMPARE(ui->dialogs.size(), 1);
        const DialogRequest& dialog = ui->dialogs.first();
        QCOMPARE(dialog.text, "Войти в Qvarn как " + who +
                                  "?\n\nПродолжай только если это твой Telegram-аккаунт.");
        QCOMPARE(dialog.icon, QString("telegram"));
        QCOMPARE(dialog.actions.size(), 2);
        // The order and the fill matter: cancel comes first and plain, while the confirming button
        // is the emphasised one.
        QCOMPARE(dialog.actions[0].label, QString("Отмена"));
        QVERIFY(!dialog.actions[0].filled);
        QCOMPARE(dialog.actions[1].label, QString("Это я"));
        QVERIFY(dialog.actions[1].filled);
    }

    void decliningReturnsToTheStartButtonWithoutASecondExchange() {
        ui->dialogAnswers = {"cancel"};
        const QString code = startTelegramAndHold();
        QVERIFY(bed->backend.confirmTelegramCode(code, bed->backend.botIdentity()));
        sleeper->release();
        QVERIFY(spinUntil([&] { return !screen->polling(); }));

        QCOMPARE(ui->dialogs.size(), 1);
        QVERIFY(!screen->pending());
        QVERIFY(!screen->error());
        QVERIFY(!screen->busy());
        // The second false is the exchange that brought the identity. No true follows, so
        // declining never asks the backend for tokens.
        QCOMPARE(exchangeConfirms(), QList<bool>({false, false}));
        QCOMPARE(sleeper->durations(), QList<qint64>({2000}));
        QVERIFY(ui->navigation.isEmpty());
        QVERIFY(!signedIn());
    }

    void theCodeExpiresWhileWaiting() {
        startTelegramAndHold();
        // The poll is asleep while the time jumps, so it meets the expiry on waking. One exchange
        // in total shows that the screen judges this by its own clock and does not ask the backend
        // again.
        clock->advance(std::chrono::minutes(5));
        sleeper->release();
        QVERIFY(spinUntil([&] { return !screen->polling(); }));

        QCOMPARE(screen->errorText(),
                 QString("Код входа истёк. Нажми «Войти через Telegram» ещё раз."));
        QVERIFY(!screen->pending());
        QCOMPARE(exchangeConfirms(), QList<bool>({false}));
    }

    // Statuses with a known meaning get their own text and the rest share the generic one. The
    // last row is a 200 that hands over tokens although nobody confirmed the identity, and the
    // screen must treat that as a failure too.
    void pollFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        const QString generic =
            "Не удалось войти через Telegram. Проверь интернет и попробуй снова.";
        QTest::newRow("expired or used (410)")
            << 410 << QByteArray("{\"detail\":\"Code expired or already used\"}")
            << "Код входа истёк или уже использован. Начни вход заново.";
        QTest::newRow("blocked (403)") << 403 << QByteArray("{\"detail\":\"Account blocked\"}")
                                       << "Аккаунт заблокирован. Обратись в поддержку.";
        QTest::newRow("server error") << 502 << QByteArray("{}") << generic;
        QTest::newRow("a token without the confirmation step")
            << 200
            << QByteArray(
                   "{\"token\":\"tok-early\",\"refresh_token\":\"ref-early\","
                   "\"user_id\":7,\"requires_confirmation\":false}")
            << generic;
    }

    void pollFailures() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        startTelegramAndHold();
        // Scripted after the first exchange has been answered normally, so the failure hits the
        // second one, in the middle of a running poll. That is why two exchanges are expected
        // below.
        bed->backend.scriptFault("/auth/exchange", Fault::raw(status, "application/json", body));
        sleeper->release();
        QVERIFY(spinUntil([&] { return !screen->polling(); }));

        QCOMPARE(screen->errorText(), message);
        // The code stays on screen, no longer checked.
        QVERIFY(screen->pending());
        QCOMPARE(exchangeConfirms(), QList<bool>({false, false}));
        QVERIFY(ui->navigation.isEmpty());
        QVERIFY(ui->dialogs.isEmpty());
        if (status == 200) {
            // The exchange stored what came; it takes effect at the next start.
            QCOMPARE(awaitTask(bed->makeClient()->readToken()),
                     std::optional<QString>("tok-early"));
        }
    }

    void switchingTabsStopsThePoll() {
        startTelegramAndHold();
        const int generation = screen->pollGeneration();
        screen->selectMode(LoginScreenState::Mode::email);
        // Leaving the tab moves the generation on, and the old poll stops because its number no
        // longer matches. The code and the polling flag are cleared at once, although the old wait
        // is still held.
        QCOMPARE(screen->pollGeneration(), generation + 1);
        QVERIFY(!screen->pending());
        QVERIFY(!screen->polling());

        sleeper->release();
        QVERIFY(spinUntil([&] { return sleeper->waiting() == 0; }));
        QTest::qWait(50);  // room for a request the poll must not send
        // The single exchange is the one sent before the switch: the woken poll found itself
        // outdated and neither asked again nor started another wait.
        QCOMPARE(requests("/auth/exchange"), 1);
        QCOMPARE(sleeper->durations().size(), 1);
    }

    void telegramThatDoesNotOpenStopsThePollButKeepsTheCode() {
        opener->succeeds = false;
        const QString code = startTelegramAndHold();

        QCOMPARE(screen->errorText(),
                 QString("Не удалось войти через Telegram. Проверь интернет и попробуй снова."));
        QCOMPARE(screen->pendingCode(), code);
        QVERIFY(!screen->polling());
        QVERIFY(!screen->busy());

        sleeper->release();
        QTest::qWait(50);
        // An upper bound and not an exact count: whether the first exchange gets out before the
        // failed opening stops the poll is left open, but there must be no second.
        QVERIFY(requests("/auth/exchange") <= 1);
        QVERIFY(sleeper->durations().size() <= 1);
        // The same link can still be opened by hand.
        screen->openTelegramAgain();
        // The opener records failed attempts as well, so the first entry is the one that did not
        // open. Equal links show that the retry reuses the kept code and starts no new sign-in.
        QCOMPARE(opener->opened.size(), 2);
        QCOMPARE(opener->opened[0], opener->opened[1]);
    }

    // The bot link goes through the link guard: one it refuses is never opened, the sign-in
    // stops, and the code stays for a start over.
    void aBotLinkTheGuardRefusesIsNotOpened() {
        // The answer is a normal one apart from its plain http loopback link. The expiry lies far
        // in the future, so the refusal of the link is what stops the sign-in and not an expired
        // code.
        bed->backend.scriptFault("/auth/start",
                                 Fault::answer(200, {{"code", "C0DE"},
                                                     {"bot_url", "http://127.0.0.1/bot?start=C0DE"},
                                                     {"expires_at", "2099-01-01T00:00:00Z"}}));
        awaitTask(screen->beginTelegram());

        QCOMPARE(screen->errorText(),
                 QString("Не удалось войти через Telegram. Проверь интернет и попробуй снова."));
        QCOMPARE(screen->pendingCode(), QString("C0DE"));
        QVERIFY(!screen->polling());
        screen->openTelegramAgain();
        // Empty even after the retry by hand, so reopening passes through the same guard as the
        // first attempt.
        QVERIFY(opener->opened.isEmpty());
    }

    void aFailedStartShowsTheGenericMessage() {
        // The connection drops before any code arrives, so unlike the failures above there is
        // nothing to keep on screen and pending() stays false.
        bed->backend.scriptFault("/auth/start", Fault::dropped());
        awaitTask(screen->beginTelegram());

        QCOMPARE(screen->errorText(),
                 QString("Не удалось войти через Telegram. Проверь интернет и попробуй снова."));
        QVERIFY(!screen->pending());
        QVERIFY(!screen->busy());
        QVERIFY(opener->opened.isEmpty());
    }

    void leavingTheScreenDuringTheDialogEndsTheSignIn() {
        const QString code = startTelegramAndHold();
        QVERIFY(bed->backend.confirmTelegramCode(code, bed->backend.botIdentity()));
        sleeper->release();
        QVERIFY(spinUntil([&] { return ui->openDialogs() == 1; }));

        screen.reset();

        // Checked without spinning the loop: destroying the screen has to close its dialog right
        // away, since an answer given later would have no sign-in to go to.
        QCOMPARE(ui->openDialogs(), 0);  // the dialog closed with its screen
        QTest::qWait(50);
        // No exchange with confirm set: closing the screen counts as not agreeing, even though the
        // bot had confirmed the code.
        QCOMPARE(exchangeConfirms(), QList<bool>({false, false}));
        QVERIFY(ui->navigation.isEmpty());
    }
};

// A guiless main is enough because the screen state is tested with a recording host and no window.
QTEST_GUILESS_MAIN(TestLoginScreen)
#include "tst_login_screen.moc"
