// The backend misbehaving under every call the user can meet it through: each row runs the real
// screen state (or holder) against the HTTPS stand-in, checks that the call ends within its
// (shortened) limit, what the user reads, and that nothing stored was lost.

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>

#include "api/client.h"
#include "connection/auto_mode.h"
#include "platform/settings_store.h"
#include "scope/app_scope.h"
#include "screens/home/home_screen.h"
#include "screens/login/login_screen.h"
#include "screens/servers/servers_screen.h"
#include "screens/subscription/subscription_screen.h"
#include "session/session.h"
#include "support/manual_timers.h"
#include "support/platform_doubles.h"
#include "support/scope_fixture.h"
#include "support/vpn_test_host.h"
#include "updates/updater.h"
#include "vpn/vpn_service.h"

using namespace qvarn;
using namespace qvarn::test;
using namespace std::chrono_literals;

namespace {

// Given to the fixture for connecting, receiving and both release check limits. The 6000 ms bound
// in faults() rests on it: eight limits in a row would take 5600 ms.
constexpr auto kLimit = 700ms;

// A loopback TCP gate in front of the stand-in. It passes connections through until told to
// refuse them, hold them silent, or answer them with bytes that are not TLS: faults of the
// connection itself, which the stand-in cannot script per path.
class ConnectionGate : public QTcpServer {
public:
    enum class Mode { pass, stall, garbage };

    // Port 0 lets the system pick a free port, so parallel test programs do not collide.
    explicit ConnectionGate(quint16 target) : _target(target) {
        listen(QHostAddress::LocalHost, 0);
        // Kept because serverPort() gives 0 once the server is closed, while url() must still name
        // the port after refuse().
        _port = serverPort();
    }
    QString url() const { return QStringLiteral("https://127.0.0.1:%1").arg(_port); }
    // The mode is read when a connection arrives. A connection that is already being relayed keeps
    // flowing whatever is set here.
    void setMode(Mode mode) { _mode = mode; }
    // Nobody listens on the gate's port any more.
    void refuse() { close(); }

protected:
    // Takes the raw descriptor itself instead of queueing a socket for nextPendingConnection().
    // The mode at this moment decides how the connection is treated for its whole life.
    void incomingConnection(qintptr descriptor) override {
        auto* downstream = new QTcpSocket(this);
        downstream->setSocketDescriptor(descriptor);
        // A closed connection frees its socket and, as a child of it, the upstream one. Sockets
        // still open when the test ends go with the gate, their parent.
        connect(downstream, &QTcpSocket::disconnected, downstream, &QObject::deleteLater);
        // The connection has been accepted but is never answered, so the client is left waiting in
        // its TLS handshake until its own limit ends the wait.
        if (_mode == Mode::stall) {
            return;
        }
        if (_mode == Mode::garbage) {
            // Plain text where a TLS record is due makes the handshake fail. disconnectFromHost()
            // closes after the pending bytes are written, so this line still reaches the client.
            downstream->write("SSH-2.0-not-a-tls-server\r\n");
            downstream->disconnectFromHost();
            return;
        }
        auto* upstream = new QTcpSocket(downstream);
        // The client may speak before the upstream connection is up, and those first bytes wait
        // here. The lambdas capture by value, so a shared pointer is needed for them to see the
        // same buffer.
        auto pending = std::make_shared<QByteArray>();
        connect(downstream, &QTcpSocket::readyRead, upstream, [=] {
            if (upstream->state() == QAbstractSocket::ConnectedState) {
                upstream->write(downstream->readAll());
            } else {
                *pending += downstream->readAll();
            }
        });
        // Sends the held bytes first. Later ones are written directly by the handler above, so the
        // stream keeps its order.
        connect(upstream, &QTcpSocket::connected, downstream, [=] {
            upstream->write(*pending);
            pending->clear();
        });
        connect(upstream, &QTcpSocket::readyRead, downstream,
                [=] { downstream->write(upstream->readAll()); });
        connect(upstream, &QTcpSocket::disconnected, downstream,
                [=] { downstream->disconnectFromHost(); });
        connect(downstream, &QTcpSocket::disconnected, upstream, [=] { upstream->abort(); });
        upstream->connectToHost(QHostAddress::LocalHost, _target);
    }

private:
    quint16 _target;
    quint16 _port = 0;
    Mode _mode = Mode::pass;
};

enum class Call { signIn, accountLoad, servers, registration, config, invoice, releaseCheck };

// Names a call in the row titles and in the "seen|" log lines. With no default branch, a compiler
// can warn when a new Call is left out.
QString callName(Call call) {
    switch (call) {
        case Call::signIn:
            return "sign-in";
        case Call::accountLoad:
            return "account load";
        case Call::servers:
            return "servers";
        case Call::registration:
            return "device registration";
        case Call::config:
            return "configuration fetch";
        case Call::invoice:
            return "invoice";
        case Call::releaseCheck:
            return "release check";
    }
    return {};
}

// The path (and method) each call's fault is scripted on.
struct Target {
    QString path;
    QByteArray method;
};

const QString kEmail = "ann@example.test";
const QString kPassword = "correct-horse";
// Stored in the settings and also given to the device added for the configuration row, so both
// speak of the same installation.
const QString kInstallId = "lx2k9a-1234567";

// The base class brings up the test bed first, since the gate needs the port of its backend.
// Everything put into the settings and overrides must be there before build().
struct Fixture : ScopeFixture {
    Fixture()
        : ScopeFixture({.connect = kLimit,
                        .receive = kLimit,
                        .releaseCheckSend = kLimit,
                        .releaseCheckReceive = kLimit}) {
        // The second host is started only if the base came up; init() reports a failure of either
        // through the same flag.
        started = started && other.start();
        gate = std::make_unique<ConnectionGate>(bed.backend.port());
        account = bed.backend.addAccount(
            {.email = kEmail, .password = kPassword, .subscription = backend::Subscription{}});
        serverId = bed.backend.addServer(
            {.code = "A1", .country = "Testland", .city = "Alpha", .endpoint = "127.0.0.88:443"});
        bed.backend.addPlan({0, "month", "1 месяц", 30, 0, 100});
        // These three values are what faults() compares at the end of the row; change them there
        // too.
        settings->setText("qv_install_id", kInstallId);
        settings->setText("qv_theme_mode", "dark");
        settings->setText("qv_transport_pref", "tcp");

        overrides.apiBaseUrl = gate->url();
        overrides.timers = std::make_shared<ManualTimers>();
        build();
    }
    // Runs before the members and the base are destroyed, so the scope is still there to use. The
    // VPN service is a shared instance that outlives the row, so it is disconnected here, and
    // pending events are delivered while their receivers exist.
    ~Fixture() {
        scope->autoModeProvider().noteManualDisconnect();
        runTask(VpnService::instance().disconnect());
        QCoreApplication::processEvents();
    }

