// The keychain-backed secret store on a machine without a protected store: it moves to memory
// once, logs it once, and keeps every secret written meanwhile, also when several operations
// meet the missing store together.

#include <qcoro/qcorosignal.h>
#include <QTest>

#include "base/signal_wait.h"
#include "platform/debug_log.h"
#include "platform/secret_store.h"
#include "support/platform_doubles.h"

using namespace qvarn;
using namespace qvarn::test;

namespace {

class Releases : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void released();
};

// A keychain whose every operation waits until the test releases it (oldest first) and then
// finds no store behind it.
class MissingKeychain final : public KeychainJobs {
public:
    QCoro::Task<KeychainAnswer> read(QString, QString key) override { return held("read " + key); }
    QCoro::Task<KeychainAnswer> write(QString, QString key, QString) override {
        return held("write " + key);
    }
    QCoro::Task<KeychainAnswer> remove(QString, QString key) override {
        return held("remove " + key);
    }

    // Lets the `count` oldest operations still waiting answer.
    void release(int count) {
        _released += count;
        Q_EMIT _signals.released();
    }
    int answered() const { return _answered; }

    QStringList asked;

private:
    QCoro::Task<KeychainAnswer> held(QString what) {
        asked.append(what);
        const int ticket = asked.size();
        while (_released < ticket) {
            co_await nextSignal(&_signals, &Releases::released);
        }
        ++_answered;
        co_return KeychainAnswer{KeychainAnswer::Outcome::noBackend,
                                 {},
                                 QStringLiteral("No keychain service available")};
    }

    Releases _signals;
    int _released = 0;
    int _answered = 0;
};

}  // namespace

class TestSecretStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void missingStoreFallsBackToMemoryOnceAndLosesNothing() {
        DebugLogCapture log;
        auto keychain = std::make_shared<MissingKeychain>();
        KeychainSecretStore store(QStringLiteral("Qvarn"), keychain);

        QCoro::Task<> jwt = store.write("qv_jwt", "access-1");
        QCoro::Task<> refresh = store.write("qv_refresh", "refresh-1");
        QCoro::Task<std::optional<QString>> reading = store.read("qv_jwt");
        QCOMPARE(keychain->asked, (QStringList{"write qv_jwt", "write qv_refresh", "read qv_jwt"}));

        // The first answer moves the store to memory; what is written next goes there at once.
        keychain->release(1);
        QVERIFY(spinUntil([&] { return keychain->answered() == 1; }));
        QVERIFY(store.inMemory());
        await(store.write("qv_install_hint", "kept"));

        keychain->release(2);
        await(std::move(jwt));
        await(std::move(refresh));
        QCOMPARE(await(std::move(reading)), std::optional<QString>("access-1"));
        QCOMPARE(await(store.read("qv_install_hint")), std::optional<QString>("kept"));
        QCOMPARE(await(store.read("qv_refresh")), std::optional<QString>("refresh-1"));
        QCOMPARE(keychain->asked.size(), 3);  // no operation goes to the keychain any more
        QCOMPARE(log.lines(), QStringList{"[secrets] no protected store on this machine (No "
                                          "keychain service available); secrets are kept in "
                                          "memory for this run"});
    }

    // An operation asked for earlier that finds the store missing only now must not undo a
    // later one that already landed in memory.
    void aLateFallbackNeverOverridesALaterChange_data() {
        QTest::addColumn<bool>("earlierIsRemoval");
        QTest::addColumn<bool>("laterIsRemoval");
        QTest::addColumn<QString>("expected");  // empty: absent
        QTest::newRow("write, then write") << false << false << "new";
        QTest::newRow("write, then remove") << false << true << "";
        QTest::newRow("remove, then write") << true << false << "new";
    }
    void aLateFallbackNeverOverridesALaterChange() {
        QFETCH(bool, earlierIsRemoval);
        QFETCH(bool, laterIsRemoval);
        QFETCH(QString, expected);
        DebugLogCapture log;
        auto keychain = std::make_shared<MissingKeychain>();
        KeychainSecretStore store(QStringLiteral("Qvarn"), keychain);

        QCoro::Task<std::optional<QString>> probe = store.read("other");
        QCoro::Task<> earlier =
            earlierIsRemoval ? store.remove("qv_jwt") : store.write("qv_jwt", "old");
        keychain->release(1);
        QCOMPARE(await(std::move(probe)), std::optional<QString>());
        await(laterIsRemoval ? store.remove("qv_jwt") : store.write("qv_jwt", "new"));

        keychain->release(1);
        await(std::move(earlier));
        const std::optional<QString> stored = await(store.read("qv_jwt"));
        QCOMPARE(stored.value_or(QString()), expected);
        QCOMPARE(stored.has_value(), !expected.isEmpty());
        QCOMPARE(log.lines().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSecretStore)
#include "tst_secret_store.moc"
