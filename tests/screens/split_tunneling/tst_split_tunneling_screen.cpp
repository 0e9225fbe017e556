// The split tunnelling screen over the real settings holder and a settings file on disk: what
// each change shows and stores, what survives a restart, and the screen in the real window
// (tabs by tap and by swipe, the field emptied after every submit, the applications tab).

#include <QDir>
#include <QFile>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>
#include <memory>

#include "platform/settings_store.h"
#include "platform/system_info.h"
#include "scope/app_scope.h"
#include "screens/qml_shell.h"
#include "screens/split_tunneling/split_tunneling_screen.h"
#include "support/backend/api_test_kit.h"
#include "support/platform_doubles.h"
#include "vpn/split/split_tunneling.h"

Q_IMPORT_QML_PLUGIN(QvarnPlugin)

using namespace qvarn;
using namespace qvarn::test;

namespace {

// One run of the client: a scope over the settings file and the screen shown.
struct Run {
    // The store is the only override, so whatever a second Run knows about earlier choices has
    // come through the file.
    explicit Run(const QString& settingsFile) {
        AppScopeOverrides overrides;
        overrides.settingsStore = std::make_shared<JsonFileSettingsStore>(settingsFile);
        scope = std::make_unique<AppScope>(overrides);
        screen.attach(*scope, ui);
    }

    std::unique_ptr<AppScope> scope;
    RecordingUiHost ui;
    // Declared last and so destroyed first, while the scope and the host it was attached to still
    // exist.
    SplitTunnelingScreenState screen;
};

struct Fixture {
    // file() reads dir, so this relies on dir being declared before run: members are built in
    // order of declaration. On the way out the run goes first, then the directory is removed.
    Fixture() : run(std::make_unique<Run>(file())) {}

    QString file() const { return dir.filePath("settings.json"); }
    void restart() {
        // The old run is destroyed before the new one is made, so two scopes are never open on the
        // same file.
        run.reset();
        run = std::make_unique<Run>(file());
    }
    // "sites N", "apps N": a mode by index; "site TEXT", "app TEXT": typed and submitted;
    // "unsite TEXT", "unapp TEXT": the close button; "restart": a new run over the same file.
    void step(const QString& action) {
        const QString verb = action.section(' ', 0, 0);
        // Only the one blank after the verb is dropped. "site   Example.COM  " gives "
        // Example.COM  ", so the screen itself has to trim; "site " gives an empty text.
        const QString rest = action.section(' ', 1);
        SplitTunnelingScreenState& screen = run->screen;
        if (verb == "sites") {
            screen.chooseSiteMode(rest.toInt());
        } else if (verb == "apps") {
            screen.chooseAppMode(rest.toInt());
        } else if (verb == "site") {
            screen.setSiteText(rest);
            screen.submitSite();
        } else if (verb == "app") {
            screen.setAppText(rest);
            screen.submitApp();
        } else if (verb == "unsite") {
            screen.removeSite(rest);
        } else if (verb == "unapp") {
            screen.removeApp(rest);
        } else if (verb == "restart") {
            restart();
        } else {
            // QFAIL returns from step() alone: the test is marked as failed, but the caller's loop
            // goes on with the next action.
            QFAIL(qPrintable("unknown step " + action));
        }
    }

    QTemporaryDir dir;
    std::unique_ptr<Run> run;
};

}  // namespace

class TestSplitTunnelingScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiTestBed> bed;
    std::unique_ptr<QmlShell> shell;

    // Finds the state by its type in the window's object tree, so it is null until the screen has
    // been created.
    SplitTunnelingScreenState* state() const {
        return shell->window()->findChild<SplitTunnelingScreenState*>();
    }
    // The key is sent to the window and reaches the item with focus, so call it right after typing
    // into a field.
    void pressEnter() const { QTest::keyClick(shell->window(), Qt::Key_Return); }

    // A failed QVERIFY in here ends only this helper, and the calling test would run on without a
    // ready screen.
    void showScreen() {
        bed = std::make_unique<ApiTestBed>();
        QVERIFY2(bed->start(), qPrintable(bed->backend.errorString()));
        AppScopeOverrides overrides = bed->scopeOverrides();
        overrides.sleeper = std::make_shared<RecordingSleeper>();
        overrides.settingsStore = std::make_shared<MemorySettingsStore>();
        overrides.systemInfo = std::make_shared<FixedSystemInfo>();
        shell = std::make_unique<QmlShell>(overrides);
        QVERIFY(shell->ready());
        shell->root->router()->go("/split-tunneling");
        QVERIFY(spinUntil([&] { return shell->isShown("splitTunnelingScreen"); }));
        // Waits for the stack's transition to end, because taps aimed at items that are still
        // moving would miss them.
        QVERIFY(spinUntil(
            [&] { return !shell->find<QObject>("screenStack")->property("busy").toBool(); }));
    }

