// The support log end to end: what the client itself logs on a sign-in, a token refresh, a
// tunnel with each engine (white mode through its relay, and sing-box writing its connection
// lines), a connection to a server at a public address whose host route cannot be added, and a
// Telegram sign-in goes to the log file; the about screen's row then copies the last lines.
// Neither the file nor the copy holds any of the account's secrets in any of their forms, the
// relay's or the server's address, or any host the traffic went to.

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "../vpn/singbox/singbox_traffic_lines.h"
#include "connection/connect_flow.h"
#include "platform/clipboard.h"
#include "platform/debug_log.h"
#include "platform/settings_store.h"
#include "platform/support_log.h"
#include "platform/url_opener.h"
#include "scope/app_scope.h"
#include "screens/about/about_screen.h"
#include "screens/login/login_screen.h"
#include "session/session.h"
#include "support/backend/api_test_kit.h"
#include "support/manual_timers.h"
#include "support/platform_doubles.h"
#include "support/secret_sentinels.h"
#include "support/vpn_test_host.h"
#include "vpn/vpn_service.h"

using namespace qvarn;
using namespace qvarn::test;
using namespace std::chrono_literals;

namespace {

// Distinctive enough that finding it in the log can only mean the account's address was written
// there.
const QString kEmail = QStringLiteral("ann.sentinel@example.com");
// A Stelm server the tests never reach: its host route fails before stelm.exe starts.
const QString kPublicServer = QStringLiteral("203.0.113.9");

// Every token the backend handed out and was shown, also those a later refresh replaced.
QStringList tokensSeenBy(const BackendStandIn& backend) {
    // Access tokens are read from the authorization header and refresh tokens from the body of
    // /auth/refresh. Repeats are kept here; the caller removes them.
    QStringList tokens;
    for (const RecordedRequest& request : backend.requests()) {
        const QByteArray bearer = request.header("authorization");
        if (bearer.startsWith("Bearer ")) {
            // "Bearer " is seven characters long, so "Bearer abc" yields "abc".
            tokens.append(QString::fromUtf8(bearer.mid(7)));
        }
        if (request.path == "/auth/refresh") {
            tokens.append(QString::fromStdString(request.json().value("refresh_token", "")));
        }
    }
    return tokens;
}

QString fileText(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty, so a log with no previous file adds nothing to
    // the text searched.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

class TestSupportLogE2e : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theLogHoldsNoSecretNoAddressAndNoTraffic() {
        QTemporaryDir logs;
        SupportLog log(logs.path());
        // Declared after the log it writes to, so it is destroyed first, and ahead of the hosts
        // and the scope, so their messages are caught from the beginning.
        SupportLogSink sink(log);
        VpnTestHost tunnel;
        QVERIFY(tunnel.valid);
        WinHostEngine singBox;
        // The engine prints lines that name traffic hosts. Those names join the secrets below, so
        // the test fails if one gets through to the log.
        singBox.standardOutput = singBoxOutput();
        tunnel.host.setEngine("sing-box", singBox);
        // Matches only the route for the public address, so the other servers still connect. The
        // error text is looked for in the copied log at the end.
        tunnel.host.addRule({.tool = "route",
                             .argsContain = "add " + kPublicServer,
                             .exitCode = 1,
                             .standardError = "The route addition failed: The object already "
                                              "exists.\r\n"});
        ApiTestBed bed;
        QVERIFY(bed.start());
        bed.backend.addAccount({.email = kEmail,
                                .password = sentinelPassword,
                                .subscription = backend::Subscription{}});
        bed.addServerOfEachKind();
        LoopbackRelay relay;
        const QString relayUrl = relay.url() + "?key=RelayKey-5bq8Xz3Ww1";
        bed.backend.addServer({.code = "white-1",
                               .country = "Testland",
                               .city = "White",
                               .endpoint = "127.0.0.88:443",
                               .type = "stelmwhite",
                               .availableTransports = {"tcp"},
                               .wsUrl = relayUrl});
        bed.backend.addServer({.code = "public-1",
                               .country = "Testland",
                               .city = "Far",
                               .endpoint = kPublicServer + ":443",
                               .type = "stelm",
                               .availableTransports = {"tcp"}});

        auto clipboard = std::make_shared<MemoryClipboard>();
        AppScopeOverrides overrides = bed.scopeOverrides();
        overrides.settingsStore = std::make_shared<MemorySettingsStore>();
        overrides.systemInfo = tunnel.system;
        overrides.processRunner = tunnel.runner;
        overrides.sleeper = tunnel.sleeper;
        overrides.timers = std::make_shared<ManualTimers>();
        overrides.pingOptions = PingOptions{200ms, 1};
        overrides.clipboard = clipboard;
        overrides.urlOpener = std::make_shared<RecordingUrlOpener>();
        // The log lives on the stack, so the shared pointer gets a deleter that does nothing. The
        // scope thus reads the same log the sink fills, without ever freeing it.
        overrides.supportLog = std::shared_ptr<SupportLog>(&log, [](SupportLog*) {});
        AppScope scope(overrides);
        // Nobody is signed in yet, so bootstrap() has to report false.
        QVERIFY(awaitTask(scope.sessionProvider().bootstrap()) == false);

        RecordingUiHost ui;
        LoginScreenState login;
        ui.go("/login");
        login.attach(scope, ui);
        login.setEmailText(kEmail);
        login.setPasswordText(sentinelPassword);
        awaitTask(login.submitEmail());
        QVERIFY(scope.sessionProvider().state().me.has_value());
        // Expiring the access tokens before the refresh leaves replaced tokens behind, and these
        // must stay out of the log as well.
        bed.backend.expireAccessTokens();
        awaitTask(scope.sessionProvider().refresh());

        const QUrl relayAddress(relayUrl);
        // The relay is listed whole, as host and port, and as the bare key, since a log line could
        // hold just one part. For "key=abc", section('=', 1) gives "abc". The loopback server
        // address is not listed, because the log is expected to show it.
        QStringList secrets{
            sentinelPassword,
            kEmail,
            relayUrl,
            QStringLiteral("%1:%2").arg(relayAddress.host()).arg(relayAddress.port()),
            relayAddress.query(QUrl::FullyDecoded).section('=', 1),
            kPublicServer};
        secrets += singBoxTrafficTraces;
        ServerDto publicServer;
        int connected = 0;
        for (const ServerDto& server : awaitTask(scope.serversFutureProvider().get())) {
            // Set aside for the failing connection after the loop.
            if (server.code == "public-1") {
                publicServer = server;
                continue;
            }
            awaitTask(connectToServer(scope.connectContext(), server));
            QCOMPARE(VpnService::instance().state(), VpnState::connected);
            // Read while the tunnel is up, as the current configuration is dereferenced without a
            // check.
            secrets += tunnelCredentials(*VpnService::instance().currentConfig());
            if (VpnService::instance().currentConfig()->isVless()) {
                // Waits for the engine's last line before disconnecting. Otherwise its output
                // might not have reached the log yet, and the search for traffic hosts would prove
                // little.
                QVERIFY(spinUntil(
                    [&] { return log.lastLines(1000).join('\n').contains(singBoxLastLine); }));
            }
            awaitTask(VpnService::instance().disconnect());
            // The engine has to be gone before the next server is tried, so that two tunnels never
            // overlap.
            QVERIFY(spinUntil([&] { return tunnel.runningEngines() == 0; }));
            ++connected;
        }
        // White-1 and the three other servers connected; public-1 is not counted. A server missing
        // from the list would otherwise go unnoticed.
        QCOMPARE(connected, 4);
        // This connection is meant to fail, so runTask is used to get at the error.
        QVERIFY(runTask(connectToServer(scope.connectContext(), publicServer)).error);
        QCOMPARE(VpnService::instance().state(), VpnState::error);

        awaitTask(scope.sessionProvider().logout());
        // The answer is queued before the Telegram sign-in starts, ready for the dialog it opens.
        // The code can be confirmed only afterwards, once the backend has issued one.
        ui.dialogAnswers = {"confirm"};
        awaitTask(login.beginTelegram());
        QVERIFY(bed.backend.confirmTelegramCode(bed.backend.lastTelegramCode(),
                                                bed.backend.botIdentity()));
        QVERIFY2(spinUntil([&] { return scope.sessionProvider().state().me.has_value(); }),
                 qPrintable(login.errorText()));
        // Gathered after the last sign-in, so its tokens are included. The secret store adds those
        // that were saved but perhaps never sent in a request.
        secrets += tokensSeenBy(bed.backend) + bed.secrets->values().values();
        secrets.removeDuplicates();

        AboutScreenState about;
        ui.go("/about");
        about.attach(scope, ui);
        about.copySupportLog();
        QCOMPARE(ui.snacks.last(), QString("Журнал скопирован — отправь его в поддержку"));
        const QString copied = clipboard->text();
        // The whole log fits within the number of lines the screen copies. Lines from the first
        // connection are therefore still in the copy when they are looked for below.
        QVERIFY(log.lastLines(100000).size() <= AboutScreenState::supportLogLines);

        const QStringList forms = withEncodings(secrets);
        // Guards against a list that came out nearly empty, with which the two loops below would
        // pass without checking much.
        QVERIFY(forms.size() >= 30);
        // Includes the previous log file, so a secret cannot be missed because the log moved on to
        // a new file.
        const QString onDisk = fileText(log.filePath()) + fileText(log.previousFilePath());
        for (const QString& secret : forms) {
            QVERIFY2(!copied.contains(secret), qPrintable("the copied log holds " + secret));
        }
        for (const QString& secret : forms) {
            QVERIFY2(!onDisk.contains(secret), qPrintable("the log file holds " + secret));
        }
        // What the log is for stays.
        for (const char* kept :
             {"[vpn] connecting kind=stelm to 127.0.0.88:443", "[stelm-win] bridge 127.0.0.1:",
              "[stelm-win] pinned [127.0.0.1] via 192.168.1.1 (IF 7)",
              "[singbox/out] +0300 2025-05-01 12:00:00 INFO sing-box started (0.31s)",
              "[vpn] connecting kind=stelm to •••:443",
              "[vpn] connect failed: Bad state: Не удалось закрепить маршрут к ••• через "
              "192.168.1.1 (IF 7): The route addition failed"}) {
            QVERIFY2(copied.contains(QString::fromUtf8(kept)), kept);
        }
    }

    void anEmptyLogIsSaidToBeEmpty() {
        QTemporaryDir logs;
        auto clipboard = std::make_shared<MemoryClipboard>();
        AppScopeOverrides overrides;
        overrides.settingsStore = std::make_shared<MemorySettingsStore>();
        overrides.clipboard = clipboard;
        // A real log in a fresh folder with no sink attached, so nothing has been written when the
        // copy is asked for. The clipboard must then be left untouched.
        overrides.supportLog = std::make_shared<SupportLog>(logs.path());
        AppScope scope(overrides);
        RecordingUiHost ui;
        AboutScreenState about;
        about.attach(scope, ui);
        about.copySupportLog();
        QCOMPARE(ui.snacks, QStringList{"Журнал пока пуст"});
        QVERIFY(clipboard->text().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSupportLogE2e)
#include "tst_support_log_e2e.moc"
