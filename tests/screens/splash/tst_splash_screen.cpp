// The splash's start-up sequence against the backend stand-in, with the Windows tools and the
// tunnel cleanup answered by a scripted process runner and every wait recorded, never waited
// out; and the elevated restart of the administrator screen.

#include <QTest>

#include "app/qvarn_app.h"
#include "platform/settings_store.h"
#include "platform/system_info.h"
#include "scope/app_scope.h"
#include "screens/splash/splash_screen.h"
#include "servers/ping.h"
#include "session/session.h"
#include "support/backend/api_test_kit.h"
#include "support/platform_doubles.h"
#include "support/scripted_process_runner.h"
#include "updates/updater.h"
#include "vpn/vpn_service.h"

using namespace qvarn;
using namespace qvarn::test;

namespace {

// The space after the name matters: "net session" matches, while a line starting with "netsh "
// does not.
const QRegularExpression kCommandPrompt(QStringLiteral("^(cmd|net) "));

// PowerShell takes the typographic single quotes for the plain one, so any of them in a path could
// end a literal.
bool isQuote(QChar c) {
    return c == u'\'' || c == QChar(0x2018) || c == QChar(0x2019) || c == QChar(0x201A) ||
           c == QChar(0x201B);
}

// The words of a PowerShell command made of bare words and single-quoted literals, each
// literal read the way PowerShell reads it (a doubled quote is one quote). A bare word with
// anything PowerShell would act on, or a literal left open, makes the result empty.
QStringList powerShellWords(const QString& command) {
    // Walks the command once, with i at the next unread character. For 'O''Brien' the first quote
    // opens the literal, the doubled one adds a single quote and moves i by 2, and the last one
    // closes it, giving the word O'Brien.
    QStringList words;
    qsizetype i = 0;
    while (i < command.size()) {
        if (command[i] == u' ') {
            ++i;
            continue;
        }
        QString word;
        if (isQuote(command[i])) {
            ++i;
            bool closed = false;
            while (i < command.size()) {
                if (isQuote(command[i])) {
                    // Has to be tested before the quote is taken as the closing one. The first
                    // character of the pair is kept, so a doubled typographic quote stays
                    // typographic.
                    if (i + 1 < command.size() && isQuote(command[i + 1])) {
                        word.append(command[i]);
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                word.append(command[i++]);
            }
            // A literal must be followed by a space or the end of the command: 'a'b is turned
            // down, as is a literal that never closes.
            if (!closed || (i < command.size() && command[i] != u' ')) {
                // An empty result cannot equal the word list expected by the test, which begins
                // with Start-Process, so a bad command fails the comparison.
                return {};
            }
        } else {
            while (i < command.size() && command[i] != u' ') {
                const QChar c = command[i];
                // Letters, digits and hyphens are enough for words such as -FilePath and RunAs.
                // Characters such as $, ; or a backtick outside quotes make the command invalid
                // here.
                if (!(c.isLetterOrNumber() || c == u'-')) {
                    return {};
                }
                word.append(c);
                ++i;
            }
        }
        // An empty literal still adds a word, so an empty argument would show up in the
        // comparison.
        words.append(word);
    }
    return words;
}

}  // namespace

// A test prepares the backend and the doubles, calls showSplash() and waits until the splash has
// either navigated or asked for administrator rights. Separate sleepers for the app and the tunnel
// cleanup let a test stop the sequence in one of them and look at what has happened so far.
class TestSplashScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiTestBed> bed;
    // Shared by the scope and VpnService, so one record holds the commands of both.
    std::shared_ptr<ScriptedProcessRunner> processes;
    std::shared_ptr<RecordingSleeper> sleeper;     // the app's waits: the splash minimum
    std::shared_ptr<RecordingSleeper> vpnSleeper;  // the tunnel cleanup's pause
    std::shared_ptr<FixedSystemInfo> system;
    std::unique_ptr<AppScope> scope;
    std::unique_ptr<RecordingUiHost> ui;
    std::unique_ptr<SplashScreen> splash;

    // Attaching starts the sequence, so accounts, faults and holds that should affect it from the
    // beginning must be set before this call.
    void showSplash() {
        splash = std::make_unique<SplashScreen>();
        splash->attach(*scope, *ui);
    }
    // The two ways the sequence can end. With no navigation recorded this reads splash, so it must
    // not be asked after the splash has been destroyed.
    bool settled() const { return !ui->navigation.isEmpty() || splash->needsAdmin(); }
    // Narrowed to POST, so that reading the device list is not counted as registering.
    QList<RecordedRequest> registrations() const {
        return bed->backend.requestsTo("/devices", "POST");
    }
    // Leaves the bed signed in, which is what the splash later restores the session from. A
    // default Subscription is enough to count as having one.
    qint64 signedInAccount(bool subscription) {
        backend::Account account;
        account.email = "anna@example.org";
        account.password = "secret-password";
        if (subscription) {
            account.subscription = backend::Subscription{};
        }
        const qint64 id = bed->backend.addAccount(account);
        bed->signIn(id);
        return id;
    }
    // The app under test has build number 10 (see init). A minimum of 11 is above that, which
    // makes the update required and not merely available.
    void requireUpdate() {
        backend::ReleasePolicy release;
        release.latestVersionCode = 12;
        release.minimumSupportedVersionCode = 11;
        bed->backend.setReleasePolicy(release);
    }
    // The number of servers so far becomes the last digit of the port, so the first three get 50,
    // 51 and 52 and no two endpoints are the same.
    qint64 addServer(const QString& code) {
        backend::Server server;
        server.code = code;
        server.country = code;
        server.city = code;
        server.endpoint = "127.0.0.1:5" + QString::number(bed->backend.servers().size());
        return bed->backend.addServer(server);
    }
    // The registration started in the background has reloaded the account.
    bool registrationFinished() const {
        // Two reads of /me are the session's restore and the reload after the registration. The
        // count runs from the last clearRequests(), so a test that restores the session beforehand
        // has to clear the log.
        return registrations().size() == 1 && bed->backend.requestsTo("/me").size() == 2;
    }
    // For things that must not happen: gives the event loop time to do them anyway.
    static void letBackgroundWorkRun() {
        // The condition is never true, so the event loop runs for the whole 300 ms.
        spinUntil([] { return false; }, 300);
    }

private Q_SLOTS:
    void init() {
        bed = std::make_unique<ApiTestBed>();
        QVERIFY2(bed->start(), qPrintable(bed->backend.errorString()));
        processes = std::make_shared<ScriptedProcessRunner>();
        sleeper = std::make_shared<RecordingSleeper>();
        vpnSleeper = std::make_shared<RecordingSleeper>();
        system = std::make_shared<FixedSystemInfo>();
        system->supportFolder = QDir::tempPath();
        // VpnService is a single instance for the whole process, so it is given this test's
        // doubles before a scope exists that could use it.
        VpnService::resetInstance(VpnPlatform{processes, system, vpnSleeper});
        AppScopeOverrides overrides = bed->scopeOverrides();
        overrides.settingsStore = std::make_shared<MemorySettingsStore>();
        overrides.processRunner = processes;
        overrides.systemInfo = system;
        overrides.sleeper = sleeper;
        // The build number 10 is what the release policy in requireUpdate() is measured against.
        overrides.appVersion = AppVersion{"1.0.0", "10"};
        scope = std::make_unique<AppScope>(overrides);
        ui = std::make_unique<RecordingUiHost>();
    }

    void cleanup() {
        // The hold is lifted before the release, so that a wait begun during teardown is not
        // caught again.
        sleeper->setHold(false);
        sleeper->release();
        vpnSleeper->setHold(false);
        vpnSleeper->release();
        // A release check still under way works with the scope, so it must end before the scope is
        // destroyed.
        QVERIFY(spinUntil([this] {
            return scope->updaterProvider().state().checkPhase != UpdateCheckPhase::checking;
        }));
        // Users go before what they use: the splash is attached to the scope, and the scope talks
        // to the backend in bed.
        splash.reset();
        scope.reset();
        bed.reset();
        // The instance outlives the test, so it is moved to a fresh runner and no longer writes
        // into this test's record.
        VpnService::resetInstance(
            VpnPlatform{std::make_shared<ScriptedProcessRunner>(), system, vpnSleeper});
    }

    void sendsTheUserOn_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("subscription");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<bool>("updateRequired");
        QTest::addColumn<QStringList>("navigation");
        QTest::addColumn<int>("registrations");

        // An empty list means that the splash stays and shows the administrator screen.
        const QStringList none;
        QTest::newRow("no stored token")
            << false << false << true << false << QStringList{"go /login"} << 0;
        QTest::newRow("signed in with a subscription")
            << true << true << true << false << QStringList{"go /home"} << 1;
        // A missing subscription does not keep the user from the home page; it only means that
        // this computer is not registered.
        QTest::newRow("signed in without a subscription")
            << true << false << true << false << QStringList{"go /home"} << 0;
        // The required update wins over a valid session, and no device is registered on the way.
        QTest::newRow("required update while signed in")
            << true << true << true << true << QStringList{"go /update-required"} << 0;
        QTest::newRow("not administrator, signed in")
            << true << true << false << false << none << 0;
        // The administrator check comes before the update: the splash stays even though the
        // release policy demands a newer build.
        QTest::newRow("not administrator, update required")
            << false << false << false << true << none << 0;
    }

