// The rules of the automatic server choice, one table over every network zone and failure kind.

#include <QTest>

#include "servers/auto_choice.h"

using namespace qvarn;

// QTest keeps each table cell as a meta-type value, so the column types used by addColumn and
// QFETCH below are declared to the meta-type system here.
Q_DECLARE_METATYPE(std::optional<qvarn::NetworkZone>)
Q_DECLARE_METATYPE(std::optional<qvarn::TransportKind>)
Q_DECLARE_METATYPE(qvarn::AutoRule)

namespace {

// "code:type:ms" entries, "-" for no measurement; the list order is the order given.
struct World {
    // The order here matters: ties and unmeasured lists are decided by position in it.
    QList<ServerDto> servers;
    PingState ping;
};

// Ids are handed out from 1 in the order of the entries, so "a:stelm:- b:xray:45" gives a the id 1
// with no result and b the id 2 with 45 ms. An entry needs all three parts, because
// QStringList::at() does not accept an index past the end.
World worldOf(const QString& spec) {
    World world;
    qint64 id = 0;
    for (const QString& entry : spec.split(' ', Qt::SkipEmptyParts)) {
        const QStringList parts = entry.split(':');
        ServerDto server;
        server.id = ++id;
        server.code = parts.at(0);
        server.type = parts.at(1);
        world.servers.append(server);
        if (parts.at(2) != "-") {
            world.ping.results[server.id] = parts.at(2).toInt();
        } else if (id % 2 == 0) {
            // Both forms of a missing measurement get into the tables this way: an odd id has no
            // entry in the results, an even id has an entry holding nullopt. In "a:stelm:-
            // b:xray:- c:stelmwhite:-", b has the empty entry while a and c have none.
            world.ping.results[server.id] = std::nullopt;  // probed, unreachable
        }
    }
    return world;
}

}  // namespace

class TestAutoChoice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rules_data() {
        QTest::addColumn<QString>("servers");
        QTest::addColumn<std::optional<NetworkZone>>("zone");
        QTest::addColumn<std::optional<TransportKind>>("failed");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<AutoRule>("rule");

        // QTest compares the type of a streamed value with that of its column, so the cells need
        // real std::optional values; a bare nullopt or enum value would not match.
        const std::optional<NetworkZone> noDiagnosis;
        const std::optional<TransportKind> noFailure;
        // Latencies rise along the list, so a row that expects anything but "st" shows that a rule
        // passed over the faster servers before it.
        const QString mixed = "st:stelm:40 wg:awg:60 vl:xray:90 wh:stelmwhite:120";

        QTest::newRow("no diagnosis: fastest")
            << mixed << noDiagnosis << noFailure << "st" << AutoRule::lowestLatency;
        QTest::newRow("nothing measured: first listed")
            << "a:stelm:- b:xray:- c:stelmwhite:-" << noDiagnosis << noFailure << "a"
            << AutoRule::firstListed;
        QTest::newRow("equal latencies: first listed of them")
            << "a:stelm:120 b:awg:45 c:xray:45" << noDiagnosis << noFailure << "b"
            << AutoRule::lowestLatency;

        // These four zones share one expectation: "st" at 40 ms wins and "wh" at 120 ms gets no
        // preference. A zone that should favour white servers needs rows of its own, like the
        // whitelist ones below.
        for (const NetworkZone zone : {NetworkZone::open, NetworkZone::rknFiltered,
                                       NetworkZone::partial, NetworkZone::inconclusive}) {
            QTest::addRow("zone %d: white mode not preferred", int(zone))
                << mixed << std::optional(zone) << noFailure << "st" << AutoRule::lowestLatency;
        }
        const std::optional<NetworkZone> whitelist = NetworkZone::whitelistLikely;
        // The preference narrows the list first and latency decides within it: st at 40 ms is left
        // out, then w2 at 120 ms beats w1 at 150 ms.
        QTest::newRow("whitelist: fastest white server, though slower")
            << "st:stelm:40 w1:stelmwhite:150 w2:stelmwhite:120" << whitelist << noFailure << "w2"
            << AutoRule::whiteMode;
        // The one measured server, st, still loses: a missing measurement does not disqualify a
        // white server.
        QTest::newRow("whitelist: white servers unmeasured, first of them")
            << "st:stelm:40 w1:stelmwhite:- w2:stelmwhite:-" << whitelist << noFailure << "w1"
            << AutoRule::whiteMode;
        // With no white server to prefer, the rule reported is the plain latency one, not
        // whiteMode, and vl at 30 ms beats st at 40 ms.
        QTest::newRow("whitelist without white servers: the usual choice")
            << "st:stelm:40 vl:xray:30" << whitelist << noFailure << "vl"
            << AutoRule::lowestLatency;
        QTest::newRow("whitelist without anything measured: first listed")
            << "st:stelm:- vl:xray:-" << whitelist << noFailure << "st" << AutoRule::firstListed;

