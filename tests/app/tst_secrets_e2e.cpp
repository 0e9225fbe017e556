// Secrets never leak: sign-in through the login screen with a sentinel password, a token
// refresh, a tunnel with each engine (white mode through its relay included), a connection
// whose tunnel program fails with output the client logs, an invoice, sign-out, and a Telegram
// sign-in, with a settings file on disk and every message the program logs captured.
// Afterwards no log line, no settings value and no file the program wrote holds the password,
// an access or refresh token, a tunnel credential, the white-mode relay's address or the invoice
// link — except the three engine configuration files the tunnel programs must read, each known
// by its full path, which only their owner may open.

#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <memory>

#include "api/client.h"
#include "connection/connect_flow.h"
#include "platform/debug_log.h"
#include "platform/settings_store.h"
#include "platform/url_opener.h"
#include "scope/app_scope.h"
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

// Every message of the run, whatever it went through.
QStringList capturedMessages;
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    capturedMessages.append(text);
    if (previousHandler != nullptr) {
        previousHandler(type, context, text);
    }
}

// The relay address of white mode carries its access key.
QStringList relaySecrets(const TunnelConfigDto& config) {
    const QUrl relay(config.stelm_ws_url);
    return {config.stelm_ws_url, relay.query(QUrl::FullyDecoded).section('=', 1)};
}

// Whatever the protected store holds now: the tokens of the current sign-in.
QStringList storedTokens(const MemorySecretStore& store) {
    return store.values().values();
}

}  // namespace

class TestSecretsE2e : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void noSecretReachesALogOrAFile() {
        capturedMessages.clear();
        previousHandler = qInstallMessageHandler(captureMessage);
        DebugLogCapture log;
        QTemporaryDir profile;
        VpnTestHost tunnel;
        QVERIFY(tunnel.valid);
        ApiTestBed bed;
        QVERIFY(bed.start());
        bed.backend.addAccount({.email = "ann@example.com",
                                .password = sentinelPassword,
                                .subscription = backend::Subscription{}});
        bed.addServerOfEachKind();
        LoopbackRelay relay;
        bed.backend.addServer({.code = "white-1",
                               .country = "Testland",
                               .city = "White",
                               .endpoint = "127.0.0.88:443",
                               .type = "stelmwhite",
                               .availableTransports = {"tcp"},
                               .wsUrl = relay.url() + "?key=RelayKey-5bq8Xz3Ww1"});
        bed.backend.addPlan({.code = "month", .title = "1 месяц", .priceStars = 100});

        const QString settingsPath = profile.filePath("settings.json");
        AppScopeOverrides overrides = bed.scopeOverrides();
        overrides.settingsStore = std::make_shared<JsonFileSettingsStore>(settingsPath);
        overrides.systemInfo = tunnel.system;
        overrides.processRunner = tunnel.runner;
        overrides.sleeper = tunnel.sleeper;
        overrides.timers = std::make_shared<ManualTimers>();
        overrides.urlOpener = std::make_shared<RecordingUrlOpener>();
        overrides.pingOptions = PingOptions{200ms, 1};
        PublicEndpoints endpoints;
        endpoints.internetProbeHost = "127.0.0.1";
        endpoints.internetProbePort = 1;
        endpoints.connectivityCheckUrls = {};
        overrides.publicEndpoints = endpoints;
        auto scope = std::make_unique<AppScope>(overrides);
        QVERIFY(awaitTask(scope->sessionProvider().bootstrap()) == false);

        // Sign-in as the user does it.
        RecordingUiHost ui;
        auto login = std::make_unique<LoginScreenState>();
        ui.go("/login");
        login->attach(*scope, ui);
        login->setEmailText("ann@example.com");
        login->setPasswordText(sentinelPassword);
        awaitTask(login->submitEmail());
        QVERIFY(scope->sessionProvider().state().me.has_value());

        QStringList secrets{sentinelPassword};
        secrets += storedTokens(*bed.secrets);
        QVERIFY2(secrets.size() >= 3, "the access and refresh tokens are in the protected store");

        const QString support = tunnel.host.supportFolder();

        // The access token runs out: the next call renews both tokens.
        bed.backend.expireAccessTokens();
        awaitTask(scope->sessionProvider().refresh());
        // Calls running in the background at the time may renew them as well.
        QVERIFY(!bed.backend.requestsTo("/auth/refresh").isEmpty());
        const QStringList renewed = storedTokens(*bed.secrets);
        QCOMPARE(renewed.size(), 2);
        for (const QString& token : renewed) {
            QVERIFY(!secrets.contains(token));
        }
        secrets += renewed;

        // A tunnel with each engine, up and down again.
        const QList<ServerDto> servers = awaitTask(scope->serversFutureProvider().get());
        QCOMPARE(servers.size(), 4);
        ServerDto vlessServer;
        for (const ServerDto& server : servers) {
            awaitTask(connectToServer(scope->connectContext(), server));
            QCOMPARE(VpnService::instance().state(), VpnState::connected);
            const TunnelConfigDto config = *VpnService::instance().currentConfig();
            secrets += tunnelCredentials(config);
            if (config.kind == "stelmwhite") {
                secrets += relaySecrets(config);
            }
            if (config.isVless()) {
                vlessServer = server;
            }
            awaitTask(VpnService::instance().disconnect());
            QVERIFY(spinUntil([&] { return tunnel.runningEngines() == 0; }));
        }
        QVERIFY(log.contains("[stelm-win] bridge 127.0.0.1:"));