    void sendsTheUserOn() {
        QFETCH(bool, signedIn);
        QFETCH(bool, subscription);
        QFETCH(bool, admin);
        QFETCH(bool, updateRequired);
        QFETCH(QStringList, navigation);
        // Hides the method of the same name, which is why the last check spells out
        // this->registrations().
        QFETCH(int, registrations);
        addServer("de");
        if (signedIn) {
            signedInAccount(subscription);
        }
        if (updateRequired) {
            requireUpdate();
        }
        // The token alone decides: neither the command prompt (forbidden by policy here)
        // nor "net session" may sway it.
        system->elevated = admin;
        processes->missing = {"cmd", "net"};

        showSplash();
        QVERIFY(spinUntil([this] { return settled(); }));
        QCOMPARE(ui->navigation, navigation);
        QCOMPARE(splash->needsAdmin(), !admin);
        // One wait of 4000 ms in every row, including those that end on the administrator screen.
        // It is only recorded, so the test does not take that long.
        QCOMPARE(sleeper->durations(), QList<qint64>{4000});
        QVERIFY(processes->commandLines().filter(kCommandPrompt).isEmpty());
        if (!signedIn) {
            QCOMPARE(bed->backend.requestsTo("/me").size(), 0);
        }
        if (registrations > 0) {
            // Registration goes on behind the home page. A positive count can be waited for; an
            // expected zero can only be given time to turn out wrong.
            QVERIFY(spinUntil([this] { return registrationFinished(); }));
        } else if (signedIn) {
            letBackgroundWorkRun();
        }
        QCOMPARE(this->registrations().size(), registrations);
    }

