// The production watcher of the system's light or dark setting asks the system once a second
// and speaks up only when the answer changed.

#include <QtTest>

#include "platform/color_scheme_watcher.h"
#include "platform/system_info.h"
#include "support/manual_timers.h"
#include "support/memory_platform.h"

using namespace std::chrono_literals;
using qvarn::PollingColorSchemeWatcher;
using qvarn::test::FixedSystemInfo;
using qvarn::test::ManualTimers;

// The watcher is driven by hand-fired timers and a settable system answer, so no test step waits
// for real time.
class ColorSchemeWatcherTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reportsEachChangeOnce() {
        FixedSystemInfo system;
        system.dark = true;
        // The watcher takes ownership of the timers, so the plain reference is taken before the
        // move and is valid only while the watcher lives.
        auto owned = std::make_unique<ManualTimers>();
        ManualTimers& timers = *owned;
        PollingColorSchemeWatcher watcher(system, std::move(owned));
        QSignalSpy changed(&watcher, &PollingColorSchemeWatcher::prefersDarkChanged);
        QVERIFY(watcher.prefersDark());
        QCOMPARE(timers.armed(), QList<ManualTimers::Armed>({{1000ms, true}}));

        QVERIFY(timers.fire());  // nothing changed
        QCOMPARE(changed.count(), 0);

        system.dark = false;
        QVERIFY(timers.fire());
        QCOMPARE(changed.count(), 1);
        QVERIFY(!watcher.prefersDark());
        // The answer is still light, so the count staying at 1 shows that the watcher compares
        // with the last answer it saw, not with the dark one it started from.
        QVERIFY(timers.fire());
        QCOMPARE(changed.count(), 1);

        system.dark = true;
        QVERIFY(timers.fire());
        QCOMPARE(changed.count(), 2);
        QVERIFY(watcher.prefersDark());
    }
};

QTEST_GUILESS_MAIN(ColorSchemeWatcherTest)
#include "tst_color_scheme_watcher.moc"
