// The support log on disk (two bounded files, the newest lines kept) and the redaction that
// makes its lines fit to hand to support.

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "base/log_redaction.h"
#include "platform/debug_log.h"
#include "platform/support_log.h"

using namespace qvarn;

namespace {

// The line as it was appended, without the time in front of it.
QStringList withoutTimes(const QStringList& lines) {
    QStringList texts;
    for (const QString& line : lines) {
        texts.append(line.section(QLatin1Char(' '), 2));
    }
    return texts;
}

QString numbered(int i) {
    return QStringLiteral("[vpn] event %1 ").arg(i, 3, 10, QLatin1Char('0')) +
           QString(20, QLatin1Char('x'));
}

}  // namespace

class TestSupportLog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each file stays within its size; the newest lines survive, in order, over both files.
    void twoBoundedFilesKeepTheNewestLines() {
        QTemporaryDir dir;
        const qint64 maxBytes = 400;
        SupportLog log(dir.filePath("logs"), maxBytes);
        for (int i = 0; i < 60; ++i) {
            log.append(numbered(i));
        }
        QVERIFY(QFileInfo(log.filePath()).size() <= maxBytes);
        QVERIFY(QFileInfo(log.previousFilePath()).size() <= maxBytes);
        QCOMPARE(QDir(dir.filePath("logs")).entryList(QDir::Files).size(), 2);

        const QStringList kept = withoutTimes(log.lastLines(500));
        QVERIFY(kept.size() > 5 && kept.size() < 60);
        for (qsizetype i = 0; i < kept.size(); ++i) {
            QCOMPARE(kept[i], numbered(int(60 - kept.size() + i)));
        }
        QCOMPARE(withoutTimes(log.lastLines(3)),
                 (QStringList{numbered(57), numbered(58), numbered(59)}));
    }

    // A line that holds line breaks stays one line; a runaway line is cut.
    void oneEventIsOneBoundedLine() {
        QTemporaryDir dir;
        SupportLog log(dir.path());
        log.append("[stelm.exe] first\nsecond\r\nthird");
        log.append(QString(10000, QLatin1Char('y')));
        const QStringList lines = withoutTimes(log.lastLines(10));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QString("[stelm.exe] first second  third"));
        QCOMPARE(lines[1], QString(SupportLog::maxLineChars, QLatin1Char('y')) + "…");
    }

    // Lines are redacted before they are cut and written: a cut through a secret would leave
    // a piece too short to be told from ordinary text.
    void aCutNeverLeavesAPieceOfASecret_data() {
        QTest::addColumn<QString>("secret");
        QTest::newRow("key") << "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
        QTest::newRow("jwt") << "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl";
        QTest::newRow("token") << "at_0f3a9c81e2b74d5a6c0e1f2a3b4c5d6e";
    }
    void aCutNeverLeavesAPieceOfASecret() {
        QFETCH(QString, secret);
        QTemporaryDir dir;
        SupportLog log(dir.path());
        const QString head = "[awg-win] peer " +
                             QString(SupportLog::maxLineChars - 16 - secret.size() / 2, u'x') + ' ';
        log.append(head + secret);

        const QString piece = secret.left(secret.size() / 2);
        QFile file(log.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!QString::fromUtf8(file.readAll()).contains(piece));
        const QString copied = supportLogText(log.lastLines(10));
        QVERIFY(!copied.contains(piece));
        QCOMPARE(withoutTimes(log.lastLines(10)), QStringList{head + "•••"});
    }

    void debugLogReachesTheFileOnlyWhileTheSinkLives() {
        QTemporaryDir dir;
        SupportLog log(dir.path());
        debugLog("[vpn] before");
        {
            SupportLogSink sink(log);
            debugLog("[vpn] during");
        }
        debugLog("[vpn] after");
        QCOMPARE(withoutTimes(log.lastLines(10)), QStringList{"[vpn] during"});
    }

    void aLogWithoutAFolderKeepsNothing() {
        SupportLog log{QString()};
        log.append("[vpn] nowhere");
        QVERIFY(log.lastLines(10).isEmpty());
        QVERIFY(log.filePath().isEmpty());
    }

    void secretsAreTakenOutOfLines_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("redacted");
        QTest::newRow("bearer token")
            << "[api] Authorization: Bearer at_4f1c2e9a7b3d5f60817a9c2b4d6e8f00"
            << "[api] Authorization: ••• •••";
        QTest::newRow("tokens in JSON")
            << R"({"access_token":"at_4f1c2e9a","refresh_token": "rt_77aa"})"
            << R"({"access_token":"•••","refresh_token": "•••"})";
        QTest::newRow("password") << "login password=Sentinel-Pa55word-7QxZ ok"
                                  << "login password=••• ok";
        QTest::newRow("wg-quick key") << "PrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk="
                                      << "PrivateKey = •••";
        QTest::newRow("bare key")
            << "[awg-win] peer kOqSq3fw6Ga0SXpaf7+3IKdFg0s2Zmn4Rlx1Vdn2BVs= up"
            << "[awg-win] peer ••• up";
        QTest::newRow("e-mail") << "[login] signed in as ann.lee+vpn@example.com"
                                << "[login] signed in as •••";
        QTest::newRow("relay address") << "stelm_ws_url: wss://relay.example.org:443/stelm?k=1"
                                       << "stelm_ws_url: •••";
        QTest::newRow("relay address alone")
            << "[stelm-win] bridge to wss://relay.example.org/stelm"
            << "[stelm-win] bridge to wss://•••";
        QTest::newRow("link query values")
            << "opening https://pay.example.org/pay?payload=abc123&user=7#top now"
            << "opening https://pay.example.org/pay?payload=•••&user=•••#top now";
        QTest::newRow("link user part") << "stelm://Zk9vYmFy@127.0.0.1:443?private_key=a%2Bb&dns"
                                        << "stelm://•••@127.0.0.1:443?private_key=•••&•••";
        QTest::newRow("uuid") << "[singbox-win] id 123e4567-e89b-12d3-a456-426614174000"
                              << "[singbox-win] id •••";
        QTest::newRow("jwt") << "token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln end"
                             << "token ••• end";
        QTest::newRow("opaque run") << "got at_0f3a9c81e2b74d5a6c0e1f2a3b4c5d6e from backend"
                                    << "got ••• from backend";
        // A quoted value goes whole, whatever it holds before its closing quote.
        QTest::newRow("quoted password with a comma")
            << R"([api] login {"email_ok":true,"password":"p@ss,word"} sent)"
            << R"([api] login {"email_ok":true,"password":"•••"} sent)";
        QTest::newRow("quoted password with spaces") << R"(password = "hunter 2 spaced" for ann)"
                                                     << R"(password = "•••" for ann)";
        QTest::newRow("single-quoted secret") << "secret='a b,c' end"
                                              << "secret='•••' end";
        QTest::newRow("e-mail in Cyrillic") << "[login] вход как иван.петров@почта.рф"
                                            << "[login] вход как •••";
        QTest::newRow("e-mail with a punycode domain") << "[login] user anna@xn--80a1acny.xn--p1ai"
                                                       << "[login] user •••";
        QTest::newRow("invoice slug in a link path") << "[pay] opening https://t.me/$Xq7bL2kZ now"
                                                     << "[pay] opening https://t.me/••• now";
        QTest::newRow("short key in a link path")
            << "[links] https://api.example.org/auth/telegram/7Qx2Lp9a/poll"
            << "[links] https://api.example.org/auth/telegram/•••/poll";
        QTest::newRow("Reality short id")
            << R"({"reality":{"enabled":true,"short_id":"6ba85179"},"server_name":"cdn.example"})"
            << R"({"reality":{"enabled":true,"short_id":"•••"},"server_name":"cdn.example"})";
        // Public addresses name the servers and relays, which censors must not learn.
        QTest::newRow("pinned relay addresses")
            << "[stelm-win] pinned [203.0.113.7, 198.51.100.4] via 192.168.1.1 (IF 7)"
            << "[stelm-win] pinned [•••, •••] via 192.168.1.1 (IF 7)";
        QTest::newRow("pin failure")
            << "[vpn] connect failed: Bad state: Не удалось закрепить маршрут к 203.0.113.7 через "
               "192.168.1.1 (IF 7): The route addition failed"
            << "[vpn] connect failed: Bad state: Не удалось закрепить маршрут к ••• через "
               "192.168.1.1 (IF 7): The route addition failed";
        QTest::newRow("server endpoint") << "[vpn] connecting kind=stelm to 203.0.113.9:443"
                                         << "[vpn] connecting kind=stelm to •••:443";
        QTest::newRow("IPv6 endpoint") << "Endpoint = [2001:db8::7]:51820"
                                       << "Endpoint = [•••]:51820";
        QTest::newRow("IPv6 server endpoint")
            << "[vpn] connecting kind=awg to [2a01:4f8:c0c:1234::1]:443"
            << "[vpn] connecting kind=awg to [•••]:443";
        QTest::newRow("IPv6 address with its prefix") << "uplink 2001:db8:1::10/64 up"
                                                      << "uplink •••/64 up";
        QTest::newRow("IPv4-mapped IPv6") << "peer ::ffff:203.0.113.7 closed"
                                          << "peer ••• closed";
        QTest::newRow("address in a link") << "[api] GET https://203.0.113.20:8443/v1/servers"
                                           << "[api] GET https://•••:8443/v1/servers";
        // What the log is for stays readable.
        for (const char* plain :
             {"[vpn] state connected", "[auto] health probe failed (1/3)",
              "[stelm-win] route 10.9.0.0/24 via 192.168.1.1 metric 5",
              "[awg-win] AllowedIPs = 0.0.0.0/0, ::/0", "C:\\Program Files\\Qvarn\\qvarn.exe",
              "[singbox/out] INFO[0000] sing-box started (0.12s)",
              "[auto] failover to de-fra-1 failed: Bad state: сервер не ответил",
              // Private, loopback and link-local addresses, networks, masks, the public
              // resolvers and times of day say nothing about where the user goes.
              "[stelm-win] up; 10.9.0.1 reachable",
              "[stelm-win] bridge 127.0.0.1:50123 <-> ws://•••",
              "netsh interface ipv4 add route 128.0.0.0/1 12 metric=1 store=active",
              "route add 10.9.0.0 mask 255.255.255.255 192.168.1.1 metric 1 if 7",
              "[stelm-win] dns 1.1.1.1 on 100.64.0.1",
              "gateway fe80::1%7 via fdfe:dcba:9876::1/126",
              "[split] route 2001:db8:5::/48 into the tunnel", "2024-05-01 12:00:00.123 [vpn] up",
              "[singbox/out] +0300 2024-05-01 12:00:00 INFO sing-box started (0.31s)"}) {
            QTest::newRow(plain) << QString(plain) << QString(plain);
        }
    }
    void secretsAreTakenOutOfLines() {
        QFETCH(QString, line);
        QFETCH(QString, redacted);
        QCOMPARE(redactLogLine(line), redacted);
    }
};

QTEST_GUILESS_MAIN(TestSupportLog)
#include "tst_support_log.moc"