    // Whatever the root started with the window, nothing goes to the backend while the
    // tunnels of an earlier run are still being torn down.
    void leftoverTunnelsAreStoppedBeforeAnythingElse() {
        // A local, so it is destroyed before cleanup() takes the scope away.
        QvarnApp root(*scope);
        root.start();
        vpnSleeper->setHold(true);
        showSplash();
        // The sequence is now parked in the cleanup's pause, and the checks below describe exactly
        // that moment.
        QVERIFY(spinUntil([this] { return vpnSleeper->waiting() == 1; }));
        QVERIFY(processes->commandLines().filter("taskkill").size() > 0);
        // The splash minimum has not begun either: it is counted after the cleanup, not alongside
        // it.
        QVERIFY(sleeper->durations().isEmpty());
        QVERIFY(bed->backend.requests().isEmpty());

        vpnSleeper->release();
        QVERIFY(spinUntil([this] { return settled(); }));
        QCOMPARE(ui->navigation, QStringList{"go /login"});
        // Stopping the leftovers must leave the service ready for a new connection.
        QCOMPARE(VpnService::instance().state(), VpnState::disconnected);
    }

    // A cached required update replaces the splash as soon as the root starts, which on a slow
    // computer is before the cleanup ends: the run's release check still follows it, or the
    // cached verdict would never be asked again and every later start would stay blocked.
    void aSplashGoneDuringTheCleanupStillChecksForUpdates() {
        vpnSleeper->setHold(true);
        showSplash();
        QVERIFY(spinUntil([this] { return vpnSleeper->waiting() == 1; }));
        // The screen goes while its sequence is still waiting, so whatever follows has to run
        // without it.
        splash.reset();
        QVERIFY(bed->backend.requestsTo("/releases/check").isEmpty());

        vpnSleeper->release();
        QVERIFY(spinUntil([this] {
            // The phase "current" is reached only when the check has been answered, so this proves
            // that it ran to its end and not merely that it started.
            return scope->updaterProvider().state().checkPhase == UpdateCheckPhase::current;
        }));
        QCOMPARE(bed->backend.requestsTo("/releases/check").size(), 1);
        QVERIFY(ui->navigation.isEmpty());
    }