        const std::optional<TransportKind> udpFailed = TransportKind::udp;
        const std::optional<TransportKind> streamFailed = TransportKind::stream;
        // st (40) and wg (60) drop out as UDP, which leaves vl at 90 ms against wh at 120 ms.
        QTest::newRow("UDP failed: fastest TCP or WebSocket server")
            << mixed << noDiagnosis << udpFailed << "vl" << AutoRule::otherTransport;
        // x is measured at 10 ms and wh not at all, yet wh is chosen, so the transport filter
        // comes before any latency.
        QTest::newRow("UDP failed, unknown type counts as UDP")
            << "x:wireguard:10 wh:stelmwhite:-" << noDiagnosis << udpFailed << "wh"
            << AutoRule::otherTransport;
        // vl is the fastest at 10 ms but shares the failed transport; of the two others st at 50
        // ms beats wg at 60 ms.
        QTest::newRow("stream failed: fastest UDP server")
            << "vl:xray:10 wg:awg:60 st:stelm:50" << noDiagnosis << streamFailed << "st"
            << AutoRule::otherTransport;
        // When the filter would leave nothing it is given up: the full list is ranked again, and
        // the rule says lowestLatency because no other transport was found.
        QTest::newRow("UDP failed, only UDP left: the next of the same kind")
            << "st:stelm:40 wg:awg:20" << noDiagnosis << udpFailed << "wg"
            << AutoRule::lowestLatency;
        // On transport alone vl at 90 ms would win, as in the row without a diagnosis; the
        // whitelist outranks that and takes wh at 120 ms.
        QTest::newRow("whitelist and UDP failed: white server")
            << mixed << whitelist << udpFailed << "wh" << AutoRule::whiteMode;
        // A whitelist lets no UDP server through: the next white server comes first.
        QTest::newRow("whitelist and white mode failed: the next white server")
            << "st:stelm:20 wh:stelmwhite:90" << whitelist << streamFailed << "wh"
            << AutoRule::whiteMode;
        // Without a white server the transport filter applies again, so vl is out despite its 30
        // ms.
        QTest::newRow("whitelist, white mode failed, no white server left: another kind")
            << "vl:xray:30 st:stelm:80" << whitelist << streamFailed << "st"
            << AutoRule::otherTransport;
        // An open zone changes nothing about the failure rule: vl and wh are out as streams, and
        // st at 40 ms beats wg at 60 ms.
        QTest::newRow("open network, stream failed")
            << mixed << std::optional(NetworkZone::open) << streamFailed << "st"
            << AutoRule::otherTransport;
    }
    void rules() {
        QFETCH(QString, servers);
        QFETCH(std::optional<NetworkZone>, zone);
        QFETCH(std::optional<TransportKind>, failed);
        QFETCH(QString, chosen);
        QFETCH(AutoRule, rule);
        const World world = worldOf(servers);
        const AutoChoice choice = chooseAutoServer(world.servers, world.ping, zone, failed);
        // QVERIFY leaves the test function on failure, so the dereference below is not reached
        // with an empty choice.
        QVERIFY(choice.server);
        QCOMPARE(choice.server->code, chosen);
        QCOMPARE(choice.rule, rule);
    }

    // While a tunnel runs, the line names its server and the rule that chose it, not what
    // «Авто» would take now.
    void theShownChoiceIsTheTunnelsOwn() {
        // The tunnel runs on the slower server on purpose, so the shown choice and the current one
        // cannot be mistaken for each other.
        const World world = worldOf("st:stelm:10 vl:xray:90");
        const ServerDto& fastest = world.servers.at(0);
        const ServerDto& inUse = world.servers.at(1);
        const AutoChoice now{fastest, AutoRule::lowestLatency};
        const AutoPick failover{inUse.id, AutoRule::otherTransport};

        const AutoChoice shown = shownAutoChoice(inUse.id, failover, world.servers, now);
        QCOMPARE(shown.server->id, inUse.id);
        QCOMPARE(autoRuleSubtitle(shown.rule), QString("другой транспорт после сбоя"));
        // worldOf fills in just id, code and type, so the server details after the colon come out
        // blank and leave the bare separators.
        QCOMPARE(autoTileSubtitle(shown.rule, inUse), QString("другой транспорт после сбоя: , "));
        // No tunnel: what «Авто» takes now.
        QCOMPARE(shownAutoChoice(std::nullopt, failover, world.servers, now).server->id,
                 fastest.id);
        // A tunnel that no automatic choice started claims no rule.
        QCOMPARE(shownAutoChoice(inUse.id, std::nullopt, world.servers, now).rule,
                 AutoRule::firstListed);
    }

    void anEmptyListChoosesNothing() {
        // Zone and failure are both set, so neither the white-server rule nor the transport rule
        // may assume that there is a first server to take.
        QVERIFY(!chooseAutoServer({}, {}, NetworkZone::whitelistLikely, TransportKind::udp).server);
    }
};

QTEST_GUILESS_MAIN(TestAutoChoice)
#include "tst_auto_choice.moc"
