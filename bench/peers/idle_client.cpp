// The client as a user leaves it: its own start-up (runClient) over the backend stand-in in
// this process, signed in with a subscription and a server list, settled on the home screen.
// The idle-cost benchmark drives it through standard input, one command a line:
//   connected | disconnected   the tunnel state the client shows
//   hide | show                the window goes to the tray or comes back
// and each command is answered with "ok" once it is done. "ready" is printed when the home
// screen is up with its servers; the program ends when its input closes.
//
// The tunnel state is published on the VPN service's feed, as the screenshots do: the home
// screen, the tray and the automatic mode follow it as they follow a real tunnel, and no
// tunnel program or Windows tool runs beside the client to blur its own figures.

#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>
#include <cstdio>

#include "app/client_start.h"
#include "app/qvarn_app.h"
#include "connection/auto_mode.h"
#include "diagnosis/diagnosis_endpoints.h"
#include "platform/secret_store.h"
#include "platform/settings_store.h"
#include "platform/system_info.h"
#include "platform/url_opener.h"
#include "router/router.h"
#include "scope/app_scope.h"
#include "support/backend/backend_stand_in.h"
#include "support/memory_platform.h"
#include "support/scripted_process_runner.h"
#include "vpn/firewall/packet_filter.h"
#include "vpn/vpn_service.h"

Q_IMPORT_QML_PLUGIN(QvarnPlugin)

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

qvarn::test::backend::TokenPair seedAccount(qvarn::test::BackendStandIn& backend) {
    qvarn::test::backend::Account account;
    account.email = QStringLiteral("anna@example.com");
    account.password = QStringLiteral("correct-pass");
    qvarn::test::backend::Subscription subscription;
    subscription.planTitle = QStringLiteral("1 месяц");
    account.subscription = subscription;
    const qint64 id = backend.addAccount(account);
    qvarn::test::backend::Server server;
    server.code = QStringLiteral("nl-ams-1");
    server.country = QStringLiteral("Нидерланды");
    server.city = QStringLiteral("Амстердам");
    server.flagEmoji = QStringLiteral("🇳🇱");
    server.endpoint = QStringLiteral("127.0.0.1:9");
    server.type = QStringLiteral("stelm");
    backend.addServer(server);
    return backend.issueTokens(id);
}

// Reads commands from standard input and carries them out on the client's window.
class Driver : public QObject {
public:
    Driver(qvarn::QvarnApp& root, QQuickWindow& window)
        : _root(root), _window(window), _input(STDIN_FILENO, QSocketNotifier::Read) {
        connect(&_input, &QSocketNotifier::activated, this, &Driver::readCommand);
        _readyPoll.setInterval(100);
        connect(&_readyPoll, &QTimer::timeout, this, &Driver::reportReadyOnHome);
        _readyPoll.start();
    }

private:
    void reportReadyOnHome() {
        qvarn::AppScope& scope = _root.scope();
        if (_root.router()->currentPath() != QLatin1String("/home") ||
            !scope.serversFutureProvider().value().has_value()) {
            return;
        }
        _readyPoll.stop();
        say("ready");
    }

    void readCommand() {
        char buffer[256];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            QCoreApplication::quit();
            return;
        }
        _pending.append(buffer, static_cast<int>(count));
        for (int end = _pending.indexOf('\n'); end >= 0; end = _pending.indexOf('\n')) {
            run(_pending.left(end).trimmed());
            _pending.remove(0, end + 1);
        }
    }

    void run(const QByteArray& command) {
        if (command == "connected") {
            Q_EMIT qvarn::VpnService::instance().stateStream(qvarn::VpnState::connected);
        } else if (command == "disconnected") {
            // As a tap on the control would: the automatic mode then starts no recovery.
            _root.scope().autoModeProvider().noteManualDisconnect();
            Q_EMIT qvarn::VpnService::instance().stateStream(qvarn::VpnState::disconnected);
        } else if (command == "hide") {
            _window.hide();
        } else if (command == "show") {
            _window.show();
        } else {
            say("unknown");
            return;
        }
        say("ok");
    }

    qvarn::QvarnApp& _root;
    QQuickWindow& _window;
    QSocketNotifier _input;
    QTimer _readyPoll;
    QByteArray _pending;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);

    qvarn::test::BackendStandIn backend;
    if (!backend.start()) {
        std::fprintf(stderr, "backend stand-in: %s\n", qPrintable(backend.errorString()));
        return 1;
    }
    const qvarn::test::backend::TokenPair tokens = seedAccount(backend);

    auto system = std::make_shared<qvarn::test::FixedSystemInfo>();
    system->supportFolder = QDir::tempPath();
    auto processes = std::make_shared<qvarn::test::ScriptedProcessRunner>();
    qvarn::VpnService::resetInstance(qvarn::VpnPlatform{processes, system, {}});

    qvarn::ClientStart start;
    start.overrides = [&] {
        qvarn::AppScopeOverrides overrides;
        overrides.settingsStore = std::make_shared<qvarn::test::MemorySettingsStore>();
        auto secrets = std::make_shared<qvarn::test::MemorySecretStore>();
        secrets->set(QStringLiteral("qv_jwt"), tokens.accessToken);
        secrets->set(QStringLiteral("qv_refresh"), tokens.refreshToken);
        overrides.secretStore = secrets;
        overrides.systemInfo = system;
        overrides.processRunner = processes;
        overrides.apiBaseUrl = backend.baseUrl();
        overrides.tlsConfiguration = backend.clientTlsConfiguration();
        overrides.diagnosisEndpoints = qvarn::DiagnosisEndpoints::closedOnLoopback();
        overrides.urlOpener = std::make_shared<qvarn::test::RecordingUrlOpener>();
        // The kill switch's rules stay in memory: nothing on this machine changes.
        overrides.filterEngine = [] { return qvarn::fileFilterEngine(QString()); };
        return overrides;
    };
    start.instanceName =
        QStringLiteral("qvarn-bench-idle-%1").arg(QCoreApplication::applicationPid());
    std::unique_ptr<Driver> driver;
    start.windowLoaded = [&driver](qvarn::QvarnApp& root, QQuickWindow& window) {
        driver = std::make_unique<Driver>(root, window);
    };
    return qvarn::runClient(std::move(start));
}
