// What counts as "the tunnel carries the traffic", read from the host's answer: the rules over
// a table of small answers, and the reading of PowerShell's output.

#include <QtTest>

#include "vpn/tunnel_check.h"

using namespace qvarn;

namespace {

// These two indexes are what tell the adapters apart in the answers: an entry belongs to the
// tunnel when its index equals the one on the "tunnel" line.
constexpr int kTunnel = 42;
constexpr int kUplink = 7;

// The script's answer: tunnel index, then "dest=ifIndex" routes ("dest=" for no route), then
// "ifIndex:servers" DNS entries.
QString answer(std::optional<int> tunnel, const QStringList& routes, const QStringList& dns) {
    QStringList lines;
    if (tunnel) {
        lines.append(QString("tunnel|%1").arg(*tunnel));
    }
    for (const QString& route : routes) {
        lines.append(
            QString("route|%1|%2|0.0.0.0").arg(route.section('=', 0, 0), route.section('=', 1)));
    }
    for (const QString& entry : dns) {
        lines.append(QString("dns|%1|%2").arg(entry.section(':', 0, 0), entry.section(':', 1)));
    }
    // CRLF, as Windows programs print it, so the parser must not leave a CR in the last field.
    return lines.join("\r\n");
}

const QString kLow = "1.0.0.1=";
const QString kHigh = "198.51.100.1=";
const QString kV6 = "2001:db8::1=";

QString via(const QString& route, int ifIndex) {
    return route + QString::number(ifIndex);
}

}  // namespace

