// The support log end to end: a sign-in with the sentinel password and a tunnel with each
// engine go to the log file, together with lines that leak every secret the way a careless
// log line would; the about screen's row then copies the last lines, and none of the sentinel
// secrets survives in any of its forms.

#include <QTemporaryDir>
#include <QTest>

#include "connection/connect_flow.h"
#include "platform/clipboard.h"
#include "platform/debug_log.h"
#include "platform/settings_store.h"
#include "platform/support_log.h"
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

const QString kEmail = QStringLiteral("ann.sentinel@example.com");
const QString kRelay = QStringLiteral("wss://relay-7qxz.example.org:8443/stelm?room=Q7x");

// How a careless line would carry each secret: request bodies, headers, a configuration
// echoed line by line, a link, the relay's address.
void leak(const QStringList& tokens, const QList<TunnelConfigDto>& configs) {
    debugLog(QStringLiteral("[api] POST /auth/login {\"email\":\"%1\",\"password\":\"%2\"}")
                 .arg(kEmail, sentinelPassword));
    debugLog(QStringLiteral("[api] login password=%1 for %2").arg(sentinelPassword, kEmail));
    for (const QString& token : tokens) {
        debugLog(QStringLiteral("[api] Authorization: Bearer ") + token);
        debugLog(QStringLiteral("[api] refresh {\"refresh_token\":\"%1\"}").arg(token));
    }
    for (const TunnelConfigDto& config : configs) {
        for (const QString& line : config.wg_quick.split('\n')) {
            debugLog(QStringLiteral("[awg-win] ") + line);
        }
        debugLog(QStringLiteral("[singbox-win] outbound ") + config.vless_outbound);
        debugLog(QStringLiteral("[stelm-win] link ") + config.stelm_link);
    }
    debugLog(QStringLiteral("[stelm-win] {\"stelm_ws_url\": \"%1\"}").arg(kRelay));
    debugLog(QStringLiteral("[stelm-win] bridge connecting to ") + kRelay);
}

}  // namespace

class TestSupportLogE2e : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theCopiedLogHoldsNoSentinel() {
        QTemporaryDir logs;
        SupportLog log(logs.path());
        SupportLogSink sink(log);
        VpnTestHost tunnel;
        QVERIFY(tunnel.valid);
        ApiTestBed bed;
        QVERIFY(bed.start());
        bed.backend.addAccount({.email = kEmail,
                                .password = sentinelPassword,
                                .subscription = backend::Subscription{}});
        bed.addServerOfEachKind();

        auto clipboard = std::make_shared<MemoryClipboard>();
        AppScopeOverrides overrides = bed.scopeOverrides();
        overrides.settingsStore = std::make_shared<MemorySettingsStore>();
        overrides.systemInfo = tunnel.system;
        overrides.processRunner = tunnel.runner;
        overrides.sleeper = tunnel.sleeper;
        overrides.timers = std::make_shared<ManualTimers>();
        overrides.pingOptions = PingOptions{200ms, 1};
        overrides.clipboard = clipboard;
        overrides.supportLog = std::shared_ptr<SupportLog>(&log, [](SupportLog*) {});
        AppScope scope(overrides);
        QVERIFY(awaitTask(scope.sessionProvider().bootstrap()) == false);

        RecordingUiHost ui;
        LoginScreenState login;
        ui.go("/login");
        login.attach(scope, ui);
        login.setEmailText(kEmail);
        login.setPasswordText(sentinelPassword);
        awaitTask(login.submitEmail());
        QVERIFY(scope.sessionProvider().state().me.has_value());

        const QStringList tokens = bed.secrets->values().values();
        QCOMPARE(tokens.size(), 2);
        QStringList secrets = tokens + QStringList{sentinelPassword, kEmail, kRelay};
        QList<TunnelConfigDto> configs;
        for (const ServerDto& server : awaitTask(scope.serversFutureProvider().get())) {
            awaitTask(connectToServer(scope.connectContext(), server));
            QCOMPARE(VpnService::instance().state(), VpnState::connected);
            configs.append(*VpnService::instance().currentConfig());
            secrets += tunnelCredentials(configs.last());
            awaitTask(VpnService::instance().disconnect());
            QVERIFY(spinUntil([&] { return tunnel.runningEngines() == 0; }));
        }
        QCOMPARE(configs.size(), 3);
        leak(tokens, configs);

        AboutScreenState about;
        ui.go("/about");
        about.attach(scope, ui);
        const qsizetype logged = log.lastLines(100000).size();
        about.copySupportLog();
        QCOMPARE(ui.snacks.last(), QString("Журнал скопирован — отправь его в поддержку"));

        const QString copied = clipboard->text();
        const QStringList lines = copied.split('\n');
        QCOMPARE(lines.size(), std::min<qsizetype>(AboutScreenState::supportLogLines, logged));
        // The leaks were there to be taken out, and what the log is for stays.
        QVERIFY(copied.contains("[api] Authorization: ••• •••"));
        QVERIFY(copied.contains("[vpn] "));
        QVERIFY(copied.contains("[stelm-win] bridge connecting to wss://•••"));
        const QStringList forms = withEncodings(secrets);
        QVERIFY(forms.size() >= 20);
        for (const QString& secret : forms) {
            QVERIFY2(!copied.contains(secret), qPrintable("the copied log holds " + secret));
        }
    }

    void anEmptyLogIsSaidToBeEmpty() {
        QTemporaryDir logs;
        auto clipboard = std::make_shared<MemoryClipboard>();
        AppScopeOverrides overrides;
        overrides.settingsStore = std::make_shared<MemorySettingsStore>();
        overrides.clipboard = clipboard;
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
