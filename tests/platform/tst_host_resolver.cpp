// The system resolver behind the diagnosis, asked only for names that never leave the machine.

#include <QTest>

#include "platform/host_resolver.h"
#include "support/task_runner.h"

using namespace qvarn;
using namespace qvarn::test;
using namespace std::chrono_literals;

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

    void localhostIsLoopback() {
        SystemHostResolver resolver;
        const QSet<QString> found = await(resolver.lookupIPv4(QStringLiteral("localhost"), 4s));
        QVERIFY(found.contains(QStringLiteral("127.0.0.1")));
    }
};

QTEST_GUILESS_MAIN(HostResolverTest)
#include "tst_host_resolver.moc"