    // Signs in without the login screen: the bed makes the tokens, then the session starts up from
    // them.
    bool signInStored() {
        tokens = bed.signIn(account);
        return awaitTask(scope->sessionProvider().bootstrap());
    }

    VpnTestHost& tunnel = useHost();
    BackendStandIn other;  // another host a redirect points to
    // A pointer because the gate can be made only in the constructor body, once the backend's port
    // is known.
    std::unique_ptr<ConnectionGate> gate;
    RecordingUiHost ui;
    backend::TokenPair tokens;
    qint64 serverId = 0;
};

}  // namespace

class TestFaultBackend : public QObject {
    Q_OBJECT

    std::unique_ptr<Fixture> f;

    // Brings the app to the moment right before the call, so that the fault meets that call.
    Target prepare(Call call) {
        switch (call) {
            case Call::signIn:
                return {"/auth/login", "POST"};
            case Call::accountLoad:
                // Done before the fault is set, so that it is the refresh in runCall() that meets
                // the fault and not this sign-in.
                f->signInStored();
                return {"/me", "GET"};
            case Call::servers:
                f->signInStored();
                return {"/servers", "GET"};
            case Call::registration:
                f->signInStored();
                // Loads the server list while nothing is broken yet, which leaves the device call
                // to meet a fault scripted on its path.
                awaitTask(f->scope->serversFutureProvider().get());
                return {"/devices", "POST"};
            case Call::config: {
                f->signInStored();
                awaitTask(f->scope->serversFutureProvider().get());
                // The device exists beforehand because its id is part of the path to break: id 7
                // gives "/devices/7/config".
                const qint64 device = f->bed.backend.addDevice({.accountId = f->account,
                                                                .installId = kInstallId,
                                                                .name = "PC",
                                                                .serverId = f->serverId,
                                                                .transportPref = "tcp"});
                return {QStringLiteral("/devices/%1/config").arg(device), "GET"};
            }
            case Call::invoice:
                f->signInStored();
                // runCall() takes the plans from the screen without waiting for a load, so they
                // have to be here already.
                awaitTask(f->scope->plansFutureProvider().get());
                return {"/payments/invoice", "POST"};
            case Call::releaseCheck:
                return {"/releases/check", "GET"};
        }
        return {};
    }