        // The tunnel program refuses the configuration, talking: its output reaches the log
        // with the failure.
        tunnel.host.addRule({.tool = "sing-box-windows-amd64",
                             .args = {"check", "-c", support + "/sing-box/config.json"},
                             .exitCode = 1,
                             .standardOutput = "INFO reading config\n",
                             .standardError = "FATAL[0000] outbounds[0]: unknown transport\n"});
        QVERIFY(runTask(connectToServer(scope->connectContext(), vlessServer)).error);
        QCOMPARE(VpnService::instance().state(), VpnState::error);
        QVERIFY(log.contains("FATAL[0000] outbounds[0]: unknown transport"));

        const InvoiceDto invoice =
            awaitTask(scope->apiClientProvider()->createInvoice(QStringLiteral("month")));
        QVERIFY(!invoice.invoice_link.isEmpty());
        secrets.append(invoice.invoice_link);
        secrets.append(QUrlQuery(QUrl(invoice.invoice_link)).queryItemValue("payload"));

        awaitTask(scope->sessionProvider().logout());
        QVERIFY(bed.secrets->values().isEmpty());

        // Signed in again through Telegram, confirmed in the identity dialog.
        ui.dialogAnswers = {"confirm"};
        awaitTask(login->beginTelegram());
        QVERIFY(bed.backend.confirmTelegramCode(bed.backend.lastTelegramCode(),
                                                bed.backend.botIdentity()));
        QVERIFY2(spinUntil([&] { return scope->sessionProvider().state().me.has_value(); }),
                 qPrintable(login->errorText()));
        const QStringList telegramTokens = storedTokens(*bed.secrets);
        QCOMPARE(telegramTokens.size(), 2);
        secrets += telegramTokens;
        awaitTask(scope->sessionProvider().logout());

        // Every token that was in use at some time, also those a later refresh replaced.
        for (const RecordedRequest& request : bed.backend.requests()) {
            const QByteArray bearer = request.header("authorization");
            if (bearer.startsWith("Bearer ")) {
                secrets.append(QString::fromUtf8(bearer.mid(7)));
            }
            if (request.path == "/auth/refresh") {
                secrets.append(QString::fromStdString(request.json().value("refresh_token", "")));
            }
        }
        secrets.removeDuplicates();

        login.reset();
        scope.reset();
        qInstallMessageHandler(previousHandler);

        const QStringList forms = withEncodings(secrets);
        QVERIFY(forms.size() >= 20);

        // The log, through either path.
        for (const QString& line : capturedMessages + log.lines()) {
            for (const QString& secret : forms) {
                QVERIFY2(!line.contains(secret), qPrintable("a log line holds a secret: " + line));
            }
        }

        // Every file the program wrote: the settings and everything under the host's folders,
        // except the engine configurations.
        const QStringList engineFiles{
            QFileInfo(support + "/amneziawg/awg0.conf").absoluteFilePath(),
            QFileInfo(support + "/stelm/stelm0.conf").absoluteFilePath(),
            QFileInfo(support + "/sing-box/config.json").absoluteFilePath()};
        for (const QString& engineFile : engineFiles) {
            QVERIFY2(QFileInfo::exists(engineFile), qPrintable(engineFile));
        }
        int searched = 0;
        for (const QString& root : {profile.path(), tunnel.host.supportFolder(),
                                    tunnel.host.exeFolder(), tunnel.host.stateFolder()}) {
            QDirIterator files(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                const QString path = files.next();
                const QFileInfo info(path);
                if (engineFiles.contains(info.absoluteFilePath())) {
                    QCOMPARE(info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                             QFileDevice::Permissions{});
                    QCOMPARE(QFileInfo(info.absolutePath()).permissions() &
                                 (QFileDevice::ExeGroup | QFileDevice::ExeOther),
                             QFileDevice::Permissions{});
                    continue;
                }
                if (info.size() > 16 * 1024 * 1024) {
                    continue;  // the look-alike programs themselves
                }
                QFile file(path);
                QVERIFY(file.open(QIODevice::ReadOnly));
                const QString text = QString::fromUtf8(file.readAll());
                for (const QString& secret : forms) {
                    QVERIFY2(!text.contains(secret), qPrintable(path + " holds a secret"));
                }
                ++searched;
            }
        }
        QVERIFY(QFileInfo::exists(settingsPath));
        QVERIFY(searched > 3);
        qInfo("%lld secrets in %lld forms; %lld log lines and %d files searched",
              static_cast<long long>(secrets.size()), static_cast<long long>(forms.size()),
              static_cast<long long>(capturedMessages.size()), searched);
    }
};

QTEST_GUILESS_MAIN(TestSecretsE2e)
#include "tst_secrets_e2e.moc"
