// The packet filter changes its rules whole or not at all: a transaction that the system
// refuses at any one step, whether it puts rules in force or takes them out, leaves the rules
// that were in force before. The rules live on the simulated host, outside the client.

#include <QtTest>

#include "base/state_error.h"
#include "support/winhost/winhost_network.h"
#include "support/winhost/winhost_packet_filter.h"
#include "vpn/firewall/packet_filter.h"

using namespace qvarn;
using namespace qvarn::test;

namespace {

FilterRuleSet ruleSet(const QStringList& names) {
    FilterRuleSet set;
    for (const QString& name : names) {
        FilterRule rule;
        rule.name = name;
        set.rules.append(rule);
    }
    return set;
}

QStringList namesInForce(const QString& stateFolder) {
    QStringList names;
    for (const QJsonValue& rule : winhost::NetworkState::load(stateFolder).filters) {
        names.append(rule.toObject().value("name").toString());
    }
    return names;
}

}  // namespace

class TstPacketFilter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // before → after, failing at each step in turn: apply over nothing, replace, remove.
    void failingStepChangesNothing_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("apply") << QStringList{} << QStringList{"a", "b", "c"};
        QTest::newRow("replace") << QStringList{"a", "b"} << QStringList{"c", "d", "e"};
        QTest::newRow("remove") << QStringList{"a", "b", "c"} << QStringList{};
    }

    void failingStepChangesNothing() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QTemporaryDir state;
        auto engine = std::make_unique<WinHostFilterEngine>(state.path());
        WinHostFilterEngine& steps = *engine;
        PacketFilter filter(std::move(engine));
        filter.apply(ruleSet(before));
        QCOMPARE(namesInForce(state.path()), before);

        // A clean run counts the steps; then each of them fails in turn.
        const auto change = [&] {
            after.isEmpty() ? filter.removeAll() : filter.apply(ruleSet(after));
        };
        change();
        const int stepCount = steps.stepsTaken();
        QVERIFY(stepCount >= 2);
        filter.apply(ruleSet(before));

        for (int failing = 1; failing <= stepCount; ++failing) {
            steps.failAtStep(failing);
            try {
                change();
                QFAIL(qPrintable(QString("step %1 failed silently").arg(failing)));
            } catch (const StateError& error) {
                QVERIFY2(error.message().contains("Фильтры не изменились"),
                         qPrintable(error.message()));
                QVERIFY2(error.message().contains("0x80320009"), qPrintable(error.message()));
            }
            QVERIFY2(namesInForce(state.path()) == before,
                     qPrintable(QString("step %1 left %2")
                                    .arg(failing)
                                    .arg(namesInForce(state.path()).join(','))));
            QCOMPARE(filter.active(), !before.isEmpty());
        }
        steps.failAtStep(0);
        change();
        QCOMPARE(namesInForce(state.path()), after);
        QCOMPARE(filter.active(), !after.isEmpty());
    }

    // The stand-in of other systems keeps its rules for the next run, and takes them out whole.
    void fileStandInOutlivesTheObject() {
        QTemporaryDir folder;
        const QString path = folder.filePath("packet-filter.json");
        FilterRule rule;
        rule.name = "block";
        rule.remotePrefix = "10.0.0.0/8";
        rule.application = "C:\\Qvarn\\qvarn.exe";
        PacketFilter(fileFilterEngine(path)).apply({{rule}});
        PacketFilter next(fileFilterEngine(path));
        QVERIFY(next.active());
        next.removeAll();
        QVERIFY(!PacketFilter(fileFilterEngine(path)).active());
        QCOMPARE(filterRuleFromJson(filterRuleToJson(rule)), rule);
    }
};

QTEST_GUILESS_MAIN(TstPacketFilter)
#include "tst_packet_filter.moc"
