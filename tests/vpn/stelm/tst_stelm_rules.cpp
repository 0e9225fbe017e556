// The pure rules of the Stelm engine: reading the physical-route answer, the tunnel gateway,
// the link, the configuration file and the PowerShell quoting.

#include <QtTest>

#include "base/powershell_quote.h"
#include "vpn/stelm/physical_route.h"
#include "vpn/stelm/stelm_link.h"

using namespace qvarn;

// The table in physicalRouteAnswer_data keeps its expected values in QVariants, so the optional
// has to be known to Qt's metatype system for addColumn and QFETCH to carry it.
Q_DECLARE_METATYPE(std::optional<qvarn::PhysicalRoute>)

class TstStelmRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs the raw text of a PowerShell run with the route to be read from it. The
    // accepted shape is gateway|index on the last line that has any text; everything else has to
    // give an empty optional.
    void physicalRouteAnswer_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<std::optional<PhysicalRoute>>("expected");
        // A table cell must have exactly the type of its column, so the helper wraps the route in
        // the optional; a bare PhysicalRoute or std::nullopt would fail Qt's type check.
        const auto route = [](const char* gateway, int index) {
            return std::optional<PhysicalRoute>(PhysicalRoute{gateway, index});
        };
        const std::optional<PhysicalRoute> none;
        QTest::newRow("plain") << "192.168.1.1|7" << route("192.168.1.1", 7);
        QTest::newRow("crlf and blanks") << "  192.168.1.1|12\r\n\r\n" << route("192.168.1.1", 12);
        QTest::newRow("warnings before the answer")
            << "WARNING: module not loaded\r\nWARNING: again\r\n10.0.0.1|3\r\n"
            << route("10.0.0.1", 3);
        // The parser does not search backwards for a line that fits: the late warning is the last
        // line, it has no gateway|index shape, and the good answer above it is ignored.
        QTest::newRow("only the last line counts") << "10.0.0.1|3\nWARNING: late" << none;
        QTest::newRow("empty") << "" << none;
        // An interface index has to be positive, so 0 and -4 are refused although both are valid
        // integers.
        QTest::newRow("index zero") << "192.168.1.1|0" << none;
        QTest::newRow("negative index") << "192.168.1.1|-4" << none;
        QTest::newRow("index not a number") << "192.168.1.1|seven" << none;
        QTest::newRow("gateway not an address") << "gateway|7" << none;
        // The NUL is added as a QChar because a plain C string would end there. A reader that
        // stopped at it would see only 168.1, so the whole text has to be judged.
        QTest::newRow("gateway with a NUL inside")
            << QStringLiteral("168.1") + QChar(0) + QStringLiteral("1|2") << none;
        // The parser takes either address family, although the script below asks Windows for IPv4
        // routes only.
        QTest::newRow("IPv6 gateway") << "fe80::1|4" << route("fe80::1", 4);
        QTest::newRow("three parts") << "192.168.1.1|7|1" << none;
        QTest::newRow("one part") << "192.168.1.1" << none;
    }
    void physicalRouteAnswer() {
        QFETCH(QString, output);
        QFETCH(std::optional<PhysicalRoute>, expected);
        QCOMPARE(parsePhysicalRoute(output), expected);
    }

    // Wired or Wi-Fi uplinks first, point-to-point ones only when there is none.
    void physicalRouteScriptIsPinned() {
        // The ps delimiter is needed because the script itself contains a bracket followed by a
        // double quote. In the script a lower tier wins before any metric is compared: a wired
        // route scoring 50 beats a point-to-point one scoring 2. Within a tier the smaller sum of
        // route and interface metric wins, and a tie keeps the earlier route. With no candidate
        // nothing is printed, which parsePhysicalRoute reads as no route.
        const QString expected = QStringLiteral(
            R"ps($best=$null
$bestTier=2
$bestScore=[int]::MaxValue
foreach ($r in (Get-NetRoute -DestinationPrefix '0.0.0.0/0' -AddressFamily IPv4 -ErrorAction SilentlyContinue)) {
  $a = Get-NetAdapter -InterfaceIndex $r.ifIndex -IncludeHidden -ErrorAction SilentlyContinue
  if (-not $a -or $a.Status -ne 'Up') { continue }
  $tier = 2
  if ($r.NextHop -ne '0.0.0.0' -and $a.HardwareInterface -and
      ($a.InterfaceType -eq 6 -or $a.InterfaceType -eq 71)) { $tier = 0 }
  elseif ($a.InterfaceType -eq 23 -or $a.InterfaceType -eq 243 -or
          $a.InterfaceType -eq 244) { $tier = 1 }
  if ($tier -eq 2) { continue }
  $ipif = Get-NetIPInterface -InterfaceIndex $r.ifIndex -AddressFamily IPv4 -ErrorAction SilentlyContinue
  $score = [int]$r.RouteMetric + [int]$ipif.InterfaceMetric
  if ($tier -lt $bestTier -or ($tier -eq $bestTier -and $score -lt $bestScore)) {
    $best=$r
    $bestTier=$tier
    $bestScore=$score
  }
}
if ($best) { "$($best.NextHop)|$($best.ifIndex)" }
)ps");
        QCOMPARE(kPhysicalRouteScript, expected);
        // The 21 includes the line break after the last statement, so dropping or adding a
        // trailing one is noticed too.
        QCOMPARE(kPhysicalRouteScript.count(u'\n'), 21);
        // The comparison above would still pass if both literals carried the same carriage
        // returns, so the constant is checked for them by itself.
        QVERIFY(!kPhysicalRouteScript.contains(u'\r'));
    }

    // The gateway is worked out on the text alone: the prefix is cut off and, if four dotted parts
    // remain, the last becomes 1.
    void tunnelGateway_data() {
        QTest::addColumn<QString>("clientIp");
        QTest::addColumn<QString>("gateway");
        QTest::newRow("with prefix") << "10.66.0.7/32"
                                     << "10.66.0.1";
        QTest::newRow("without prefix") << "10.66.0.7"
                                        << "10.66.0.1";
        QTest::newRow("wide prefix") << "172.16.5.200/16"
                                     << "172.16.5.1";
        // Without four dotted parts only the prefix is removed, and no gateway is invented; the
        // IPv6 and empty rows follow the same path.
        QTest::newRow("three parts") << "10.66.7/24"
                                     << "10.66.7";
        QTest::newRow("ipv6") << "fd00::2/64"
                              << "fd00::2";
        QTest::newRow("not numbers, four parts") << "a.b.c.d"
                                                 << "a.b.c.1";
        QTest::newRow("empty") << ""
                               << "";
    }
    void tunnelGateway() {
        QFETCH(QString, clientIp);
        QFETCH(QString, gateway);
        QCOMPARE(stelm::tunnelGateway(clientIp), gateway);
    }

    void linkParts_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QStringList>("expected");  // host, endpoint, key, private, public, ip, dns
        const QString keys = "private_key=PRIV&public_key=PUB&client_ip=10.66.0.7/32";
        QTest::newRow("typical") << "stelm://k3y@127.0.0.77:443?" + keys + "&dns=8.8.8.8,1.1.1.1"
                                 << QStringList{"127.0.0.77", "127.0.0.77:443", "k3y",    "PRIV",
                                                "PUB",        "10.66.0.7/32",   "8.8.8.8"};
        // The host keeps its capitals, the slash before the query is tolerated, and a missing dns
        // value gives 1.1.1.1.
        QTest::newRow("no dns, empty key, name host")
            << "stelm://@Relay.Example:8443/?" + keys
            << QStringList{"Relay.Example", "Relay.Example:8443", "",       "PRIV",
                           "PUB",           "10.66.0.7/32",       "1.1.1.1"};
        QTest::newRow("dns entry trimmed")
            << "stelm://k@h:1?" + keys + "&dns=%209.9.9.9%20,8.8.8.8"
            << QStringList{"h", "h:1", "k", "PRIV", "PUB", "10.66.0.7/32", "9.9.9.9"};
        QTest::newRow("empty dns falls back")
            << "stelm://k@h:1?" + keys + "&dns="
            << QStringList{"h", "h:1", "k", "PRIV", "PUB", "10.66.0.7/32", "1.1.1.1"};
        // Query values are decoded like a web form: %2B gives a plus and %3D an equals sign, while
        // a bare plus gives a blank, which is then trimmed from the dns entry.
        QTest::newRow("form decoding")
            << "stelm://k@h:1?private_key=b%2Bc%3D&public_key=P%2FQ&client_ip=10.66.0.7"
               "&dns=+9.9.9.9+"
            << QStringList{"h", "h:1", "k", "b+c=", "P/Q", "10.66.0.7", "9.9.9.9"};
        // The part before the @ is not decoded, unlike the query values, so %2F and %40 stay as
        // three characters each.
        QTest::newRow("key kept as written")
            << "stelm://a%2Fb+c%40d@h:1?" + keys
            << QStringList{"h", "h:1", "a%2Fb+c%40d", "PRIV", "PUB", "10.66.0.7/32", "1.1.1.1"};
        QTest::newRow("first of repeated values")
            << "stelm://k@h:1?" + keys + "&private_key=OTHER"
            << QStringList{"h", "h:1", "k", "PRIV", "PUB", "10.66.0.7/32", "1.1.1.1"};
        // The brackets are dropped from the host but kept in the endpoint, where they separate the
        // address from the port.
        QTest::newRow("ipv6 host")
            << "stelm://k@[::1]:51820?" + keys
            << QStringList{"::1", "[::1]:51820", "k", "PRIV", "PUB", "10.66.0.7/32", "1.1.1.1"};
        QTest::newRow("no port") << "stelm://k@h?" + keys
                                 << QStringList{"h",      "", "k", "PRIV", "PUB", "10.66.0.7/32",
                                                "1.1.1.1"};
        // Ports end at 65535. A port that is missing or too large empties the endpoint, yet the
        // link stays well-formed and keeps its host.
        QTest::newRow("port out of range")
            << "stelm://k@h:70000?" + keys
            << QStringList{"h", "", "k", "PRIV", "PUB", "10.66.0.7/32", "1.1.1.1"};
        QTest::newRow("missing values") << "stelm://k@h:1?private_key=PRIV"
                                        << QStringList{"h", "h:1", "k", "PRIV", "", "", "1.1.1.1"};
        // Text without a scheme ends up as the host. It counts as well-formed, so callers have to
        // check isComplete as well.
        QTest::newRow("not a link")
            << "garbage" << QStringList{"garbage", "", "", "", "", "", "1.1.1.1"};
    }
    void linkParts() {
        QFETCH(QString, link);
        QFETCH(QStringList, expected);
        const stelm::StelmLink parsed = stelm::parseStelmLink(link);
        QCOMPARE((QStringList{parsed.host, parsed.endpoint, parsed.stelmKey, parsed.privateKey,
                              parsed.publicKey, parsed.clientIp, parsed.dns}),
                 expected);
        QVERIFY(parsed.wellFormed);
        // Completeness depends on the private key, public key and client address, which are items
        // 3 to 5. The endpoint is not part of it: the row without a port is complete.
        QCOMPARE(parsed.isComplete(),
                 !expected[3].isEmpty() && !expected[4].isEmpty() && !expected[5].isEmpty());
    }

    // Values that would reach the configuration file or a command with more than their shape.
    void linksRefused_data() {
        QTest::addColumn<QString>("link");
        const QString keys = "private_key=PRIV&public_key=PUB&client_ip=10.66.0.7/32";
        QTest::newRow("tab in an ipv6 host") << QString("stelm://k@[\t::1]:1?") + keys;
        QTest::newRow("blank in an ipv6 host") << "stelm://k@[ ::1]:1?" + keys;
        QTest::newRow("zone in an ipv6 host") << "stelm://k@[fe80::1%eth0]:1?" + keys;
        // The %0A becomes a real line break on decoding, and in the configuration file it would
        // end the PrivateKey line early.
        QTest::newRow("line break in a key") << "stelm://k@h:1?private_key=P%0AX&public_key=Q"
                                                "&client_ip=10.66.0.7";
        QTest::newRow("wildcard in the address") << "stelm://k@h:1?private_key=P&public_key=Q"
                                                    "&client_ip=10.66.0.*";
    }
    void linksRefused() {
        QFETCH(QString, link);
        QVERIFY(!stelm::parseStelmLink(link).wellFormed);
    }

    void configFileBytes() {
        const stelm::StelmLink link = stelm::parseStelmLink(
            "stelm://@h:1?private_key=PRIV&public_key=PUB&client_ip=10.66.0.7/32");
        // The endpoint comes from the second argument, not from the link's own h:1, so a caller
        // can point the program at a local port. An empty key still gets its line, with the blank
        // after the equals sign.
        QCOMPARE(stelm::stelmConfigText(link, "127.0.0.1:50000"),
                 QByteArray("[Interface]\n"
                            "PrivateKey = PRIV\n"
                            "Address = 10.66.0.7/32\n"
                            "DNS = 1.1.1.1\n"
                            "StelmKey = \n"
                            "\n"
                            "[Peer]\n"
                            "PublicKey = PUB\n"
                            "Endpoint = 127.0.0.1:50000\n"
                            "AllowedIPs = 0.0.0.0/0\n"
                            "PersistentKeepalive = 15\n"));
    }

    void powerShellQuoting_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << "10.66.0.7"
                               << "'10.66.0.7'";
        QTest::newRow("empty") << ""
                               << "''";
        // Inside single quotes PowerShell expands nothing, so only the quote itself needs care and
        // is doubled. The three quotes at the end are one doubled quote and the closing one.
        QTest::newRow("quote, semicolon, subexpression") << "1'; $(Stop-Computer); '"
                                                         << "'1''; $(Stop-Computer); '''";
        // PowerShell also accepts these four characters as single quotes. Each is doubled as
        // itself, not replaced by the plain quote, so the text reads back unchanged.
        QTest::newRow("typographic quotes") << QString::fromUtf8("a\u2019b\u2018c\u201Ad\u201Be")
                                            << QString::fromUtf8(
                                                   "'a\u2019\u2019b\u2018\u2018c"
                                                   "\u201A\u201Ad\u201B\u201Be'");
        QTest::newRow("double quotes and backticks untouched") << "\"`$x\""
                                                               << "'\"`$x\"'";
    }
    void powerShellQuoting() {
        QFETCH(QString, text);
        QFETCH(QString, quoted);
        QCOMPARE(powerShellSingleQuoted(text), quoted);
    }
};

// No window system is needed, only a QCoreApplication. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstStelmRules)
#include "tst_stelm_rules.moc"
