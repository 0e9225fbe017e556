// The settings screen's state against the backend stand-in: the profile lines, the account
// section, the transport picker with its automatic reset, and the devices with removal.

#include <QTest>
#include <memory>

#include "platform/settings_store.h"
#include "scope/app_scope.h"
#include "screens/login/login_screen.h"
#include "screens/settings/settings_screen.h"
#include "servers/transport_pref.h"
#include "session/session.h"
#include "support/platform_doubles.h"
#include "support/scope_fixture.h"
#include "support/winhost/winhost_packet_filter.h"
#include "vpn/firewall/kill_switch.h"

using namespace qvarn;
using namespace qvarn::test;

namespace {

// Everything a test wants in place (accounts, servers, stored settings, backend faults) goes in
// before show(), which builds the scope and attaches the screen. After that the test drives the
// screen and reads the results from it, from the recorded ui calls and from the backend's request
// log.
struct Fixture : ScopeFixture {
    // Without a tgId this is an e-mail-only account. The first name is lower case so that a test
    // can see the avatar letter being capitalised, and the limit of 5 is the second number in
    // headings such as "(2 / 5)".
    qint64 addAccount(std::optional<qint64> tgId = std::nullopt) {
        return signIn({.email = "user@example.test",
                       .password = "secret1",
                       .tgId = tgId,
                       .firstName = "анна",
                       .devicesLimit = 5});
    }
    // The loopback endpoint keeps any attempt to reach the server on this machine.
    void addXray(const QString& code, QStringList transports) {
        addServer(code, "xray", transports, "127.0.0.1:1");
    }
    // Builds the scope (after the settings store is filled) and shows the screen, signed in
    // when the stand-in issued tokens.
    bool show(bool signedIn = true) {
        // The hook has to be in place before build(). It runs only when an engine is asked for and
        // hands the ownership away, so filters keeps a plain pointer for the tests to inspect the
        // rules through.
        overrides.filterEngine = [this] {
            auto engine = std::make_unique<WinHostFilterEngine>(filterHost.path());
            filters = engine.get();
            return engine;
        };
        build();
        // The session is restored before the screen is attached, so the first read already sees
        // the account. With signedIn false no restore is attempted at all, and a failed restore
        // leaves screen null, which is why callers check the result.
        if (signedIn && !await(scope->sessionProvider().bootstrap())) {
            return false;
        }
        screen = std::make_unique<SettingsScreenState>();
        screen->attach(*scope, ui);
        return true;
    }
    // Settled means only that neither list is loading. A load that ended in an error counts too,
    // and the "failed" row of devicesListStates relies on that.
    bool listsSettled() const {
        return !scope->serversFutureProvider().isLoading() &&
               !scope->devicesFutureProvider().isLoading();
    }

    RecordingUiHost ui;
    // The simulated host the kill switch's rules go to.
    QTemporaryDir filterHost;
    // Not owned, and null until the factory set in show() has run.
    WinHostFilterEngine* filters = nullptr;
    // Declared last and therefore destroyed first, while the ui and the base's scope it was
    // attached to still exist.
    std::unique_ptr<SettingsScreenState> screen;
};

// Keeps an absent value and an empty string apart, because the table below checks that the two
// lead to the same line.
Me account(std::optional<QString> username, std::optional<QString> email,
           std::optional<qint64> tgId, std::optional<QString> firstName = std::nullopt) {
    Me me;
    me.tg_username = std::move(username);
    me.email = std::move(email);
    me.tg_id = tgId;
    me.first_name = std::move(firstName);
    return me;
}

}  // namespace

// Qt Test runs init() and cleanup() around each data row as well as each plain test, so no row
// sees the accounts, settings or requests of another.
class TestSettingsScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<Fixture> f;