    void slowReleaseCheckHoldsTheSplash() {
        // The first check attempt fails, so the check goes on after the minimum has passed.
        bed->backend.scriptFault("/releases/check", Fault::html(503, "<html>busy</html>").once());
        // Left empty until the check ends, which keeps "never ended" apart from "ended with
        // nothing navigated".
        std::optional<QStringList> navigationWhenCheckEnded;
        UpdaterNotifier& updater = scope->updaterProvider();
        connect(&updater, &UpdaterNotifier::stateChanged, this, [&] {
            if (updater.state().checkPhase == UpdateCheckPhase::current) {
                // Copies the navigation at the very moment the check succeeds; looking later could
                // not tell which of the two came first.
                navigationWhenCheckEnded = ui->navigation;
            }
        });
        sleeper->setHold(true);
        showSplash();
        // Both waits are held at once: the splash minimum of 4000 ms and the 1000 ms before the
        // check is tried again.
        QVERIFY(spinUntil([this] { return sleeper->waiting() == 2; }));
        QList<qint64> waits = sleeper->durations();
        // Which wait starts first is not part of the rule, so the order is taken out before
        // comparing.
        std::sort(waits.begin(), waits.end());
        QCOMPARE(waits, (QList<qint64>{1000, 4000}));

        sleeper->release();
        QVERIFY(spinUntil([this] { return settled(); }));
        QVERIFY(navigationWhenCheckEnded.has_value());
        // Nothing had been opened when the check ended, so the splash waited for it and went to
        // the login only afterwards.
        QCOMPARE(*navigationWhenCheckEnded, QStringList{});
        QCOMPARE(ui->navigation, QStringList{"go /login"});
    }

    void splashThatIsNoLongerShownDoesNothing_data() {
        QTest::addColumn<bool>("destroyed");
        QTest::newRow("closed") << true;
        // The update listener replaced it; the window has not let go of it yet.
        QTest::newRow("replaced, still leaving") << false;
    }

