// The about screen: the version line, the contact rows from the build settings, what each row
// does, and the screen in the real window.

#include <QQuickStyle>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>
#include <memory>

#include "platform/clipboard.h"
#include "platform/settings_store.h"
#include "platform/system_info.h"
#include "platform/url_opener.h"
#include "scope/app_scope.h"
#include "screens/about/about_screen.h"
#include "screens/qml_shell.h"
#include "support/backend/api_test_kit.h"
#include "support/platform_doubles.h"

// Tests the about screen at three depths: the version line as a plain function, AboutScreenState
// over an AppScope with recording doubles, and the QML screen in a QmlShell driven by taps.
// overrides() makes new doubles on every call and keeps the opener and clipboard in members, so a
// test inspects those of the scope it built last. Contact values are compared with the build's
// macros, so another configuration needs no edits here. The import links the statically built QML
// plugin into the test program.
Q_IMPORT_QML_PLUGIN(QvarnPlugin)

using namespace qvarn;
using namespace qvarn::test;

class TestAboutScreen : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingUrlOpener> opener;
    std::shared_ptr<MemoryClipboard> clipboard;

    // The state test starts from empty overrides, the window test from the bed's. Fields not
    // assigned here pass through, which keeps the bed's backend wiring.
    AppScopeOverrides overrides(AppScopeOverrides result = {}) {
        opener = std::make_shared<RecordingUrlOpener>();
        clipboard = std::make_shared<MemoryClipboard>();
        result.settingsStore = std::make_shared<MemorySettingsStore>();
        result.urlOpener = opener;
        result.clipboard = clipboard;
        // The build number is text with a leading zero; the expected "(0142)" would lose it if the
        // number were ever parsed.
        result.appVersion = AppVersion{.versionText = "1.4.2", .buildNumber = "0142"};
        return result;
    }

private Q_SLOTS:
    // The Controls style has to be chosen before the first QML that imports Qt Quick Controls
    // loads, so it is set once ahead of all tests.
    void initTestCase() { QQuickStyle::setStyle("Material"); }

    void theVersionLineWaitsForTheVersion_data() {
        QTest::addColumn<std::optional<AppVersion>>("version");
        QTest::addColumn<QString>("line");
        QTest::newRow("not known yet") << std::optional<AppVersion>() << "Qvarn";
        QTest::newRow("known") << std::optional<AppVersion>(AppVersion{"1.4.2", "142"})
                               << "Qvarn 1.4.2 (142)";
        QTest::newRow("the build number as reported")
            << std::optional<AppVersion>(AppVersion{"2.0.0-beta", "007"})
            << "Qvarn 2.0.0-beta (007)";
        // An empty version text counts like an unknown version: the build number 5 is dropped too.
        QTest::newRow("no version text")
            << std::optional<AppVersion>(AppVersion{"", "5"}) << "Qvarn";
    }
    void theVersionLineWaitsForTheVersion() {
        QFETCH(std::optional<AppVersion>, version);
        QFETCH(QString, line);
        QCOMPARE(aboutVersionLine(version), line);
    }

    // The rows carry the values the build was configured with, and each does its own thing.
    void theContactRowsComeFromTheBuildAndAct() {
        AppScope scope(overrides());
        RecordingUiHost ui;
        AboutScreenState screen;
        // Before attach() the screen has no scope to ask, so the line is the bare name.
        QCOMPARE(screen.versionLine(), QString("Qvarn"));
        screen.attach(scope, ui);
        QCOMPARE(screen.versionLine(), QString("Qvarn 1.4.2 (0142)"));

        QCOMPARE(screen.siteTitle(), QString(QVARN_COMPANY_SITE_HOST));
        // The "@" is joined to the macro at compile time, which works only while the macro is a
        // string literal.
        QCOMPARE(screen.botTitle(), QString("@" QVARN_SUPPORT_BOT_HANDLE));
        QCOMPARE(screen.emailTitle(), QString(QVARN_SUPPORT_EMAIL));

        screen.openSite();
        screen.openBot();
        QCOMPARE(opener->opened,
                 QList<QUrl>({QUrl(QVARN_COMPANY_SITE_URL), QUrl(QVARN_SUPPORT_BOT_URL)}));
        QVERIFY(ui.snacks.isEmpty());

        screen.copyEmail();
        QCOMPARE(clipboard->text(), QString(QVARN_SUPPORT_EMAIL));
        QCOMPARE(ui.snacks, QStringList{"Email скопирован"});
        // Still the two links from above: copying the address opens nothing.
        QCOMPARE(opener->opened.size(), 2);

        screen.goBack();
        QCOMPARE(ui.navigation, QStringList{"pop"});
    }

    void theWindowShowsTheScreenAndItsRowsAct() {
        ApiTestBed bed;
        QVERIFY2(bed.start(), qPrintable(bed.backend.errorString()));
        // The doubles made here replace the bed's, while its backend settings stay in force.
        AppScopeOverrides scopeOverrides = overrides(bed.scopeOverrides());
        scopeOverrides.sleeper = std::make_shared<RecordingSleeper>();
        scopeOverrides.systemInfo = std::make_shared<FixedSystemInfo>();
        QmlShell shell(scopeOverrides);
        QVERIFY(shell.ready());
        shell.root->router()->go("/about");
        QVERIFY(spinUntil([&] { return shell.isShown("aboutScreen"); }));
        // The stack is busy while a page transition runs; texts and taps wait until the page has
        // settled.
        QVERIFY(spinUntil(
            [&] { return !shell.find<QObject>("screenStack")->property("busy").toBool(); }));

        QCOMPARE(shell.text("aboutAppBarTitle"), QString("О приложении"));
        QCOMPARE(shell.text("aboutVersion"), QString("Qvarn 1.4.2 (0142)"));
        QCOMPARE(shell.text("aboutMakerName"), QString("Halvern"));
        QCOMPARE(shell.text("aboutMakerRole"), QString("Разработчик Qvarn"));
        QCOMPARE(shell.text("aboutMakerText"),
                 QString("Делаем приватные сетевые инструменты. Не логируем трафик, не продаём "
                         "данные, не показываем рекламу."));
        const QList<QPair<QString, QString>> rows = {{"aboutSite", "Сайт компании"},
                                                     {"aboutBot", "Поддержка в Telegram"},
                                                     {"aboutEmail", "Связь по почте"}};
        // Each row's object name is a prefix: "aboutSite" gives "aboutSiteSubtitle".
        for (const auto& [row, caption] : rows) {
            QCOMPARE(shell.text(row + "Subtitle"), caption);
        }
        QCOMPARE(shell.text("aboutBotTitle"), QString("@" QVARN_SUPPORT_BOT_HANDLE));

        QVERIFY(shell.tap("aboutBotTap"));
        // One link, not three: overrides() gave this test its own opener.
        QCOMPARE(opener->opened, QList<QUrl>{QUrl(QVARN_SUPPORT_BOT_URL)});
        QVERIFY(shell.tap("aboutEmailTap"));
        QCOMPARE(clipboard->text(), QString(QVARN_SUPPORT_EMAIL));
        // The snack is polled because the window may show it only after further events are
        // processed.
        QVERIFY(spinUntil([&] { return shell.text("snackText") == "Email скопирован"; }));
    }
};

// This test opens a real window, so it needs a GUI application and not the guiless main.
QTEST_MAIN(TestAboutScreen)
#include "tst_about_screen.moc"