private Q_SLOTS:
    void init() {
        f = std::make_unique<Fixture>();
        QVERIFY2(f->started, qPrintable(f->bed.backend.errorString()));
    }
    // Runs after a failed check too. QVERIFY and QCOMPARE return from the slot early, so teardown
    // cannot be left to the end of a test.
    void cleanup() { f.reset(); }

    // The rows walk down the order of precedence for the contact line: username, e-mail, Telegram
    // id, then a long dash. The letter depends on the first name alone and falls back to "?".
    void theProfileLinesFollowTheAccount_data() {
        QTest::addColumn<std::optional<Me>>("me");
        QTest::addColumn<QString>("contact");
        QTest::addColumn<QString>("letter");
        QTest::newRow("username wins over e-mail")
            << std::optional(account("anna", "a@example.test", 42, "анна")) << "@anna"
            << "А";
        QTest::newRow("e-mail over telegram id")
            << std::optional(account(std::nullopt, "a@example.test", 42)) << "a@example.test"
            << "?";
        // Empty strings count as absent in both places: the username gives way to the e-mail, and
        // the empty first name gives "?".
        QTest::newRow("empty username is absent")
            << std::optional(account("", "a@example.test", std::nullopt, "")) << "a@example.test"
            << "?";
        QTest::newRow("telegram id only")
            << std::optional(account(std::nullopt, std::nullopt, 42, "bob")) << "tg id 42"
            << "B";
        QTest::newRow("nothing") << std::optional(account(std::nullopt, std::nullopt, std::nullopt))
                                 << "—"
                                 << "?";
        // No account at all must read the same as an account with every field absent.
        QTest::newRow("no account") << std::optional<Me>() << "—"
                                    << "?";
    }
    void theProfileLinesFollowTheAccount() {
        QFETCH(std::optional<Me>, me);
        QFETCH(QString, contact);
        QFETCH(QString, letter);
        QCOMPARE(contactLineFor(me), contact);
        QCOMPARE(avatarLetterFor(me), letter);
    }

    // The line is platform, tunnel address and server code joined by middle dots, and the icon
    // depends on the platform alone.
    void aDeviceLineAndIconFollowTheRecord_data() {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<std::optional<QString>>("serverCode");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("icon");
        QTest::newRow("windows") << "windows" << std::optional<QString>("nl-ams-1")
                                 << "windows · 10.8.0.2 · nl-ams-1"
                                 << "laptopWindows";
        // A device without a server code shows a plain hyphen, not the long dash that stands for
        // an absent contact.
        QTest::newRow("no server code")
            << "android" << std::optional<QString>() << "android · 10.8.0.2 · -"
            << "phone";
        QTest::newRow("ios") << "ios" << std::optional<QString>("x") << "ios · 10.8.0.2 · x"
                             << "phone";
        QTest::newRow("macos") << "macos" << std::optional<QString>("x") << "macos · 10.8.0.2 · x"
                               << "laptopMac";
        QTest::newRow("linux") << "linux" << std::optional<QString>("x") << "linux · 10.8.0.2 · x"
                               << "computer";
        // An unknown platform keeps its own name in the line and gets the general icon.
        QTest::newRow("other") << "tv" << std::optional<QString>("x") << "tv · 10.8.0.2 · x"
                               << "devices";
    }
    void aDeviceLineAndIconFollowTheRecord() {
        QFETCH(QString, platform);
        QFETCH(std::optional<QString>, serverCode);
        QFETCH(QString, line);
        QFETCH(QString, icon);
        DeviceDto device;
        device.platform = platform;
        // Fixed for each row, so only the platform and the server code make the expected lines
        // differ.
        device.wg_address = "10.8.0.2";
        device.server_code = serverCode;
        QCOMPARE(deviceLineFor(device), line);
        QCOMPARE(iconFor(platform), icon);
    }

    void theAccountSectionOnlyWithoutTelegram_data() {
        QTest::addColumn<bool>("linked");
        QTest::newRow("e-mail account") << false;
        QTest::newRow("telegram linked") << true;
    }
    void theAccountSectionOnlyWithoutTelegram() {
        QFETCH(bool, linked);
        // The number itself is of no importance; what the section depends on is whether an id is
        // there.
        f->addAccount(linked ? std::optional<qint64>(777) : std::nullopt);
        QVERIFY(f->show());
        QCOMPARE(f->screen->showAccountSection(), !linked);
        QCOMPARE(f->screen->name(), QString("анна"));
        QCOMPARE(f->screen->avatarLetter(), QString("А"));
    }

    // With no account the heading falls back to a limit of 3. The account section stays hidden as
    // well, so the lack of a Telegram id is not enough to show it: there must be an account.
    void withoutAnAccountTheHeadingReadsZeroOfThree() {
        QVERIFY(f->show(false));
        QCOMPARE(f->screen->devicesHeading(), QString("Устройства (0 / 3)"));
        QVERIFY(!f->screen->showAccountSection());
        QCOMPARE(f->screen->name(), QString("—"));
        QCOMPARE(f->screen->contactLine(), QString("—"));
    }

    void aLockedTransportExplainsItself() {
        f->addAccount();
        // The only xray server offers no tcp, while the stelm server added next does. A check that
        // looked at every server would wrongly unlock the pill.
        f->addXray("se-sto-1", {"ws", "grpc"});
        f->bed.backend.addServer({.code = "nl-ams-1",
                                  .endpoint = "127.0.0.1:1",
                                  .type = "stelm",
                                  .availableTransports = {"tcp"}});
        QVERIFY(f->show());
        // Needed before the lock is read: while the server list loads, tcp counts as available and
        // tcpLocked() would be false.
        QVERIFY(spinUntil([&] { return f->listsSettled(); }));
        QVERIFY(f->screen->tcpLocked());  // a stelm server's transports do not count
        // The empty string is the choice of no particular transport, and it stays open whatever
        // the servers offer.
        QVERIFY(f->screen->transportAvailable(""));
        f->screen->lockedTransport("tcp");
        QCOMPARE(f->ui.snacks,
                 QStringList{"Ни один xray-сервер пока не поддерживает TCP. Когда появится — "
                             "пилюля разблокируется автоматически."});
    }

    // An empty kept value means that the stored "tcp" was dropped. In the second row tcp is one of
    // two transports of a single server, which is enough to keep it.
    void anUnsupportedStoredPreferenceIsResetOnceTheListLoaded_data() {
        QTest::addColumn<QStringList>("transports");
        QTest::addColumn<QString>("kept");
        QTest::newRow("no xray offers tcp") << QStringList{"ws"} << "";
        QTest::newRow("one offers tcp") << QStringList{"tcp", "xhttp"} << "tcp";
    }
    void anUnsupportedStoredPreferenceIsResetOnceTheListLoaded() {
        QFETCH(QStringList, transports);
        QFETCH(QString, kept);
        f->addAccount();
        f->addXray("fi-hel-1", transports);
        // Written before show(), because the scope is built over a store that already holds the
        // preference, as after an earlier run.
        f->settings->setText(TransportPrefNotifier::storageKey, "tcp");
        // The delay keeps the list loading long enough for the checks below to look at the screen
        // in that state.
        f->bed.backend.scriptFault("/servers", Fault::delayed(std::chrono::milliseconds(150)));
        QVERIFY(f->show());

        // While the list loads "tcp" counts as available and stays.
        QVERIFY(f->scope->serversFutureProvider().isLoading());
        QVERIFY(!f->screen->tcpLocked());
        // Gives a reset that was queued too early the chance to run, so that the next check would
        // catch it.
        QCoreApplication::processEvents();
        QCOMPARE(f->screen->transportPref(), QString("tcp"));

        QVERIFY(spinUntil([&] { return f->listsSettled(); }));
        // The reset may come a little after the list has settled, so it is waited for rather than
        // read at once.
        QVERIFY(spinUntil([&] { return f->screen->transportPref() == kept; }, 1000));
        // In the row that keeps "tcp" the wait above is over immediately. One more pass of the
        // event loop lets a late, wrong reset show itself.
        QCoreApplication::processEvents();
        QCOMPARE(f->screen->transportPref(), kept);
        // The store has to agree with the screen, or the dropped choice would return at the next
        // start. A removed key and an empty text both read as "" here.
        QCOMPARE(f->settings->text(TransportPrefNotifier::storageKey).value_or(QString()), kept);
    }

    void choosingATransportStoresIt() {
        f->addAccount();
        f->addXray("fi-hel-1", {"tcp"});
        QVERIFY(f->show());
        QVERIFY(spinUntil([&] { return f->listsSettled(); }));
        f->screen->selectTransport("tcp");
        QCOMPARE(f->scope->transportPrefProvider().state(), std::optional<QString>("tcp"));
        // Choosing the empty string clears the preference: the provider then holds no value, not
        // an empty text.
        f->screen->selectTransport("");
        QCOMPARE(f->scope->transportPrefProvider().state(), std::optional<QString>());
    }

    // The switch turns blocking on at "при обрыве", the pills pick the level, the second switch
    // the LAN; sign-out lifts the block.
    void theKillSwitchFollowsTheControls() {
        f->addAccount();
        QVERIFY(f->show());
        QCOMPARE(f->screen->killSwitchLevel(), QString("off"));
        f->screen->setKillSwitch(true);
        QCOMPARE(f->screen->killSwitchLevel(), QString("on_drop"));
        // The "on_drop" level puts no rules into the filter while there is no tunnel session to
        // lose; "always" below does so at once.
        QVERIFY(!f->filters->hasOurs());  // no session yet
        f->screen->setKillSwitchLevel("always");
        QCOMPARE(f->screen->killSwitchLevel(), QString("always"));
        QVERIFY(f->filters->hasOurs());
        // At this level the block holds with no tunnel up, which is what sets it apart from
        // "on_drop".
        QVERIFY(f->scope->killSwitchProvider().blocksWithoutTunnel());
        f->screen->setKillSwitchLan(true);
        QVERIFY(f->screen->killSwitchLan());
        // Signing out removes the rules but not the setting: the filter holds nothing of ours
        // afterwards, while the level still reads "always".
        await(f->screen->logout());
        QVERIFY(!f->filters->hasOurs());
        QCOMPARE(f->screen->killSwitchLevel(), QString("always"));
    }

    // A change the packet filter refuses is said in a snack message and changes nothing.
    void aRefusedKillSwitchChangeSaysSo() {
        f->addAccount();
        QVERIFY(f->show());
        f->scope->killSwitchProvider();  // its engine exists from here on
        // filters is null until the factory has run, so the provider has to be touched before the
        // failure can be planted.
        f->filters->failAtStep(1);
        f->screen->setKillSwitchLevel("always");
        // The level that was asked for must not stick when the rules could not be put in place, or
        // the screen would promise a block that does not exist.
        QCOMPARE(f->screen->killSwitchLevel(), QString("off"));
        QCOMPARE(f->ui.snacks.size(), 1);
        // Only the beginning is fixed; the failure's own text follows it.
        QVERIFY2(f->ui.snacks[0].startsWith("Не удалось включить блокировку интернета: "),
                 qPrintable(f->ui.snacks[0]));
    }

    // The first column says what the backend is given, the second which state the screen must
    // report once loading is over.
    void devicesListStates_data() {
        QTest::addColumn<QString>("arrangement");
        QTest::addColumn<QString>("state");
        QTest::newRow("failed") << "failed"
                                << "error";
        QTest::newRow("empty") << "empty"
                               << "empty";
        QTest::newRow("two") << "two"
                             << "list";
    }
    void devicesListStates() {
        QFETCH(QString, arrangement);
        QFETCH(QString, state);
        const qint64 id = f->addAccount();
        // The arrangement is made before show(), since that is when the list starts to load.
        // "empty" has no branch: an account just added has no devices.
        if (arrangement == "failed") {
            f->bed.backend.scriptFault("/devices", Fault::answer(500, {{"detail", "down"}}));
        } else if (arrangement == "two") {
            f->bed.backend.addDevice({.accountId = id, .installId = "i1", .name = "Ноутбук"});
            f->bed.backend.addDevice(
                {.accountId = id, .installId = "i2", .name = "Pixel", .platform = "android"});
        }
        QVERIFY(f->show());
        // Read straight after attaching, before the event loop has run again to bring in the
        // answer.
        QCOMPARE(f->screen->devicesState(), QString("loading"));
        QVERIFY(spinUntil([&] { return f->listsSettled(); }));
        QCOMPARE(f->screen->devicesState(), state);
        if (arrangement == "failed") {
            QVERIFY2(f->screen->devicesError().startsWith("Ошибка: "),
                     qPrintable(f->screen->devicesError()));
        } else if (arrangement == "two") {
            const QVariantList rows = f->screen->deviceRows();
            // Rows keep the order in which the devices were added, so the Pixel is at index 1, and
            // its android platform gives the phone icon.
            QCOMPARE(rows.size(), 2);
            QCOMPARE(rows.at(1).toMap().value("name").toString(), QString("Pixel"));
            QCOMPARE(rows.at(1).toMap().value("icon").toString(), QString("phone"));
            QCOMPARE(f->screen->devicesHeading(), QString("Устройства (2 / 5)"));
        }
    }

    void removalReloadsTheListAndTheCount() {
        const qint64 id = f->addAccount();
        const qint64 laptop =
            f->bed.backend.addDevice({.accountId = id, .installId = "i1", .name = "Ноутбук"});
        f->bed.backend.addDevice({.accountId = id, .installId = "i2", .name = "Pixel"});
        QVERIFY(f->show());
        QVERIFY(spinUntil([&] { return f->listsSettled(); }));
        QCOMPARE(f->screen->devicesHeading(), QString("Устройства (2 / 5)"));

        // Awaiting covers the removal itself; the reload it sets off may still be running, hence
        // the wait for the "list" state below.
        await(f->screen->remove(laptop));

        QCOMPARE(f->bed.backend.requestsTo("/devices/" + QString::number(laptop), "DELETE").size(),
                 1);
        QVERIFY(spinUntil([&] { return f->screen->devicesState() == "list"; }));
        QCOMPARE(f->screen->deviceRows().size(), 1);
        QCOMPARE(f->screen->deviceRows().first().toMap().value("name").toString(),
                 QString("Pixel"));
        // The heading follows the removal from 2 to 1, while the limit of 5 stays as it was.
        QCOMPARE(f->screen->devicesHeading(), QString("Устройства (1 / 5)"));
        QVERIFY(f->ui.snacks.isEmpty());
    }

    void aFailedRemovalChangesNothing() {
        const qint64 id = f->addAccount();
        const qint64 laptop =
            f->bed.backend.addDevice({.accountId = id, .installId = "i1", .name = "Ноутбук"});
        QVERIFY(f->show());
        QVERIFY(spinUntil([&] { return f->listsSettled(); }));
        // Set for this one device's path and only after the list has loaded, so the first load
        // succeeds and just the removal fails.
        f->bed.backend.scriptFault("/devices/" + QString::number(laptop),
                                   Fault::answer(500, {{"detail", "down"}}));
        // Drops the requests of the first load, so the two checks below see only what remove()
        // sends. The DELETE itself goes to "/devices/" plus the id, which is a different path.
        f->bed.backend.clearRequests();

        await(f->screen->remove(laptop));

        QVERIFY(f->bed.backend.requestsTo("/devices").isEmpty());  // the list was not reloaded
        QVERIFY(f->bed.backend.requestsTo("/me").isEmpty());
        QCOMPARE(f->screen->deviceRows().size(), 1);
        // A failed removal is not announced: the row simply stays.
        QVERIFY(f->ui.snacks.isEmpty());
    }

    void signingOutGoesToTheLogin() {
        f->addAccount();
        QVERIFY(f->show());
        await(f->screen->logout());
        QVERIFY(!f->scope->sessionProvider().signedIn());
        // Comparing the whole list also proves that nothing else was opened on the way.
        QCOMPARE(f->ui.navigation, QStringList{"go /login"});
    }

    // One account signs out on this computer and another signs in by e-mail: the next Settings
    // lists the new account's devices only, and the first account's pick is gone.
    void theNextAccountSeesOnlyItsOwnDevices_data() {
        QTest::addColumn<bool>("subscribed");
        QTest::addColumn<int>("devicesLimit");
        QTest::addColumn<int>("registrations");
        // The restore, the sign-in's reload, and one more after a registration that went through.
        QTest::addColumn<int>("accountReads");
        // Each row gives the subscription, the device limit, the registrations tried and the reads
        // of /me. With a limit of 5 the registration goes through, so the restore, the sign-in and
        // the reload make 3 reads.
        QTest::newRow("with a subscription") << true << 5 << 1 << 3;
        QTest::newRow("without a subscription") << false << 5 << 0 << 2;
        // The account already owns one device, so a limit of 1 is used up. The registration is
        // still tried once, but being refused it brings no third read.
        QTest::newRow("registration refused") << true << 1 << 1 << 2;
    }
    void theNextAccountSeesOnlyItsOwnDevices() {
        QFETCH(bool, subscribed);
        QFETCH(int, devicesLimit);
        QFETCH(int, registrations);
        QFETCH(int, accountReads);
        const qint64 first = f->addAccount();
        f->bed.backend.addDevice({.accountId = first, .installId = "a1", .name = "Ноутбук Анны"});
        f->bed.backend.addDevice({.accountId = first, .installId = "a2", .name = "Pixel Анны"});
        backend::Account next{
            .email = "boris@example.test", .password = "secret2", .devicesLimit = devicesLimit};
        if (subscribed) {
            next.subscription = backend::Subscription{};
        }
        const qint64 nextId = f->bed.backend.addAccount(next);
        f->bed.backend.addDevice({.accountId = nextId, .installId = "b1", .name = "ПК Бориса"});
        f->bed.backend.addServer({.code = "nl-1", .endpoint = "127.0.0.1:1"});
        QVERIFY(f->show());
        QVERIFY(spinUntil([&] { return f->listsSettled(); }));
        QCOMPARE(f->screen->deviceRows().size(), 2);
        // Made by the first account so that the last check can prove it gone. The list must have
        // loaded by now, because value() is dereferenced.
        f->scope->selectedServerProvider().set(f->scope->serversFutureProvider().value()->first());

        await(f->screen->logout());
        // Only the screen goes; the scope lives on, and that is where data of the first account
        // could linger.
        f->screen.reset();
        // A local, so it is gone before cleanup() destroys the scope and the ui it is attached to.
        LoginScreenState login;
        login.attach(*f->scope, f->ui);
        login.setEmailText("boris@example.test");
        login.setPasswordText("secret2");
        await(login.submitEmail());
        // Registration runs on after submitEmail() has returned. Waiting for the exact counts
        // makes sure that the backend's device list is final before it is compared.
        QVERIFY(spinUntil([&] {
            return f->bed.backend.requestsTo("/devices", "POST").size() == registrations &&
                   f->bed.backend.requestsTo("/me").size() == accountReads;
        }));
        f->screen = std::make_unique<SettingsScreenState>();
        f->screen->attach(*f->scope, f->ui);
        QVERIFY(spinUntil([&] { return f->listsSettled(); }));

        QStringList expected;
        // Taken from the backend and not written out, because a registration that succeeds adds
        // this computer next to the existing device.
        for (const backend::Device& device : f->bed.backend.devices(nextId)) {
            expected.append(device.name);
        }
        QStringList shown;
        for (const QVariant& row : f->screen->deviceRows()) {
            shown.append(row.toMap().value("name").toString());
        }
        QCOMPARE(shown, expected);
        // Guards against two empty lists passing the comparison above.
        QVERIFY(shown.contains("ПК Бориса"));
        QVERIFY(!f->scope->selectedServerProvider().value());
    }

    void thePillsLeadOn() {
        // None of these pills needs an account, so the screen is shown signed out.
        QVERIFY(f->show(false));
        f->screen->openReferral();
        f->screen->openSplitTunneling();
        f->screen->openAbout();
        f->screen->setTheme("dark");
        // Each pill pushes its page on top of the settings, whereas sign-out uses "go". The theme
        // choice adds no navigation.
        QCOMPARE(f->ui.navigation,
                 (QStringList{"push /referral", "push /split-tunneling", "push /about"}));
        QCOMPARE(f->screen->themeMode(), QString("dark"));
    }
};

// The include after it is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestSettingsScreen)
#include "tst_settings_screen.moc"
