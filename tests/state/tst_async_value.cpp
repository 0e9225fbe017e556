/*
 * Tests a value that is computed on demand and shared, using small coroutines that count how often
 * they run. Readers arriving during a computation join it, and a finished result or exception is
 * kept for later readers until invalidate() discards it. After a discard the value reloads at once
 * if something listens to its notifier, otherwise at the next get(). A reader that was already
 * waiting is carried over to the fresh computation. The coroutines hold the counter by reference,
 * so it is declared before the value in each test.
 */
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>
#include <QtTest>

#include "state/async_value.h"
#include "support/platform_doubles.h"

using qvarn::AsyncValue;
namespace test = qvarn::test;

namespace {

// A value whose computations take a moment and yield their own number: 1, 2, ...
AsyncValue<int> numberedComputations(int& computations) {
    // The number is taken before the pause, so a computation discarded halfway has still used up
    // its number: the next one yields 2, which tells a fresh result from a stale one.
    return AsyncValue<int>([&computations]() -> QCoro::Task<int> {
        const int mine = ++computations;
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        co_return mine;
    });
}

}  // namespace

class AsyncValueTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readersDuringAComputationShareIt() {
        int computations = 0;
        AsyncValue<int> value([&computations]() -> QCoro::Task<int> {
            ++computations;
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            co_return 42;
        });
        auto both = [&value]() -> QCoro::Task<int> {
            // Both reads start before either is awaited, so the second meets a running
            // computation. The sum is 42 + 42 = 84 from one run.
            auto first = value.get();
            auto second = value.get();
            co_return co_await first + co_await second;
        };
        QCOMPARE(test::await(both()), 84);
        QCOMPARE(test::await(value.get()), 42);
        QCOMPARE(computations, 1);
    }

    void aFailureIsKeptUntilDiscarded() {
        int computations = 0;
        AsyncValue<int> value([&computations]() -> QCoro::Task<int> {
            if (++computations == 1) {
                throw std::runtime_error("offline");
            }
            co_return 7;
        });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, test::await(value.get()));
        // The second failure comes from the stored exception: the computation would return 7 if it
        // ran again, and the counter stays at 1.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, test::await(value.get()));
        QCOMPARE(computations, 1);
        value.invalidate();
        QCOMPARE(test::await(value.get()), 7);
    }

    void discardingDuringAComputationStartsAFreshOne() {
        int computations = 0;
        AsyncValue<int> value = numberedComputations(computations);
        auto reader = value.get();
        value.invalidate();
        // The reader began waiting on computation 1 yet receives 2, so a discarded result does not
        // reach it.
        QCOMPARE(test::await(std::move(reader)), 2);
        QCOMPARE(computations, 2);
    }

    // Each discard wakes the waiting readers; two in a row reach a reader before it runs again,
    // and the second must not land in a wait that already ended (the sanitizers catch that).
    void discardingTwiceWhileAReaderWaitsWakesItOnce() {
        int computations = 0;
        AsyncValue<int> value = numberedComputations(computations);
        auto reader = value.get();
        value.invalidate();
        value.invalidate();
        QCOMPARE(test::await(std::move(reader)), 2);
        QCOMPARE(test::await(value.get()), 2);
        // Two discards cost one replacement, not two: the counter would otherwise stand at 3.
        QCOMPARE(computations, 2);
    }

    // What a watcher saw at each change: "loading", "value N" or "empty".
    static QString seen(const AsyncValue<int>& value) {
        if (value.isLoading()) {
            return QStringLiteral("loading");
        }
        return value.value() ? QStringLiteral("value %1").arg(*value.value())
                             : QStringLiteral("empty");
    }

    void discardingAWatchedValueLoadsItAnewAtOnce() {
        int computations = 0;
        AsyncValue<int> value = numberedComputations(computations);
        QCOMPARE(test::await(value.get()), 1);
        QStringList watcher;
        QObject context;
        // This connection is what makes the value watched, and so what makes invalidate() reload
        // without a reader.
        QObject::connect(value.notifier(), &qvarn::AsyncValueSignals::changed, &context,
                         [&] { watcher.append(seen(value)); });

        value.invalidate();
        // Checked without spinning: the change to loading is signalled inside invalidate() itself.
        QCOMPARE(watcher, QStringList{"loading"});
        QVERIFY(test::spinUntil([&] { return watcher.size() == 2; }));
        QCOMPARE(watcher, (QStringList{"loading", "value 2"}));
        // A reader now shares the result instead of computing a third time.
        QCOMPARE(test::await(value.get()), 2);
        QCOMPARE(computations, 2);
    }

    void discardingAnUnwatchedValueWaitsForTheNextReader() {
        int computations = 0;
        AsyncValue<int> value([&computations]() -> QCoro::Task<int> { co_return ++computations; });
        QCOMPARE(test::await(value.get()), 1);
        value.invalidate();
        // Neither loading nor filled: with no listener the discard leaves the value empty and the
        // counter at 1 until get() is called.
        QVERIFY(!value.isLoading());
        QVERIFY(!value.value());
        QCOMPARE(computations, 1);
        QCOMPARE(test::await(value.get()), 2);
    }
};

QTEST_GUILESS_MAIN(AsyncValueTest)
#include "tst_async_value.moc"
