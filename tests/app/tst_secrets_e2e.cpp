// Secrets never leak: sign-in through the login screen with a sentinel password, a tunnel with
// each engine, an invoice, and sign-out, with a settings file on disk and every message the
// program logs captured. Afterwards no log line, no settings value and no file the program
// wrote holds the password, the access or refresh token, a tunnel credential or the invoice
// link — except the engine configuration files the tunnel programs must read, which only their
// owner may open.

#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <memory>

#include "api/client.h"
#include "platform/debug_log.h"
#include "platform/settings_store.h"
#include "screens/login/login_screen.h"
#include "state/app_scope.h"
#include "state/session.h"
#include "support/backend/api_test_kit.h"
#include "support/manual_timers.h"
#include "support/platform_doubles.h"
#include "support/secret_sentinels.h"
#include "support/vpn_test_host.h"
#include "vpn/connect_flow.h"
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
        bed.backend.addPlan({.code = "month", .title = "1 месяц", .priceStars = 100});

        const QString settingsPath = profile.filePath("settings.json");
        AppScopeOverrides overrides = bed.scopeOverrides();
        overrides.settingsStore = std::make_shared<JsonFileSettingsStore>(settingsPath);
        overrides.systemInfo = tunnel.system;
        overrides.processRunner = tunnel.runner;
        overrides.sleeper = tunnel.sleeper;
        overrides.timers = std::make_shared<ManualTimers>();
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
        for (const QString& key : bed.secrets->values().keys()) {
            secrets.append(bed.secrets->values().value(key));
        }
        QVERIFY2(secrets.size() >= 3, "the access and refresh tokens are in the protected store");

        // A tunnel with each engine, up and down again.
        const QList<ServerDto> servers = awaitTask(scope->serversFutureProvider().get());
        QCOMPARE(servers.size(), 3);
        for (const ServerDto& server : servers) {
            awaitTask(connectToServer(*scope, server));
            QCOMPARE(VpnService::instance().state(), VpnState::connected);
            secrets += tunnelCredentials(*VpnService::instance().currentConfig());
            awaitTask(VpnService::instance().disconnect());
            QVERIFY(spinUntil([&] { return tunnel.runningEngines() == 0; }));
        }

        const InvoiceDto invoice =
            awaitTask(scope->apiClientProvider()->createInvoice(QStringLiteral("month")));
        QVERIFY(!invoice.invoice_link.isEmpty());
        secrets.append(invoice.invoice_link);
        secrets.append(QUrlQuery(QUrl(invoice.invoice_link)).queryItemValue("payload"));

        awaitTask(scope->sessionProvider().logout());
        login.reset();
        scope.reset();
        qInstallMessageHandler(previousHandler);

        const QStringList forms = withEncodings(secrets);
        QVERIFY(forms.size() >= 10);

        // The log, through either path.
        for (const QString& line : capturedMessages + log.lines()) {
            for (const QString& secret : forms) {
                QVERIFY2(!line.contains(secret), qPrintable("a log line holds a secret: " + line));
            }
        }

        // Every file the program wrote: the settings and everything under the host's folders,
        // except the engine configurations.
        const QStringList engineFiles{"awg0.conf", "stelm0.conf", "config.json"};
        int searched = 0;
        for (const QString& root : {profile.path(), tunnel.host.supportFolder(),
                                    tunnel.host.exeFolder(), tunnel.host.stateFolder()}) {
            QDirIterator files(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                const QString path = files.next();
                const QFileInfo info(path);
                if (engineFiles.contains(info.fileName())) {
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