class TstTunnelCheck : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void missingPieces_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("fullTunnel");
        QTest::addColumn<QStringList>("bypass");
        QTest::addColumn<QStringList>("missing");

        // The uplink's servers are listed as well, so a check that ignored the interface index
        // would not notice missing tunnel servers.
        const QStringList tunnelDns = {"42:10.66.0.1", "7:192.168.1.1"};
        const QString noDefault = "нет маршрута по умолчанию через stelm0";
        const QString dns = "DNS-серверы туннеля не заданы";

        QTest::newRow("everything through the tunnel, IPv6 too")
            << answer(kTunnel, {via(kLow, kTunnel), via(kHigh, kTunnel), via(kV6, kTunnel)},
                      tunnelDns)
            << true << QStringList{} << QStringList{};
        // IPv6 with no route has nowhere to go and cannot pass around the tunnel. It becomes a
        // finding in the next row, where a route through the uplink exists.
        QTest::newRow("no IPv6 route at all counts as blocked")
            << answer(kTunnel, {via(kLow, kTunnel), via(kHigh, kTunnel), kV6}, tunnelDns) << true
            << QStringList{} << QStringList{};
        QTest::newRow("IPv6 through the uplink leaks")
            << answer(kTunnel, {via(kLow, kTunnel), via(kHigh, kTunnel), via(kV6, kUplink)},
                      tunnelDns)
            << true << QStringList{} << QStringList{"IPv6 идёт мимо туннеля"};
        // One half through the uplink is enough for the finding. The next row lacks both halves
        // and still expects the message once.
        QTest::newRow("one half-default missing is named once")
            << answer(kTunnel, {via(kLow, kUplink), via(kHigh, kTunnel), kV6}, tunnelDns) << true
            << QStringList{} << QStringList{noDefault};
        QTest::newRow("no IPv4 route at all is no default route")
            << answer(kTunnel, {kLow, kHigh, kV6}, tunnelDns) << true << QStringList{}
            << QStringList{noDefault};
        QTest::newRow("the uplink's DNS servers do not stand in for the tunnel's")
            << answer(kTunnel, {via(kLow, kTunnel), via(kHigh, kTunnel), kV6}, {"7:192.168.1.1"})
            << true << QStringList{} << QStringList{dns};
        // The routes and DNS here would give findings of their own, but without a "tunnel" line
        // they are left out.
        QTest::newRow("no adapter: nothing else is worth naming")
            << answer(std::nullopt, {via(kLow, kUplink), via(kHigh, kUplink)}, {}) << true
            << QStringList{} << QStringList{"адаптер stelm0 не найден"};
        QTest::newRow("the server pinned to the uplink")
            << answer(kTunnel,
                      {via(kLow, kTunnel), via(kHigh, kTunnel), kV6, via("127.0.0.88=", kUplink)},
                      tunnelDns)
            << true << QStringList{"127.0.0.88"} << QStringList{};
        QTest::newRow("the server routed into its own tunnel")
            << answer(kTunnel,
                      {via(kLow, kTunnel), via(kHigh, kTunnel), kV6, via("127.0.0.88=", kTunnel)},
                      tunnelDns)
            << true << QStringList{"127.0.0.88"}
            << QStringList{"маршрут к серверу 127.0.0.88 не закреплён за физическим подключением"};
        QTest::newRow("split: only the listed site must go through the tunnel")
            << answer(kTunnel, {via("5.6.7.8=", kTunnel), via(kLow, kUplink)}, tunnelDns) << false
            << QStringList{} << QStringList{};
        QTest::newRow("split: a listed site around the tunnel")
            << answer(kTunnel, {via("5.6.7.8=", kUplink)}, tunnelDns) << false << QStringList{}
            << QStringList{"маршрут к 5.6.7.8 идёт мимо туннеля"};
        // Broken lines stand on both sides of the good ones. "tunnel|x" must not prevent the later
        // index from being read, and the final "dns|42|" with no servers must not wipe out those
        // already found.
        QTest::newRow("PowerShell's warnings and broken lines are skipped")
            << "WARNING: something\r\nroute|garbage\r\ntunnel|x\r\n" +
                   answer(kTunnel, {via(kLow, kTunnel), via(kHigh, kTunnel), kV6}, tunnelDns) +
                   "\r\ndns|42|\r\n"
            << true << QStringList{} << QStringList{};
    }

    void missingPieces() {
        QFETCH(QString, output);
        QFETCH(bool, fullTunnel);
        QFETCH(QStringList, bypass);
        QFETCH(QStringList, missing);
        TunnelExpectation expected;
        expected.adapter = "stelm0";
        expected.fullTunnel = fullTunnel;
        // A full tunnel is judged by the default routes, so it needs no listed destinations. The
        // split rows all use the same single site.
        expected.tunnelledDestinations = fullTunnel ? QStringList{} : QStringList{"5.6.7.8"};
        expected.bypassDestinations = bypass;
        QCOMPARE(missingTunnelPieces(parseHostNetworkView(output), expected), missing);
    }

    void messageNamesEveryMissingPiece() {
        const QString message = tunnelNotCarryingMessage(
            "awg0", {"нет маршрута по умолчанию через awg0", "DNS-серверы туннеля не заданы"});
        QVERIFY(message.startsWith("Туннель awg0 поднялся, но трафик пошёл бы мимо него: "));
        // Findings are joined with "; " in the order given, and a full stop closes the sentence.
        QVERIFY(message.contains(
            "нет маршрута по умолчанию через awg0; DNS-серверы туннеля не заданы."));
    }

    void scriptQuotesTheAdapterName() {
        // The adapter name reaches PowerShell inside a literal; a quote in it stays text.
        const QString script = tunnelCheckScript("qvarn0'; Remove-Item x; '", {"1.0.0.1"});
        // PowerShell reads a doubled quote inside single quotes as one literal quote. The three at
        // the end are the name's last quote, doubled, and then the closing one.
        QVERIFY(script.contains("-Name 'qvarn0''; Remove-Item x; '''"));
        QVERIFY(script.contains("foreach ($d in @('1.0.0.1'))"));
    }
};

QTEST_GUILESS_MAIN(TstTunnelCheck)
#include "tst_tunnel_check.moc"
