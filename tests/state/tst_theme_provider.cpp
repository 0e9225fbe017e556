/*
 * Checks that the theme notifier reads its stored choice from a settings store and writes a new
 * choice back. The first test fills a fresh in-memory store from a table row before it builds the
 * notifier; the second changes the mode and looks at the signal, the store and a second notifier.
 */
#include <QtTest>

#include "platform/settings_store.h"
#include "state/theme_provider.h"

using qvarn::AppThemeMode;
using qvarn::MemorySettingsStore;
using qvarn::ThemeNotifier;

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
        // Names are compared exactly: "Dark" is no known name and gives the system theme, like an
        // absent value.
        QTest::newRow("letter case counts") << QVariant("Dark") << AppThemeMode::system;
        QTest::newRow("unknown name") << QVariant("blue") << AppThemeMode::system;
        QTest::newRow("not a text") << QVariant(1) << AppThemeMode::system;
    }

    void storedChoiceIsRead() {
        QFETCH(QVariant, stored);
        QFETCH(AppThemeMode, expected);
        MemorySettingsStore store;
        // QVariant("dark") holds a QString and goes in as text, QVariant(1) goes in as an integer,
        // and the invalid QVariant of "absent" leaves the store empty.
        if (stored.typeId() == QMetaType::QString) {
            store.setText("qv_theme_mode", stored.toString());
        } else if (stored.isValid()) {
            store.setInteger("qv_theme_mode", stored.toInt());
        }
        ThemeNotifier theme(store);
        QCOMPARE(theme.mode(), expected);
    }

    void choosingAppliesAtOnceAndIsStored() {
        MemorySettingsStore store;
        ThemeNotifier theme(store);
        QSignalSpy changed(&theme, &ThemeNotifier::modeChanged);
        theme.set(AppThemeMode::dark);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(store.text("qv_theme_mode"), QString("dark"));
        // A second notifier on the same store stands for a restart.
        QCOMPARE(ThemeNotifier(store).mode(), AppThemeMode::dark);
    }
};

QTEST_GUILESS_MAIN(ThemeProviderTest)
#include "tst_theme_provider.moc"
