// The "system" theme follows the operating system's light or dark setting while the program
// runs, blending over 200 ms of animation time that the test moves by hand.

#include <QAnimationDriver>
#include <QtTest>

#include "app/qvarn_app.h"
#include "platform/secret_store.h"
#include "platform/settings_store.h"
#include "platform/system_info.h"
#include "scope/app_scope.h"
#include "support/fake_color_scheme_watcher.h"
#include "support/memory_platform.h"
#include "theme/theme.h"
#include "theme/theme_provider.h"

using namespace qvarn;
using namespace qvarn::test;

namespace {

// Animation time that moves only when the test says so.
class SteppedAnimationDriver final : public QAnimationDriver {
public:
    void step(int ms) {
        _elapsed += ms;
        advance();
    }
    qint64 elapsed() const override { return _elapsed; }

protected:
    // Qt counts the driver's time from each start.
    void start() override {
        _elapsed = 0;
        QAnimationDriver::start();
    }

private:
    qint64 _elapsed = 0;
};

}  // namespace

class ThemeFollowsSystemTest : public QObject {
    Q_OBJECT

    SteppedAnimationDriver driver;
    std::shared_ptr<MemorySettingsStore> settings;
    std::shared_ptr<FakeColorSchemeWatcher> system;
    std::unique_ptr<AppScope> scope;
    std::unique_ptr<QvarnApp> root;

    QVTheme& theme() { return *root->theme(); }

    // Lets a freshly started animation join the (stepped) animation clock: Qt hands a new
    // animation to its timer through queued calls.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }

    // Moves through a whole blend in 10 ms steps. At every step the dark flag agrees with the
    // colours: it turns exactly when they are nearer the new theme. Returns the steps taken.
    int blendTo(const ThemeData& target) {
        settle();
        const double goal = target.scheme.dark ? 1.0 : 0.0;
        int steps = 0;
        bool sawBefore = false;
        bool sawAfter = false;
        while (theme().darkness() != goal && steps < 100) {
            driver.step(10);
            ++steps;
            const double darkness = theme().darkness();
            const double towardsGoal = target.scheme.dark ? darkness : 1.0 - darkness;
            if (towardsGoal > 0.0 && towardsGoal < 0.5) {
                sawBefore = true;
                [&] { QCOMPARE(theme().isDark(), !target.scheme.dark); }();
            } else if (towardsGoal >= 0.5) {
                sawAfter = sawAfter || towardsGoal < 1.0;
                [&] { QCOMPARE(theme().isDark(), target.scheme.dark); }();
            }
        }
        [&] {
            QVERIFY(sawBefore);
            QVERIFY(sawAfter);
            QCOMPARE(theme().pageBackground(), target.pageBackground);
            QCOMPARE(theme().surface(), target.scheme.surface);
            QCOMPARE(theme().onSurface(), target.scheme.onSurface);
            QCOMPARE(theme().isDark(), target.scheme.dark);
        }();
        return steps;
    }

    void start(AppThemeMode mode) {
        settings->setText("qv_theme_mode", appThemeModeName(mode));
        AppScopeOverrides overrides;
        overrides.settingsStore = settings;
        overrides.secretStore = std::make_shared<MemorySecretStore>();
        overrides.systemInfo = std::make_shared<FixedSystemInfo>();
        overrides.colorSchemeWatcher = system;
        scope = std::make_unique<AppScope>(overrides);
        root = std::make_unique<QvarnApp>(*scope);
    }

private Q_SLOTS:
    void initTestCase() { driver.install(); }
    void cleanupTestCase() { driver.uninstall(); }

    void init() {
        settings = std::make_shared<MemorySettingsStore>();
        system = std::make_shared<FakeColorSchemeWatcher>(false);
    }
    void cleanup() {
        root.reset();
        scope.reset();
    }

    void followsTheSystemWhileRunning() {
        start(AppThemeMode::system);
        QCOMPARE(theme().pageBackground(), QVTheme::light().pageBackground);
        QVERIFY(!theme().isDark());

        system->setPrefersDark(true);
        // Nothing jumps ahead: colours and flag still light until the animation moves.
        QVERIFY(!theme().isDark());
        QCOMPARE(theme().pageBackground(), QVTheme::light().pageBackground);
        const int there = blendTo(QVTheme::dark());
        QVERIFY2(there >= 19 && there <= 21, qPrintable(QString::number(there)));

        system->setPrefersDark(false);
        const int back = blendTo(QVTheme::light());
        QVERIFY2(back >= 19 && back <= 21, qPrintable(QString::number(back)));
    }

    void aFixedChoiceIgnoresTheSystem() {
        start(AppThemeMode::dark);
        QVERIFY(theme().isDark());
        system->setPrefersDark(true);
        system->setPrefersDark(false);
        settle();
        driver.step(10);
        QVERIFY(theme().isDark());
        QCOMPARE(theme().darkness(), 1.0);
        QCOMPARE(theme().pageBackground(), QVTheme::dark().pageBackground);

        // Handing the choice back to the system blends to what the system shows.
        scope->themeProvider().set(AppThemeMode::system);
        blendTo(QVTheme::light());
    }

    // The window starts in the system's theme at once, without a blend from light.
    void startsInTheSystemsThemeWithoutABlend() {
        system->setPrefersDark(true);
        start(AppThemeMode::system);
        QVERIFY(theme().isDark());
        QCOMPARE(theme().darkness(), 1.0);
        QCOMPARE(theme().pageBackground(), QVTheme::dark().pageBackground);
    }
};

QTEST_MAIN(ThemeFollowsSystemTest)
#include "tst_theme_follows_system.moc"
