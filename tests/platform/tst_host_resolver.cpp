// The system resolver behind the diagnosis, asked only for names that never leave the machine.

#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>
#include <QtEndian>

#include "platform/host_resolver.h"
#include "support/task_runner.h"

using namespace qvarn;
using namespace qvarn::test;
using namespace std::chrono_literals;

namespace {

// A DNS server on a loopback address, answering A queries from its table (NXDOMAIN for other
// names) and counting them. Resolvers query port 53, so it needs the right to bind there.
class DnsStandIn {
public:
    static inline const QHostAddress address{QStringLiteral("127.0.0.153")};

    bool listen() {
        QObject::connect(&_socket, &QUdpSocket::readyRead, [this] { answerPending(); });
        return _socket.bind(address, 53);
    }
    void set(const QByteArray& name, const QHostAddress& answer) { _table.insert(name, answer); }
    void setSilent(bool silent) { _silent = silent; }
    int queries() const { return _queries; }

private:
    void answerPending() {
        while (_socket.hasPendingDatagrams()) {
            const QNetworkDatagram query = _socket.receiveDatagram();
            ++_queries;
            if (!_silent) {
                _socket.writeDatagram(answer(query.data()), query.senderAddress(),
                                      query.senderPort());
            }
        }
    }

    // The query's question echoed, with one A record when the name is known.
    QByteArray answer(const QByteArray& query) const {
        QByteArray name;
        qsizetype at = 12;
        while (at < query.size() && query[at] != 0) {
            const int length = static_cast<quint8>(query[at]);
            name += (name.isEmpty() ? "" : ".") + query.mid(at + 1, length);
            at += length + 1;
        }
        const QByteArray question = query.mid(12, at + 5 - 12);
        const bool known = _table.contains(name.toLower());
        QByteArray reply = query.left(2);  // the query's id
        // A recursive answer (or "no such name"), one question, one answer (or none).
        reply += QByteArray::fromHex(known ? "8180"
                                             "0001"
                                             "0001"
                                           : "8183"
                                             "0001"
                                             "0000");
        reply += QByteArray::fromHex(
            "0000"
            "0000");
        reply += question;
        if (known) {
            quint32 ipv4 = qToBigEndian(_table.value(name.toLower()).toIPv4Address());
            // The question's name, type A, class IN, 5 s to live, four bytes of address.
            reply += QByteArray::fromHex(
                "c00c"
                "0001"
                "0001"
                "00000005"
                "0004");
            reply += QByteArray(reinterpret_cast<const char*>(&ipv4), 4);
        }
        return reply;
    }

    QUdpSocket _socket;
    QHash<QByteArray, QHostAddress> _table;
    bool _silent = false;
    int _queries = 0;
};

}  // namespace

class HostResolverTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answersWithIPv4AddressesOnly_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QStringList>("addresses");

        QTest::newRow("literal address") << "127.0.0.1" << QStringList{"127.0.0.1"};
        QTest::newRow("IPv6 literal has no IPv4 address") << "::1" << QStringList{};
        QTest::newRow("no name") << "" << QStringList{};
    }

    void answersWithIPv4AddressesOnly() {
        QFETCH(QString, host);
        QFETCH(QStringList, addresses);
        SystemHostResolver resolver;
        const QSet<QString> found = await(resolver.lookupIPv4(host, 4s));
        QCOMPARE(found, QSet<QString>(addresses.begin(), addresses.end()));
    }

    // Two runs on two networks: the second lookup asks again and sees the new answer, never
    // one remembered from the first.
    void everyLookupAsksTheSystemAfresh() {
        DnsStandIn dns;
        if (!dns.listen()) {
            QSKIP("binding port 53 on a loopback address needs administrator rights");
        }
        SystemHostResolver resolver(DnsStandIn::address);
        dns.set("site.test", QHostAddress(QStringLiteral("127.0.0.10")));
        QCOMPARE(await(resolver.lookupIPv4(QStringLiteral("site.test"), 4s)),
                 QSet<QString>{QStringLiteral("127.0.0.10")});

        dns.set("site.test", QHostAddress(QStringLiteral("127.0.0.20")));
        QCOMPARE(await(resolver.lookupIPv4(QStringLiteral("SITE.test"), 4s)),
                 QSet<QString>{QStringLiteral("127.0.0.20")});
        QCOMPARE(await(resolver.lookupIPv4(QStringLiteral("site.test"), 4s)),
                 QSet<QString>{QStringLiteral("127.0.0.20")});
        QCOMPARE(dns.queries(), 3);

        QCOMPARE(await(resolver.lookupIPv4(QStringLiteral("unknown.test"), 4s)), QSet<QString>{});
        dns.setSilent(true);
        QCOMPARE(await(resolver.lookupIPv4(QStringLiteral("site.test"), 200ms)), QSet<QString>{});
    }

    void localhostIsLoopback() {
        SystemHostResolver resolver;
        const QSet<QString> found = await(resolver.lookupIPv4(QStringLiteral("localhost"), 4s));
        QVERIFY(found.contains(QStringLiteral("127.0.0.1")));
    }
};

QTEST_GUILESS_MAIN(HostResolverTest)
#include "tst_host_resolver.moc"
