// Rewriting the AllowedIPs of an AmneziaWG configuration from the split-tunnel settings.

#include <qcoro/qcorotask.h>
#include <QHostInfo>
#include <QRandomGenerator>
#include <QtTest>

#include "platform/debug_log.h"
#include "vpn/split/allowed_ips_rewrite.h"
#include "vpn/split/split_routes.h"

using qvarn::SplitConfig;
using qvarn::SplitMode;
using qvarn::SplitRouteBuilder;
using qvarn::WGConfigDto;

namespace {

const QString fullRanges = QStringLiteral("0.0.0.0/0, ::/0");

const QString sampleConfig = QStringLiteral(
    "[Interface]\n"
    "PrivateKey = cHJpdmF0ZQ==\n"
    "Address = 10.8.0.2/32\n"
    "DNS = 1.1.1.1\n"
    "\n"
    "[Peer]\n"
    "PublicKey = cHVibGlj\n"
    "AllowedIPs = 10.0.0.0/8\n"
    "Endpoint = 127.0.0.1:51820\n");

WGConfigDto sampleTunnel() {
    return WGConfigDto{17,        4, sampleConfig, "10.8.0.2/32", "1.1.1.1", "127.0.0.1:51820",
                       "cHVibGlj"};
}

WGConfigDto applied(const WGConfigDto& wg, const SplitConfig& split) {
    return QCoro::waitFor(SplitRouteBuilder::apply(wg, split));
}

}  // namespace