    void splashThatIsNoLongerShownDoesNothing() {
        QFETCH(bool, destroyed);
        // A server and a subscription are all that a registration needs, so its absence at the end
        // is due to the splash being gone and not to missing data.
        addServer("de");
        signedInAccount(true);
        sleeper->setHold(true);
        showSplash();
        QVERIFY(spinUntil([this] { return sleeper->waiting() == 1; }));
        if (destroyed) {
            splash.reset();
        } else {
            // Stands for the update listener taking the window over while the splash object still
            // exists.
            ui->go("/update-required");
        }
        sleeper->release();
        // Session and release check both finish without the splash. Only then does it have
        // everything it would need to navigate, which makes the silence afterwards meaningful.
        QVERIFY(spinUntil([this] {
            return scope->sessionProvider().signedIn() &&
                   scope->updaterProvider().state().checkPhase == UpdateCheckPhase::current;
        }));
        letBackgroundWorkRun();
        // The entry in the second case is the test's own go() call; the splash must add nothing to
        // it.
        QCOMPARE(ui->navigation, destroyed ? QStringList{} : QStringList{"go /update-required"});
        QVERIFY(registrations().isEmpty());
        if (!destroyed) {
            QVERIFY(!splash->needsAdmin());
        }
    }

    void registrationPicksTheServer_data() {
        QTest::addColumn<bool>("userPick");
        QTest::addColumn<bool>("latencies");
        QTest::addColumn<int>("expected");  // index of the server

        // The first row has latencies as well, so the pick at index 2 has to win against a faster
        // server at index 1.
        QTest::newRow("the user's pick") << true << true << 2;
        QTest::newRow("else the fastest") << false << true << 1;
        QTest::newRow("else the first") << false << false << 0;
    }

    void registrationPicksTheServer() {
        QFETCH(bool, userPick);
        QFETCH(bool, latencies);
        QFETCH(int, expected);
        // A braced list is evaluated from left to right, so ids[0] is "de", ids[1] "nl" and ids[2]
        // "fi".
        const QList<qint64> ids = {addServer("de"), addServer("nl"), addServer("fi")};
        signedInAccount(true);
        // A pick belongs to the account that made it: the session is known before it.
        QVERIFY(awaitTask(scope->sessionProvider().bootstrap()));
        const QList<ServerDto> servers = awaitTask(scope->serversFutureProvider().get());
        QCOMPARE(servers.size(), 3);
        if (userPick) {
            scope->selectedServerProvider().set(servers[2]);
        }
        if (latencies) {
            PingState ping;
            // "nl" at 25 is the fastest. The server the user picks, "fi" at 140, is the slowest,
            // so the two rules cannot give the same answer by chance.
            ping.results = {{ids[0], 80}, {ids[1], 25}, {ids[2], 140}};
            scope->pingProvider().setState(ping);
        }
        // The restore above has already read /me; without clearing, registrationFinished() would
        // count it and never see exactly two reads.
        bed->backend.clearRequests();

        showSplash();
        QVERIFY(spinUntil([this] { return registrationFinished(); }));
        const nlohmann::json body = registrations().first().json();
        // A body without server_id reads as 0 and so fails the comparison with a real id.
        QCOMPARE(body.value("server_id", qint64(0)), ids[expected]);
    }

    void elevatedStartCommandKeepsValuesLiteral_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("arguments");