private Q_SLOTS:
    void initTestCase() { QQuickStyle::setStyle("Material"); }

    void cleanup() {
        // The shell's scope was set up with the bed's overrides, so the shell goes before the
        // backend it talks to.
        shell.reset();
        bed.reset();
    }

    // The last step alone decides "stored": the file is taken away before it, so it exists
    // afterwards only when that step wrote the settings.
    void eachChangeShowsAndStoresAsTheRulesSay_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QStringList>("sites");
        QTest::addColumn<bool>("listShown");
        QTest::addColumn<bool>("noteShown");
        QTest::addColumn<QString>("stored");  // "yes", "no", or "" when the step is a restart

        QTest::newRow("all traffic hides the list")
            << QStringList{"sites 2", "site a.com"} << "sites 0" << QStringList{"a.com"} << false
            << false << "yes";
        QTest::newRow("the same list comes back")
            << QStringList{"sites 2", "site a.com", "sites 0"} << "sites 2" << QStringList{"a.com"}
            << true << false << "yes";
        QTest::newRow("mixed case between blanks")
            << QStringList{"sites 2"} << "site   Example.COM  " << QStringList{"example.com"}
            << true << false << "yes";
        // Trimmed and lower-cased, the text equals the listed entry, so the list stays as it is
        // and no write happens.
        QTest::newRow("the same site again")
            << QStringList{"sites 2", "site Example.COM"} << "site example.com "
            << QStringList{"example.com"} << true << false << "no";
        QTest::newRow("an empty field")
            << QStringList{"sites 2"} << "site " << QStringList{} << true << false << "no";
        QTest::newRow("blanks only") << QStringList{"sites 1", "site a.com"} << "site    "
                                     << QStringList{"a.com"} << true << true << "no";
        QTest::newRow("excluding shows the note")
            << QStringList{} << "sites 1" << QStringList{} << true << true << "yes";
        QTest::newRow("including only hides it")
            << QStringList{"sites 1"} << "sites 2" << QStringList{} << true << false << "yes";
        // The site mode is still 0 here, so neither the site list nor the note appears, although
        // the applications' mode was written.
        QTest::newRow("the applications' mode has no note")
            << QStringList{} << "apps 1" << QStringList{} << false << false << "yes";
        // Removal writes even when it finds nothing to remove, unlike adding a duplicate, which
        // does not.
        QTest::newRow("removing an unlisted site still stores")
            << QStringList{"sites 2", "site a.com"} << "unsite b.com" << QStringList{"a.com"}
            << true << false << "yes";
        QTest::newRow("a removed site stays removed after a restart")
            << QStringList{"sites 1", "site a.com", "site b.com", "unsite a.com"} << "restart"
            << QStringList{"b.com"} << true << true << "";
    }
    void eachChangeShowsAndStoresAsTheRulesSay() {
        QFETCH(QStringList, before);
        QFETCH(QString, last);
        QFETCH(QStringList, sites);
        QFETCH(bool, listShown);
        QFETCH(bool, noteShown);
        QFETCH(QString, stored);

        Fixture f;
        QVERIFY(f.dir.isValid());
        for (const QString& action : before) {
            f.step(action);
        }
        const QString keptFile = f.file() + ".kept";
        // A restart has to find the file, so it is left alone for an empty "stored". With no steps
        // in "before" there may be no file to move either.
        const bool setAside = !stored.isEmpty() && QFile::exists(f.file());
        if (setAside) {
            QVERIFY(QFile::rename(f.file(), keptFile));
        }
        f.step(last);
        const bool written = QFile::exists(f.file());
        // If the last step wrote nothing, the kept file goes back so that the restart below has
        // the earlier settings to read. If it wrote, the new file stays; QFile::rename would
        // refuse to replace it anyway.
        if (setAside && !written) {
            QVERIFY(QFile::rename(keptFile, f.file()));
        }

        // This reference is valid only until f.restart() below, which destroys the run that holds
        // the screen.
        const SplitTunnelingScreenState& screen = f.run->screen;
        QCOMPARE(screen.sites(), sites);
        QCOMPARE(screen.siteListShown(), listShown);
        QCOMPARE(screen.noteShown(), noteShown);
        // The field is empty after each kind of step, also when the submitted text was a duplicate
        // or blank.
        QCOMPARE(screen.siteText(), QString());
        if (!stored.isEmpty()) {
            QCOMPARE(written, stored == "yes");
        }
        // Whatever the screen shows is what the next run reads back.
        const SplitConfig shown = f.run->scope->splitProvider().state();
        f.restart();
        QCOMPARE(f.run->scope->splitProvider().state(), shown);
    }

    void applicationsKeepTheirCaseAndSurviveARestart() {
        Fixture f;
        QVERIFY(f.dir.isValid());
        // The first entry keeps its capitals and loses its outer blanks, the empty one adds
        // nothing and org.other is taken out again. Entries are accepted while the mode is still
        // 0; "apps 2" comes only afterwards.
        for (const QString& action : {"app  Com.Example.App ", "app org.other", "app ",
                                      "unapp org.other", "apps 2", "restart"}) {
            f.step(action);
        }
        QCOMPARE(f.run->screen.apps(), QStringList{"Com.Example.App"});
        // Ties the plain index used by the screen to the enum: 2 is includeOnly, and 0, checked
        // below for the sites, is allTraffic.
        QCOMPARE(f.run->screen.appMode(), static_cast<int>(SplitMode::includeOnly));
        QCOMPARE(f.run->screen.appText(), QString());
        // The sites are another list with their own mode.
        QCOMPARE(f.run->screen.siteMode(), static_cast<int>(SplitMode::allTraffic));
        QVERIFY(f.run->screen.sites().isEmpty());
    }

    void theBackArrowLeavesTheScreen() {
        Fixture f;
        f.run->screen.goBack();
        QCOMPARE(f.run->ui.navigation, QStringList{"pop"});
    }

    // Starts from empty settings, so mode 0 is active and a card with an explanation stands where
    // the list would be. Choosing mode 1 replaces the card with the field, the empty-list text and
    // the note.
    void theSitesTabTakesSitesByEnterAndButton() {
        showScreen();
        QCOMPARE(shell->text("splitAppBarTitle"), QString("Раздельный туннель"));
        QCOMPARE(state()->tab(), 0);
        QCOMPARE(shell->text("siteMode0Label"), QString("Весь трафик"));
        QCOMPARE(shell->text("siteMode1Label"), QString("Все, кроме указанных"));
        QCOMPARE(shell->text("siteMode2Label"), QString("Только указанные"));
        QCOMPARE(shell->text("sitesHeading"), QString("Список сайтов"));
        QCOMPARE(shell->text("sitesAllTrafficText"),
                 QString("Сейчас весь трафик идёт через VPN. Выбери режим выше — тогда сможешь "
                         "указать конкретные сайты."));
        QVERIFY(!shell->isShown("siteAddField"));
        QVERIFY(!shell->isShown("splitNote"));

        QVERIFY(shell->tap("siteMode1"));
        QVERIFY(shell->isShown("siteAddField"));
        QVERIFY(!shell->isShown("sitesAllTrafficCard"));
        QCOMPARE(shell->text("sitesEmpty"),
                 QString("Список пуст. Добавь домены, к которым относится правило."));
        QCOMPARE(shell->text("splitNote"),
                 QString::fromUtf8("\u26A0\uFE0F Режим \"все, кроме указанных\" пока работает на "
                                   "уровне DNS-маршрутов. Для надёжной работы используй "
                                   "\"только указанные\" — он точно режет трафик."));
        QCOMPARE(shell->text("siteAddFieldPlaceholder"), QString("example.com"));

        shell->type("siteAddFieldInput", " Example.COM");
        pressEnter();
        // The row shows the stored form, trimmed and in lower case, not what was typed.
        QCOMPARE(shell->text("site0Title"), QString("example.com"));
        QCOMPARE(shell->text("siteAddFieldInput"), QString());
        QVERIFY(!shell->isShown("sitesEmpty"));

        // A duplicate by the button: nothing new, and the field is emptied all the same.
        shell->type("siteAddFieldInput", "example.com");
        QVERIFY(shell->tap("siteAddButton"));
        QCOMPARE(state()->sites(), QStringList{"example.com"});
        QCOMPARE(shell->text("siteAddFieldInput"), QString());

        QVERIFY(shell->tap("site0Remove"));
        // The empty-list text is waited for, not checked at once, because it may come back only
        // after the row has gone.
        QVERIFY(spinUntil([&] { return shell->isShown("sitesEmpty"); }));
        QVERIFY(state()->sites().isEmpty());
    }

    // The applications' mode stays 0 throughout, and adding still works: this tab does not hide
    // its list for all traffic as the sites tab does.
    void theApplicationsTabIsThereInEveryModeAndOpensBySwipe() {
        showScreen();
        auto* pages = shell->find("splitTabPages");
        QVERIFY(pages);
        // The positions below are computed from the page's size, so the layout has to be final
        // before they are read.
        shell->settleLayout();
        const int y = static_cast<int>(pages->height() / 2);
        const QPoint from = pages->mapToScene(QPointF(pages->width() * 0.85, y)).toPoint();
        const QPoint to = pages->mapToScene(QPointF(pages->width() * 0.1, y)).toPoint();
        QTest::mousePress(shell->window(), Qt::LeftButton, Qt::NoModifier, from);
        // The drag is cut into ten moves with a 10 ms delay each, so it arrives as a swipe and not
        // as one jump. With a page 400 wide it goes from x 340 to x 40 in moves of 30.
        for (int i = 1; i <= 10; ++i) {
            QTest::mouseMove(shell->window(), from + (to - from) * i / 10, 10);
        }
        QTest::mouseRelease(shell->window(), Qt::LeftButton, Qt::NoModifier, to, 10);
        QVERIFY(spinUntil([&] { return state()->tab() == 1; }));
        // Taps land where the items are once the page has slid into place.
        auto* appsPage = shell->find("appsTabPage");
        // The tab index changes while the page may still be sliding. Only when its left edge is at
        // scene x 0 do the taps below hit their targets.
        QVERIFY(spinUntil([&] { return qFuzzyIsNull(appsPage->mapToScene(QPointF(0, 0)).x()); }));

        QCOMPARE(shell->text("appMode0Label"), QString("Весь трафик"));
        QCOMPARE(shell->text("appManualToggleTitle"), QString("Добавить вручную по package id"));
        QCOMPARE(shell->text("appsEmpty"), QString("Список пуст."));
        // The field for a package id stays folded away until the toggle is tapped.
        QVERIFY(!shell->isShown("appAddField"));

        QVERIFY(shell->tap("appManualToggle"));
        QVERIFY(shell->isShown("appAddField"));
        QCOMPARE(shell->text("appAddFieldPlaceholder"), QString("com.example.app"));
        shell->type("appAddFieldInput", "com.example.app");
        QVERIFY(shell->tap("appAddButton"));
        QCOMPARE(shell->text("app0Title"), QString("com.example.app"));
        QCOMPARE(shell->text("appAddFieldInput"), QString());
        QVERIFY(!shell->isShown("appsEmpty"));

        // The tab strip brings the sites back.
        QVERIFY(shell->tap("sitesTab"));
        QVERIFY(spinUntil([&] { return state()->tab() == 0; }));
    }
};

QTEST_MAIN(TestSplitTunnelingScreen)
#include "tst_split_tunneling_screen.moc"
