// One client per user, with real processes: a second start hands over to the first and ends
// with 0; a socket left by a killed instance does not block the next start; a listener of
// another user is told nothing.

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QUuid>
#include <QtTest>
#include <csignal>

#include "platform/debug_log.h"
#include "platform/single_instance.h"
#include "platform/user_identity.h"

using namespace qvarn;

namespace {

// In a child process: claims the name and ends with 0 when it handed over, or 3 when it became
// the instance; with "crash" it then dies at once, as a crashed client would.
int runChild(const QString& name, bool crash) {
    SingleInstance instance(name);
    const bool claimed = instance.claim();
    if (claimed && crash) {
        std::raise(SIGKILL);
    }
    return claimed ? 3 : 0;
}

int startChild(const QString& name, bool crash = false) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QVARN_INSTANCE_CHILD", name);
    environment.insert("QVARN_INSTANCE_CRASH", crash ? "1" : "0");
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    if (!child.waitForStarted(10'000)) {
        return -1;
    }
    // The first instance answers on this process's event loop while the child waits for it.
    QElapsedTimer waited;
    waited.start();
    while (child.state() != QProcess::NotRunning && waited.elapsed() < 20'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        child.waitForFinished(20);
    }
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -2;
}

// Says every listener runs as somebody else, as a squatter of the name would.
class AnotherUsersListener final : public LocalPeerIdentity {
public:
    QString listenerIdentity(const QLocalSocket&) const override {
        return currentUserIdentity() + "0";
    }
};

QString uniqueName() {
    return "qvarn-test-" + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

}  // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aSecondStartHandsOverAndEnds() {
        const QString name = uniqueName();
        SingleInstance first(name);
        QVERIFY(first.claim());
        QSignalSpy asked(&first, &SingleInstance::activationRequested);

        QCOMPARE(startChild(name), 0);
        QVERIFY(asked.count() == 1 || asked.wait(5000));
        QCOMPARE(asked.count(), 1);
    }

    void aCrashedInstanceDoesNotBlockTheNext() {
        const QString name = uniqueName();
        QCOMPARE(startChild(name, /*crash=*/true), -2);
        SingleInstance next(name);
        QVERIFY(next.claim());
        // And the next one is reachable again.
        QCOMPARE(startChild(name), 0);
    }

    void aListenerOfAnotherUserIsToldNothing() {
        const QString name = uniqueName();
        QLocalServer squatter;
        QVERIFY(squatter.listen(name));
        QByteArray received;
        bool hungUp = false;
        connect(&squatter, &QLocalServer::newConnection, this, [&] {
            QLocalSocket* socket = squatter.nextPendingConnection();
            connect(socket, &QLocalSocket::readyRead, this,
                    [&, socket] { received += socket->readAll(); });
            connect(socket, &QLocalSocket::disconnected, this, [&] { hungUp = true; });
        });

        DebugLogCapture log;
        SingleInstance start(name, std::make_shared<AnotherUsersListener>());
        QVERIFY(start.claim());  // goes on as a normal start
        QTRY_VERIFY(hungUp);
        QVERIFY(received.isEmpty());
        QVERIFY(log.contains("[instance] the listener on " + name + " is not this user's"));
    }
};

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    if (const QString child = qEnvironmentVariable("QVARN_INSTANCE_CHILD"); !child.isEmpty()) {
        return runChild(child, qEnvironmentVariable("QVARN_INSTANCE_CRASH") == "1");
    }
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_single_instance.moc"