        QTest::newRow("path with spaces, no arguments")
            << "C:\\Program Files\\Qvarn\\qvarn.exe" << QStringList{};
        QTest::newRow("arguments joined by spaces")
            << "C:\\Qvarn\\qvarn.exe" << QStringList{"--minimized", "--lang", "ru"};
        // The first argument tries to close the literal and begin a command of its own; path and
        // arguments must still come back as one word each.
        QTest::newRow("quotes and semicolons")
            << "C:\\Users\\O'Brien; Remove-Item C:\\ -Recurse\\qvarn.exe"
            << QStringList{"'; Start-Process calc; '", "x''y"};
        // Single quotes keep $ and the backtick literal, so neither the variables nor the commands
        // in these values may be expanded.
        QTest::newRow("expansions")
            << "C:\\$env:TEMP\\$(whoami)\\qvarn.exe" << QStringList{"`$(Stop-Computer)", "${x}"};
        QTest::newRow("typographic quotes")
            << QString("C:\\Users\\D\u2019Arcy\\qvarn.exe") << QStringList{QString("\u2018; calc")};
    }

    void elevatedStartCommandKeepsValuesLiteral() {
        QFETCH(QString, path);
        QFETCH(QStringList, arguments);
        QStringList expected = {"Start-Process", "-FilePath", path};
        if (!arguments.isEmpty()) {
            // The arguments become one word: "--minimized", "--lang" and "ru" turn into
            // "--minimized --lang ru" inside a single literal.
            expected += QStringList{"-ArgumentList", arguments.join(' ')};
        }
        expected += QStringList{"-Verb", "RunAs"};
        // Reading the command back checks what PowerShell would receive, whichever way the values
        // were quoted.
        QCOMPARE(powerShellWords(SplashScreen::elevatedStartCommand(path, arguments)), expected);
    }

    void elevatedStartCommandText() {
        // Pins the exact text once, with the apostrophe doubled, alongside the check by meaning
        // above.
        QCOMPARE(SplashScreen::elevatedStartCommand("C:\\Users\\O'Brien\\qvarn.exe", {"--a", "b"}),
                 QString("Start-Process -FilePath 'C:\\Users\\O''Brien\\qvarn.exe' "
                         "-ArgumentList '--a b' -Verb RunAs"));
        // Windows PowerShell refuses an empty -ArgumentList, which would leave no instance.
        QCOMPARE(SplashScreen::elevatedStartCommand("C:\\Qvarn\\qvarn.exe", {}),
                 QString("Start-Process -FilePath 'C:\\Qvarn\\qvarn.exe' -Verb RunAs"));
    }

    void relaunchStartsPowerShellThenEnds() {
        system->exePath = "C:\\Program Files\\Qvarn\\qvarn.exe";
        system->arguments = {"--from", "O'Brien"};
        system->elevated = false;
        showSplash();
        QVERIFY(spinUntil([this] { return splash->needsAdmin(); }));

        splash->relaunchElevated();
        QCOMPARE(processes->detachedStarts.size(), 1);
        const ScriptedProcessRunner::Call start = processes->detachedStarts.first();
        QCOMPARE(start.program, QString("powershell.exe"));
        // Compared with the builder's own result, since its text is covered by the two tests
        // before this one.
        QCOMPARE(
            start.arguments,
            (QStringList{"-NoProfile", "-NonInteractive", "-Command",
                         SplashScreen::elevatedStartCommand(system->exePath, system->arguments)}));
        // The new instance takes over, so this one asks to end with code 0. The runner only
        // records the request, and the test goes on.
        QCOMPARE(processes->exitRequests, QList<int>{0});
        QVERIFY(ui->snacks.isEmpty());
    }

    // The snack carries the failure's own text form, the system's reason included.
    void relaunchThatCannotStartKeepsTheScreen() {
        system->elevated = false;
        processes->detachedStartsSucceed = false;
        processes->detachedStartFailure = "execv: Permission denied";
        showSplash();
        QVERIFY(spinUntil([this] { return splash->needsAdmin(); }));

        splash->relaunchElevated();
        // The second call shows that a failure leaves the button usable: it leads to another start
        // and another message.
        splash->relaunchElevated();
        QCOMPARE(processes->detachedStarts.size(), 2);
        // Ending here would leave the user with no running instance at all.
        QVERIFY(processes->exitRequests.isEmpty());
        QCOMPARE(ui->snacks.size(), 2);
        QCOMPARE(ui->snacks.first(),
                 QString("Не удалось перезапустить: powershell.exe: execv: Permission denied"));
        QVERIFY(splash->needsAdmin());
        QVERIFY(ui->navigation.isEmpty());
    }

    void closeEndsTheProgram() {
        system->elevated = false;
        showSplash();
        QVERIFY(spinUntil([this] { return splash->needsAdmin(); }));
        splash->close();
        QCOMPARE(processes->exitRequests, QList<int>{0});
        // Closing must not start the elevated instance that relaunchElevated() would.
        QVERIFY(processes->detachedStarts.isEmpty());
    }
};

// Runs with a core application only, as the splash is driven through its state and no window is
// opened.
QTEST_GUILESS_MAIN(TestSplashScreen)
#include "tst_splash_screen.moc"