    // Runs the call the way the user meets it and gives what the user reads ("" when the call
    // went through, "fallback: ..." where the app quietly carries on).
    QString runCall(Call call) {
        switch (call) {
            case Call::signIn: {
                LoginScreenState screen;
                screen.attach(*f->scope, f->ui);
                screen.setEmailText(kEmail);
                screen.setPasswordText(kPassword);
                awaitTask(screen.submitEmail());
                return screen.errorText();
            }
            case Call::accountLoad: {
                // A failed refresh leaves its error in the session state. The row passes if the
                // account is still beside it; "account lost" does not match the expected prefix.
                awaitTask(f->scope->sessionProvider().refresh());
                const auto& state = f->scope->sessionProvider().state();
                if (!state.error) {
                    return {};
                }
                // No screen shows it; the account stays as it was.
                return state.me ? "fallback: account kept" : "account lost";
            }
            case Call::servers: {
                ServersScreenState screen;
                screen.attach(*f->scope, f->ui);
                // The awaited load may rethrow the failure. It is dropped here because the row
                // judges the text on the screen.
                try {
                    awaitTask(f->scope->serversFutureProvider().get());
                } catch (...) {
                }
                // Reads the text only after the provider has settled, so a load still under way is
                // not taken for the result.
                spinUntil([&] { return !f->scope->serversFutureProvider().isLoading(); });
                return screen.errorText();
            }
            case Call::registration:
            case Call::config: {
                HomeScreenState screen;
                f->ui.go("/home");
                screen.attach(*f->scope, f->ui);
                awaitTask(screen.toggle());
                // Prefers the connect error wherever it stands among the dialogs. Another dialog
                // is returned by its title, so that it fails the row visibly instead of passing
                // for success.
                for (const DialogRequest& dialog : f->ui.dialogs) {
                    if (dialog.title == "Ошибка подключения") {
                        return dialog.text;
                    }
                }
                return f->ui.dialogs.isEmpty() ? QString() : "dialog: " + f->ui.dialogs[0].title;
            }
            case Call::invoice: {
                SubscriptionScreenState screen;
                screen.attach(*f->scope, f->ui);
                const QList<PlanDto> plans = screen.sortedPlans();
                // Guards first() on an empty list; the text matches no expected fragment, so the
                // row fails and says why.
                if (plans.isEmpty()) {
                    return "no plans";
                }
                awaitTask(screen.buy(plans.first()));
                return screen.errorText();
            }
            case Call::releaseCheck: {
                UpdaterNotifier& updater = f->scope->updaterProvider();
                awaitTask(updater.check(1));
                // An empty answer fails the row, as the expected prefix is not empty: a check that
                // did not fail means the fault was not met.
                if (updater.checkPhaseName() != "failed") {
                    return {};
                }
                // Either a block or an optional banner counts as disturbing the user, and both
                // give the same text.
                if (updater.blocksApp() || updater.hasOptionalBanner()) {
                    return "blocks the app";
                }
                return "fallback: app carries on, no banner";
            }
        }
        return {};
    }

private Q_SLOTS:
    void init() {
        // Qt Test calls this before each data row, so a row starts with fresh accounts, settings
        // and scripted faults.
        f = std::make_unique<Fixture>();
        QVERIFY2(f->started, qPrintable(f->bed.backend.errorString()));
    }
    // Also runs after a failed check, so the tunnel is disconnected before the next row.
    void cleanup() { f.reset(); }

    void faults_data() {
        // The enum travels as an int, which needs no metatype registration; faults() casts it
        // back.
        QTest::addColumn<int>("call");
        QTest::addColumn<QString>("fault");
        // What the user reads: it starts with `prefix` and holds `fragment`.
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("fragment");

        struct Row {
            const char* fault;
            const char* fragment;
        };
        // The names are matched as strings in faults(). A name without a branch there would set no
        // fault at all.
        const QList<Row> faults = {
            {"connection refused", "[connection error]"},
            {"TLS failure", "[connection error]"},
            {"connect time-out", "[connection timeout]"},
            {"headers then silence", "[receive timeout]"},
            {"5xx with HTML", "QVApiException(502, Bad Gateway)"},
            {"200 with HTML", "Сервер вернул неожиданный ответ"},
            {"truncated JSON", "Сервер вернул неожиданный ответ"},
            {"tens of megabytes", "[response too large]"},
            {"redirect to another host", "QVApiException(302, Found)"},
        };
        // A prefix starting with "fallback" marks a call that fails quietly; an empty one leaves
        // the check to the fragment.
        const QList<std::pair<Call, QString>> calls = {
            {Call::signIn, ""},
            {Call::accountLoad, "fallback: account kept"},
            {Call::servers, "Ошибка: "},
            {Call::registration, ""},
            {Call::config, ""},
            {Call::invoice, ""},
            {Call::releaseCheck, "fallback: app carries on, no banner"},
        };
        for (const auto& [call, prefix] : calls) {
            for (const Row& row : faults) {
                // Quiet calls show no error text, so their fragment is empty, and contains("") is
                // true for any string: the prefix alone decides. "servers: truncated JSON" instead
                // expects "Ошибка: " at the start and "Unexpected /servers response: " inside.
                const bool quiet = prefix.startsWith("fallback");
                QString fragment = quiet ? QString() : QString(row.fragment);
                if (call == Call::servers && fragment.startsWith("Сервер вернул")) {
                    // The list reader names what it expected instead.
                    fragment = "Unexpected /servers response: ";
                }
                // Seven calls by nine faults make 63 rows, titled like "sign-in: TLS failure".
                QTest::addRow("%s: %s", qPrintable(callName(call)), row.fault)
                    << static_cast<int>(call) << QString(row.fault) << prefix << fragment;
            }
        }
    }

