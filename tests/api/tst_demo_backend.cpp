// The demo's backend keeps the promises the screens make: every plan covers three devices, a
// computer is one device whichever server it uses, the device count matches the device list,
// and an invited friend's purchase brings thirty days.

#include <QTest>

#include "api/client.h"
#include "api/http_client.h"
#include "support/backend/api_test_kit.h"
#include "support/backend/demo_data.h"
#include "support/task_runner.h"

using namespace qvarn;
using namespace qvarn::test;

namespace {

struct DemoBed {
    DemoBed() {
        started = bed.start();
        seedDemoData(bed.backend, DemoUpdate::none);
        serverIds = {bed.backend.servers().value(0).id, bed.backend.servers().value(1).id};
    }
    qint64 accountOf(const QString& email) { return bed.backend.accountByEmail(email)->id; }
    TaskOutcome<TunnelConfigDto> registerThisComputer(qint64 serverId) {
        return runTask(bed.client->registerDevice("this-pc", "Windows 11", "HOME-PC", serverId));
    }

    ApiTestBed bed;
    QList<qint64> serverIds;
    bool started = false;
};

}  // namespace

class TestDemoBackend : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyAccountHasThePlansLimitAndReward_data() {
        QTest::addColumn<QString>("email");
        QTest::newRow("active subscription") << "demo@qvarn.app";
        QTest::newRow("no subscription") << "nosub@qvarn.app";
        QTest::newRow("device limit reached") << "full@qvarn.app";
    }
    void everyAccountHasThePlansLimitAndReward() {
        QFETCH(QString, email);
        DemoBed demo;
        QVERIFY(demo.started);
        demo.bed.signIn(demo.accountOf(email));
        const Me me = awaitTask(demo.bed.client->me());
        QCOMPARE(me.devices_limit, qint64(3));  // "защита до 3 устройств"
        QCOMPARE(awaitTask(demo.bed.client->referralInfo()).reward_days, qint64(30));  // "+30 дней"
        QCOMPARE(me.devices_used, qint64(awaitTask(demo.bed.client->devices()).size()));
    }

    // A connect to one server and then another: still one computer, and the count in the
    // heading is the number of rows under it.
    void aComputerIsOneDeviceOnWhicheverServer() {
        DemoBed demo;
        QVERIFY(demo.started);
        demo.bed.signIn(demo.accountOf("demo@qvarn.app"));
        for (const qint64 serverId : demo.serverIds) {
            const TaskOutcome<TunnelConfigDto> registered = demo.registerThisComputer(serverId);
            QVERIFY(registered.finished && !registered.error);
            QCOMPARE(registered.value->server_id, serverId);
            const Me me = awaitTask(demo.bed.client->me());
            const QList<DeviceDto> devices = awaitTask(demo.bed.client->devices());
            QCOMPARE(devices.size(), qsizetype(3));
            QCOMPARE(me.devices_used, qint64(devices.size()));
        }
    }

    void theFullAccountRefusesAFourthDevice() {
        DemoBed demo;
        QVERIFY(demo.started);
        demo.bed.signIn(demo.accountOf("full@qvarn.app"));
        const TaskOutcome<TunnelConfigDto> refused = demo.registerThisComputer(demo.serverIds[0]);
        QVERIFY(refused.finished && refused.error);
        try {
            std::rethrow_exception(refused.error);
        } catch (const HttpRequestError& error) {
            QVERIFY(error.inner());
            QCOMPARE(error.inner()->httpStatus(), 409);
            const nlohmann::json& detail = error.inner()->body()["detail"];
            QCOMPARE(detail["limit"].get<int>(), 3);
            QCOMPARE(detail["devices"].size(), std::size_t(3));
        } catch (...) {
            QFAIL("not a refusal of the backend");
        }
    }
};

QTEST_GUILESS_MAIN(TestDemoBackend)
#include "tst_demo_backend.moc"
