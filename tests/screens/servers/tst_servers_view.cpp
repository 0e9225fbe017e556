// The servers and settings screens in the real window over the backend stand-in: what the
// user reads and what a tap does.

#include <QQuickStyle>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include "platform/settings_store.h"
#include "platform/system_info.h"
#include "screens/qml_shell.h"
#include "servers/ping.h"
#include "session/session.h"
#include "support/backend/api_test_kit.h"
#include "support/platform_doubles.h"
#include "theme/theme_provider.h"

// Links the statically built QML plugin into this executable, without which the engine could not
// find the module's types. The macro has to stand at global scope, outside any namespace.
Q_IMPORT_QML_PLUGIN(QvarnPlugin)

using namespace qvarn;
using namespace qvarn::test;

class TestServersSettingsView : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiTestBed> bed;
    // Shared with the scope through the overrides, so cleanup() can end waits the application is
    // still in.
    std::shared_ptr<RecordingSleeper> sleeper;
    std::unique_ptr<QmlShell> shell;

    QString currentPath() const { return shell->root->router()->currentPath(); }
    // The stack is busy while a transition runs, when items are still moving and a tap could miss
    // them. Needs the loaded window, which init() checks with ready().
    bool settled() const { return !shell->find<QObject>("screenStack")->property("busy").toBool(); }
    // Opens the route over the login screen, signed in.
    bool open(const QString& route) {
        // The splash first ends its start-up, so its own step cannot replace the stack under
        // the test.
        if (!spinUntil([&] { return currentPath() != "/"; }) ||
            !await(shell->scope->sessionProvider().bootstrap())) {
            return false;
        }
        // go() puts the login screen at the bottom and push() lays the route over it, so a screen
        // that closes itself leads back to "/login".
        shell->root->router()->go("/login");
        shell->root->router()->push(route);
        // The path alone is not enough, since the transition may still be running when it has
        // changed.
        return spinUntil([&] { return settled() && currentPath() == route; });
    }

private Q_SLOTS:
    // The style has to be chosen before any Qt Quick Controls are loaded, and this runs once,
    // ahead of the first init() that loads the window.
    void initTestCase() { QQuickStyle::setStyle("Material"); }

    void init() {
        bed = std::make_unique<ApiTestBed>();
        QVERIFY2(bed->start(), qPrintable(bed->backend.errorString()));
        const qint64 id = bed->backend.addAccount(
            {.email = "ann@example.com", .password = "correct-horse", .firstName = "Анна"});
        bed->signIn(id);
        // Two servers of different types, so their badges can be told apart: A1 shows REALITY and
        // B1 STELM.
        for (const QString& code : {QString("A1"), QString("B1")}) {
            bed->backend.addServer({.code = code,
                                    .country = "Testland",
                                    .city = "City " + code,
                                    .endpoint = "127.0.0.1:1",
                                    .type = code == "A1" ? "xray" : "stelm",
                                    .availableTransports = {"ws"}});
        }
        bed->backend.addDevice(
            {.accountId = id, .installId = "i1", .name = "Pixel", .platform = "android"});
        sleeper = std::make_shared<RecordingSleeper>();
        AppScopeOverrides overrides = bed->scopeOverrides();
        overrides.sleeper = sleeper;
        // Kept in memory, so a test such as the theme change leaves nothing behind for the next
        // one.
        overrides.settingsStore = std::make_shared<MemorySettingsStore>();
        overrides.systemInfo = std::make_shared<FixedSystemInfo>();
        shell = std::make_unique<QmlShell>(overrides);
        QVERIFY(shell->ready());
    }

    void cleanup() {
        // The order matters. The shell goes first, so no screen starts new waits; then the hold is
        // lifted and pending waits are released, and the loop runs until none is left. The backend
        // goes last, as the application talks to it until then.
        shell.reset();
        sleeper->setHold(false);
        sleeper->release();
        QVERIFY(spinUntil([&] { return sleeper->waiting() == 0; }));
        bed.reset();
    }

    void theServersScreenListsAndPicks() {
        QVERIFY(open("/servers"));
        QVERIFY(spinUntil([&] { return shell->isShown("serverTile1"); }));
        QCOMPARE(shell->text("serversBarTitle"), QString("Сервер"));
        QCOMPARE(shell->text("autoTileTitle"), QString("Авто"));
        QCOMPARE(shell->text("serverTile0Title"), QString("City A1, Testland"));
        QCOMPARE(shell->text("protocolBadge0Text"), QString("REALITY"));
        QCOMPARE(shell->text("protocolBadge1Text"), QString("STELM"));
        // The visit's own probe run must be over, or a late result could replace the 95 set below.
        QVERIFY(spinUntil([&] { return !shell->scope->pingProvider().busy(); }));
        const qint64 first = shell->scope->serversFutureProvider().value()->first().id;
        // Only the first server gets an entry, so the second badge falls back to the dash.
        shell->scope->pingProvider().setState({.results = {{first, 95}}});
        // Waits for the tile to take over the new state; after that the other badge can be read
        // directly.
        QVERIFY(spinUntil([&] { return shell->text("pingBadge0Text") == "95 ms"; }));
        QCOMPARE(shell->text("pingBadge1Text"), QString("— ms"));

        QVERIFY(shell->tap("serverTile1"));
        // Choosing closes the screen, which uncovers the login screen that open() put beneath it.
        QVERIFY(spinUntil([&] { return currentPath() == "/login"; }));
        QCOMPARE(shell->scope->selectedServerProvider().value()->code, QString("B1"));
    }

    void theSettingsScreenShowsTheAccountAndLeadsOn() {
        QVERIFY(open("/settings"));
        QVERIFY(spinUntil([&] { return shell->isShown("device0"); }));
        QCOMPARE(shell->text("settingsBarTitle"), QString("Настройки"));
        QCOMPARE(shell->text("profileName"), QString("Анна"));
        QCOMPARE(shell->text("contactLine"), QString("ann@example.com"));
        // The letter is the Cyrillic А, the first of "Анна", not the Latin one that looks the
        // same.
        QCOMPARE(shell->text("avatarLetter"), QString("А"));
        QVERIFY(shell->isShown("accountSection"));
        QVERIFY(shell->isShown("linkTelegram"));
        // The 1 is the single device added in init().
        QCOMPARE(shell->text("devicesHeading"), QString("Устройства (1 / 3)"));
        const QString line = shell->text("device0Subtitle");
        QVERIFY2(line.startsWith("android · 10.8.0.") && line.endsWith("/32 · -"),
                 qPrintable(line));

        QVERIFY(shell->tap("themePill_dark"));
        // Read right after the tap without waiting, so the pill has to set the mode while the
        // click is being handled.
        QCOMPARE(shell->scope->themeProvider().mode(), AppThemeMode::dark);

        QVERIFY(shell->tap("referralCard"));
        QVERIFY(spinUntil([&] { return currentPath() == "/referral"; }));
    }
};

QTEST_MAIN(TestServersSettingsView)
#include "tst_servers_view.moc"
