// The sing-box configuration document around the backend's VLESS outbound.

#include <QtTest>
#include <nlohmann/json.hpp>

#include "vpn/singbox/singbox_config.h"

using qvarn::SingBoxConfig;

namespace {

// The document with the server object's lines put in by the caller, two-space indented.
// sing-box logs at "warn": at "info" it writes a line for every connection, naming where it
// goes.
QString expectedDocument(const QString& outboundLines) {
    // The object's lines bring their own four-space indent and end without a line break, because
    // the second literal opens with the comma that follows the object. The document has no line
    // break at its end either, and the comparison is exact.
    return QStringLiteral(R"({
  "log": {
    "level": "warn",
    "timestamp": true
  },
  "dns": {
    "servers": [
      {
        "tag": "remote",
        "type": "udp",
        "server": "1.1.1.1",
        "detour": "vless-out"
      }
    ],
    "strategy": "prefer_ipv4"
  },
  "inbounds": [
    {
      "type": "tun",
      "tag": "tun-in",
      "interface_name": "qvarn0",
      "address": [
        "172.19.0.1/30",
        "fdfe:dcba:9876::1/126"
      ],
      "mtu": 1420,
      "auto_route": true,
      "strict_route": false,
      "stack": "system"
    }
  ],
  "outbounds": [
)") + outboundLines +
           QStringLiteral(R"(,
    {
      "type": "direct",
      "tag": "direct-out"
    },
    {
      "type": "block",
      "tag": "block-out"
    }
  ],
  "route": {
    "auto_detect_interface": true,
    "final": "vless-out",
    "rules": [
      {
        "action": "sniff"
      },
      {
        "protocol": "dns",
        "action": "hijack-dns"
      },
      {
        "ip_is_private": true,
        "outbound": "direct-out"
      }
    ]
  }
})");
}

}  // namespace

// Checks forVlessTun in three ways: the exact text for objects it accepts, the parsed structure
// when a value is full of JSON syntax, and the kind of exception for input it refuses.
class TestSingBoxConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void documentAroundTheServerObject_data() {
        QTest::addColumn<QString>("outbound");
        QTest::addColumn<QString>("lines");
        // "proxy" becomes "vless-out" in the same second place, since the route's "final" names
        // the outbound by that tag. The Cyrillic server name must come out unescaped and the empty
        // array as [].
        QTest::newRow("tag replaced where it stands")
            << R"({"type":"vless","tag":"proxy","server":"127.0.0.1","server_port":443,)"
               R"("uuid":"0b4f","tls":{"enabled":true,"server_name":"сервер.рф","alpn":[]}})"
            << R"(    {
      "type": "vless",
      "tag": "vless-out",
      "server": "127.0.0.1",
      "server_port": 443,
      "uuid": "0b4f",
      "tls": {
        "enabled": true,
        "server_name": "сервер.рф",
        "alpn": []
      }
    })";
        // Without a tag in the input, the new one goes after "n". "zeta" staying first shows that
        // the keys are not sorted, and 1.5, {} and null pass through unchanged.
        QTest::newRow("tag appended as the last key")
            << R"({ "zeta": 1.5, "type": "vless", "flow": "xtls-rprx-vision", "extra": {}, "n": null })"
            << R"(    {
      "zeta": 1.5,
      "type": "vless",
      "flow": "xtls-rprx-vision",
      "extra": {},
      "n": null,
      "tag": "vless-out"
    })";
        // Being an object is the only demand on the input: one without type or server still gets
        // its tag and is accepted.
        QTest::newRow("empty object") << "{}"
                                      << R"(    {
      "tag": "vless-out"
    })";
        // "server" comes as "a" and then "b": the output has it once, with "b", still ahead of
        // "type".
        QTest::newRow("a repeated key keeps its first place and last value")
            << R"({"server":"a","type":"vless","server":"b"})"
            << R"(    {
      "server": "b",
      "type": "vless",
      "tag": "vless-out"
    })";
    }
    void documentAroundTheServerObject() {
        QFETCH(QString, outbound);
        QFETCH(QString, lines);
        const QString document = SingBoxConfig::forVlessTun(outbound);
        QCOMPARE(document, expectedDocument(lines));
        // A second call with the same outbound must give the same bytes, so nothing may carry over
        // from the first.
        QCOMPARE(SingBoxConfig::forVlessTun(outbound).toUtf8(), document.toUtf8());
    }

    // The backend's values are JSON values of the document, never text pasted into it: quotes,
    // braces and line breaks inside them cannot add or change anything around the object.
    void hostileValuesStayInsideTheirStrings() {
        // Pasted in as text, this would close the string, the object and the outbounds array, add
        // a route of its own, and open a string again so that the rest still fits.
        const std::string escape = "x\"}],\"route\":{\"final\":\"direct-out\"},\"y\":[{\"a\":\"";
        // dump() escapes the quotes, the line breaks and the control character, so the argument
        // itself is valid JSON.
        nlohmann::ordered_json outbound = {
            {"type", "vless"}, {"server", escape}, {"flow", "a\n  \"log\": {}\r\x01"}};
        const QString text = SingBoxConfig::forVlessTun(QString::fromStdString(outbound.dump()));

        const auto document = nlohmann::ordered_json::parse(text.toStdString());
        QStringList keys;
        for (const auto& item : document.items()) {
            keys.append(QString::fromStdString(item.key()));
        }
        // ordered_json keeps the order of the text, so a value that broke out would show here as
        // an additional "y" key.
        QCOMPARE(keys, (QStringList{"log", "dns", "inbounds", "outbounds", "route"}));
        QVERIFY(document["route"]["final"] == "vless-out");
        QCOMPARE(document["outbounds"].size(), std::size_t(3));
        // The input had no tag, so the same key is appended here before the objects are compared,
        // order of keys included.
        outbound["tag"] = "vless-out";
        QVERIFY(document["outbounds"][0] == outbound);
    }

    void anythingButAnObjectFailsWithTheDecodersError_data() {
        QTest::addColumn<QString>("outbound");
        QTest::newRow("empty") << "";
        QTest::newRow("not JSON") << "vless://uuid@127.0.0.1:443";
        QTest::newRow("truncated") << R"({"type":"vless")";
        QTest::newRow("array") << R"([{"type":"vless"}])";
        QTest::newRow("text") << R"("vless")";
        QTest::newRow("null") << "null";
        QTest::newRow("trailing data") << R"({"type":"vless"} {})";
        // The brackets are balanced, so only the depth is wrong. Unbounded recursion would exhaust
        // the stack instead of throwing.
        QTest::newRow("an object nested too deeply")
            << R"({"type":"vless","x":)" + QString(100000, u'[') + QString(100000, u']') + "}";
    }
    void anythingButAnObjectFailsWithTheDecodersError() {
        QFETCH(QString, outbound);
        try {
            SingBoxConfig::forVlessTun(outbound);
            QFAIL("no error");
        } catch (const nlohmann::json::exception& error) {
            // The rows fail for different reasons, bad syntax or a valid value of the wrong type,
            // so only the prefix shared by nlohmann's messages is compared.
            QVERIFY(QByteArray(error.what()).startsWith("[json.exception."));
        }
    }
};

QTEST_GUILESS_MAIN(TestSingBoxConfig)
#include "tst_singbox_config.moc"