class TestSplitRoutes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void replaceAllowedIPs_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString value = QStringLiteral("AllowedIPs = ") + fullRanges;
        QTest::newRow("one line replaced") << "[Peer]\nAllowedIPs = 10.0.0.0/8\nEndpoint = e:1\n"
                                           << "[Peer]\n" + value + "\nEndpoint = e:1\n";
        QTest::newRow("indented line comes out unindented")
            << "[Peer]\n  \tAllowedIPs = 10.0.0.0/8\n"
            << "[Peer]\n" + value + "\n";
        QTest::newRow("two peers both replaced")
            << "[Peer]\nAllowedIPs = 10.0.0.0/8\n[Peer]\nAllowedIPs=192.168.0.0/16, fd00::/8\n"
            << "[Peer]\n" + value + "\n[Peer]\n" + value + "\n";
        QTest::newRow("interface section too") << "[Interface]\nAllowedIPs = x\n[Peer]"
                                               << "[Interface]\n" + value + "\n[Peer]";
        QTest::newRow("prefix match") << "AllowedIPsV6 = ::/0" << value;
        QTest::newRow("other case is not the key")
            << "allowedips = 10.0.0.0/8\n# AllowedIPs = 1.2.3.4/32"
            << "allowedips = 10.0.0.0/8\n# AllowedIPs = 1.2.3.4/32\n" + value;
        QTest::newRow("none, ending with LF") << "[Peer]\nEndpoint = e:1\n"
                                              << "[Peer]\nEndpoint = e:1\n\n" + value;
        QTest::newRow("none, without final LF") << "[Peer]\nEndpoint = e:1"
                                                << "[Peer]\nEndpoint = e:1\n" + value;
        QTest::newRow("CRLF: replaced line loses its CR, others keep theirs")
            << "[Peer]\r\nAllowedIPs = 10.0.0.0/8\r\nEndpoint = e:1\r\n"
            << "[Peer]\r\n" + value + "\nEndpoint = e:1\r\n";
        QTest::newRow("CRLF, none") << "[Peer]\r\nEndpoint = e:1\r\n"
                                    << "[Peer]\r\nEndpoint = e:1\r\n\n" + value;
        QTest::newRow("empty text") << ""
                                    << "\n" + value;
        QTest::newRow("key alone") << "AllowedIPs" << value;
    }
    void replaceAllowedIPs() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(qvarn::replaceAllowedIPs(text, fullRanges), expected);
    }

    // Any text: every AllowedIPs line becomes the new one, every other line stays as it was,
    // and the line is appended when there was none. Long texts included.
    void anyTextIsRewrittenLineByLine() {
        QRandomGenerator random(20240611);
        const QStringList pieces = {"AllowedIPs = 1.2.3.4/32",
                                    " AllowedIPs",
                                    "[Peer]",
                                    "\r",
                                    "Endpoint = x",
                                    "",
                                    "\t",
                                    "allowedips",
                                    "ключ = значение",
                                    "AllowedIPs\r",
                                    QString(QChar(0)),
                                    "#AllowedIPs",
                                    "\u00a0"};
        const auto isKeyLine = [](const QString& line) {
            qsizetype start = 0;
            while (start < line.size() && line[start].isSpace()) {
                ++start;
            }
            return QStringView(line).mid(start).startsWith(u"AllowedIPs");
        };
        for (int round = 0; round < 200; ++round) {
            QStringList lines;
            const int count = random.bounded(1, round < 195 ? 40 : 50000);
            for (int i = 0; i < count; ++i) {
                lines.append(pieces[random.bounded(pieces.size())] +
                             pieces[random.bounded(pieces.size())]);
            }
            const QStringList out =
                qvarn::replaceAllowedIPs(lines.join('\n'), QStringLiteral("V")).split('\n');
            const bool hadKey = std::any_of(lines.begin(), lines.end(), isKeyLine);
            QCOMPARE(out.size(), lines.size() + (hadKey ? 0 : 1));
            for (int i = 0; i < lines.size(); ++i) {
                QCOMPARE(out[i], isKeyLine(lines[i]) ? QStringLiteral("AllowedIPs = V") : lines[i]);
            }
            if (!hadKey) {
                QCOMPARE(out.last(), QStringLiteral("AllowedIPs = V"));
            }
        }
    }

    void fullTrafficModesRewriteToBothFullRanges() {
        for (SplitMode mode : {SplitMode::allTraffic, SplitMode::excludeListed}) {
            const WGConfigDto out = applied(sampleTunnel(), SplitConfig{mode, {"localhost"}});
            WGConfigDto expected = sampleTunnel();
            expected.wg_quick.replace("AllowedIPs = 10.0.0.0/8", "AllowedIPs = 0.0.0.0/0, ::/0");
            QCOMPARE(out, expected);
        }
    }

    void includeOnlyUsesResolvedHostRanges() {
        qvarn::DebugLogCapture log;
        const SplitConfig split{SplitMode::includeOnly,
                                {"127.0.0.1", "::1", "localhost", "10.1.2.3", "127.0.0.1"}};
        const WGConfigDto out = applied(sampleTunnel(), split);
        QVERIFY(out.wg_quick.contains("\nAllowedIPs = 127.0.0.1/32, ::1/128, 10.1.2.3/32\n"));
        QCOMPARE(out.wg_quick.count("AllowedIPs"), 1);
        QCOMPARE(out.device_id, 17);
        QCOMPARE(out.wg_server_public_key, QStringLiteral("cHVibGlj"));
        QVERIFY(log.lines().isEmpty());
    }

    void resolvedAddressesKeepTheResolverOrder() {
        const QStringList ranges = QCoro::waitFor(
            SplitRouteBuilder::resolveAll({"10.0.0.1", "fe80::1", "fe80::1%lo", "10.0.0.1"}));
        QCOMPARE(ranges, (QStringList{"10.0.0.1/32", "fe80::1/128"}));

        // localhost gives at least the loopback address, each answer once.
        const QStringList local = QCoro::waitFor(SplitRouteBuilder::resolveAll({"localhost"}));
        QVERIFY(local.contains("127.0.0.1/32"));
        QCOMPARE(local.size(), QHostInfo::fromName("localhost").addresses().size());
    }

    void unresolvableSitesAreLoggedAndSkipped() {
        qvarn::DebugLogCapture log;
        const QStringList ranges = QCoro::waitFor(SplitRouteBuilder::resolveAll({"", "127.0.0.2"}));
        QCOMPARE(ranges, QStringList{"127.0.0.2/32"});
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines()[0].startsWith("[split] failed to resolve : "),
                 qPrintable(log.lines()[0]));
    }

    void includeOnlyWithNothingResolvedLeavesTheConfigurationAlone() {
        for (const QStringList& sites : {QStringList{}, QStringList{""}}) {
            qvarn::DebugLogCapture log;
            QCOMPARE(applied(sampleTunnel(), SplitConfig{SplitMode::includeOnly, sites}),
                     sampleTunnel());
            QCOMPARE(log.lines().size(), sites.size());
        }
    }
};

QTEST_GUILESS_MAIN(TestSplitRoutes)
#include "tst_split_routes.moc"
