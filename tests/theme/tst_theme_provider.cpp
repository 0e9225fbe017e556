#include <QtTest>

#include "platform/settings_store.h"
#include "support/fake_color_scheme_watcher.h"
#include "support/memory_platform.h"
#include "theme/theme_provider.h"

using qvarn::AppThemeMode;
using qvarn::ThemeNotifier;
using qvarn::test::FakeColorSchemeWatcher;
using qvarn::test::MemorySettingsStore;

Q_DECLARE_METATYPE(AppThemeMode)

class ThemeProviderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void storedChoiceIsRead_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<AppThemeMode>("expected");
        QTest::newRow("absent") << QVariant() << AppThemeMode::system;
        QTest::newRow("light") << QVariant("light") << AppThemeMode::light;
        QTest::newRow("dark") << QVariant("dark") << AppThemeMode::dark;
        QTest::newRow("system") << QVariant("system") << AppThemeMode::system;
        QTest::newRow("letter case counts") << QVariant("Dark") << AppThemeMode::system;
        QTest::newRow("unknown name") << QVariant("blue") << AppThemeMode::system;
        QTest::newRow("not a text") << QVariant(1) << AppThemeMode::system;
    }

    void storedChoiceIsRead() {
        QFETCH(QVariant, stored);
        QFETCH(AppThemeMode, expected);
        MemorySettingsStore store;
        FakeColorSchemeWatcher system;
        if (stored.typeId() == QMetaType::QString) {
            store.setText("qv_theme_mode", stored.toString());
        } else if (stored.isValid()) {
            store.setInteger("qv_theme_mode", stored.toInt());
        }
        ThemeNotifier theme(store, system);
        QCOMPARE(theme.mode(), expected);
    }

    void choosingAppliesAtOnceAndIsStored() {
        MemorySettingsStore store;
        FakeColorSchemeWatcher system;
        ThemeNotifier theme(store, system);
        QSignalSpy changed(&theme, &ThemeNotifier::modeChanged);
        theme.set(AppThemeMode::dark);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(store.text("qv_theme_mode"), QString("dark"));
        QCOMPARE(ThemeNotifier(store, system).mode(), AppThemeMode::dark);
    }

    // Only "system" follows the operating system, and it does so while running.
    void theAppearanceFollowsTheChoiceAndTheSystem_data() {
        QTest::addColumn<AppThemeMode>("mode");
        QTest::addColumn<bool>("lightSystem");
        QTest::addColumn<bool>("darkSystem");
        QTest::newRow("system") << AppThemeMode::system << false << true;
        QTest::newRow("light") << AppThemeMode::light << false << false;
        QTest::newRow("dark") << AppThemeMode::dark << true << true;
    }
    void theAppearanceFollowsTheChoiceAndTheSystem() {
        QFETCH(AppThemeMode, mode);
        QFETCH(bool, lightSystem);
        QFETCH(bool, darkSystem);
        MemorySettingsStore store;
        store.setText("qv_theme_mode", qvarn::appThemeModeName(mode));
        FakeColorSchemeWatcher system(false);
        ThemeNotifier theme(store, system);
        QSignalSpy darkChanged(&theme, &ThemeNotifier::darkChanged);
        QCOMPARE(theme.dark(), lightSystem);

        system.setPrefersDark(true);
        QCOMPARE(theme.dark(), darkSystem);
        QCOMPARE(darkChanged.count(), lightSystem == darkSystem ? 0 : 1);
        system.setPrefersDark(false);
        QCOMPARE(theme.dark(), lightSystem);
        QCOMPARE(darkChanged.count(), lightSystem == darkSystem ? 0 : 2);
    }

    // A new choice tells watchers of the appearance only when the appearance changes.
    void choosingWhatTheSystemShowsChangesNothingVisible() {
        MemorySettingsStore store;
        FakeColorSchemeWatcher system(true);
        ThemeNotifier theme(store, system);
        QSignalSpy darkChanged(&theme, &ThemeNotifier::darkChanged);
        theme.set(AppThemeMode::dark);
        QCOMPARE(darkChanged.count(), 0);
        theme.set(AppThemeMode::light);
        QCOMPARE(darkChanged.count(), 1);
        QVERIFY(!theme.dark());
        // Back to the system's choice, which is dark.
        theme.set(AppThemeMode::system);
        QCOMPARE(darkChanged.count(), 2);
        QVERIFY(theme.dark());
    }
};

QTEST_GUILESS_MAIN(ThemeProviderTest)
#include "tst_theme_provider.moc"