    void faults() {
        QFETCH(int, call);
        QFETCH(QString, fault);
        QFETCH(QString, prefix);
        QFETCH(QString, fragment);
        const Call which = static_cast<Call>(call);
        const Target target = prepare(which);
        // Taken after prepare(), because signing in there changes the stored secrets, and before
        // the fault, so that the comparison below covers the call alone.
        const auto secretsBefore = f->bed.secrets->values();
        // The preparation must not have sent the user back to the login screen, or the row would
        // test another situation.
        QVERIFY(!f->ui.navigation.contains("go /login"));

        auto script = [&](Fault scripted) {
            f->bed.backend.scriptFault(target.path, scripted.on(target.method));
        };
        // The first three faults sit in the gate and hit new connections whatever they ask for.
        // The others are scripted on the target's path and method.
        if (fault == "connection refused") {
            f->gate->refuse();
        } else if (fault == "TLS failure") {
            f->gate->setMode(ConnectionGate::Mode::garbage);
        } else if (fault == "connect time-out") {
            f->gate->setMode(ConnectionGate::Mode::stall);
        } else if (fault == "headers then silence") {
            script(Fault::headersThenSilence());
        } else if (fault == "5xx with HTML") {
            script(Fault::html(502, "<html><body><h1>502 Bad Gateway</h1>nginx</body></html>"));
        } else if (fault == "200 with HTML") {
            script(Fault::html(200, "<html><body>Доступ ограничен</body></html>"));
        } else if (fault == "truncated JSON") {
            // Status and content type are fine, but the text stops inside the email string, so the
            // parser runs out of input.
            script(Fault::raw(200, "application/json", "{\"id\": 1, \"email\": \"ann@exa"));
        } else if (fault == "tens of megabytes") {
            script(Fault::oversized(40 * 1024 * 1024));
        } else if (fault == "redirect to another host") {
            // Points at the same path on the second host, so a client that followed the redirect
            // would show up in that host's requests.
            script(Fault::redirect(f->other.baseUrl() + target.path));
        }

        // Started after the preparation, so its requests do not count towards the bound.
        QElapsedTimer elapsed;
        elapsed.start();
        const QString seen = runCall(which);
        // Logged before the checks, so the text is on record for a failing row too.
        qInfo().noquote() << "seen|" << callName(which) << "|" << fault << "|" << seen;

        // Every limit here is 700 ms; one call may meet it a few times (servers, then devices).
        QVERIFY2(elapsed.elapsed() < 6000, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY2(seen.startsWith(prefix), qPrintable(seen));
        QVERIFY2(seen.contains(fragment), qPrintable(seen));
        if (which == Call::signIn) {
            // A failure that is not a refusal of the password shows as itself.
            QVERIFY2(
                seen != "Неверный email или пароль" && seen != "Этот email уже зарегистрирован",
                qPrintable(seen));
        }

        // Nothing went to the other host, so no token either.
        QCOMPARE(f->other.requests().size(), 0);
        // Nothing stored was lost.
        QCOMPARE(f->bed.secrets->values(), secretsBefore);
        QCOMPARE(f->settings->text("qv_install_id"), std::optional<QString>(kInstallId));
        QCOMPARE(f->settings->text("qv_theme_mode"), std::optional<QString>("dark"));
        QCOMPARE(f->settings->text("qv_transport_pref"), std::optional<QString>("tcp"));
        // A connect attempt that failed halfway must not leave an engine behind; for the other
        // calls none should have started.
        QCOMPARE(f->tunnel.runningEngines(), 0);
    }
};

// Runs on a QCoreApplication, so no display is needed: the screen states are driven directly,
// without windows.
QTEST_GUILESS_MAIN(TestFaultBackend)
#include "tst_fault_backend.moc"
