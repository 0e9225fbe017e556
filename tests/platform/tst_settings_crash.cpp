// Settings survive a crash at any moment: a child process rewrites the settings file in a tight
// loop and is killed with SIGKILL at random moments. After every kill the file must still be a
// complete settings file that holds the user's other values and either the last counter value
// the child reported as written or the one it was writing.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <cstdio>

#include "platform/settings_store.h"

using qvarn::JsonFileSettingsStore;

namespace {

const char* const writerVariable = "QVARN_SETTINGS_WRITER";

// In the child: continues the counter from the file and reports every value once it is written.
[[noreturn]] void runWriter(const QString& path) {
    JsonFileSettingsStore store(path);
    qint64 value = store.integer("counter").value_or(0);
    std::printf("ready %lld\n", static_cast<long long>(value));
    std::fflush(stdout);
    for (;;) {
        ++value;
        if (!store.setInteger("counter", value)) {
            std::_Exit(2);
        }
        std::printf("%lld\n", static_cast<long long>(value));
        std::fflush(stdout);
    }
}

// The last number the child printed in full.
qint64 lastReported(const QByteArray& output) {
    QList<QByteArray> lines = output.split('\n');
    lines.removeLast();  // empty after a final newline, or a line cut by the kill
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        bool ok = false;
        const qint64 value =
            it->startsWith("ready ") ? it->mid(6).toLongLong(&ok) : it->toLongLong(&ok);
        if (ok) {
            return value;
        }
    }
    return -1;
}

}  // namespace

class SettingsCrashTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aKilledWriterLeavesTheOldOrTheNewValue() {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        {
            JsonFileSettingsStore store(path);
            QVERIFY(store.setText("qv_theme_mode", "dark"));
            QVERIFY(store.setText("qv_selected_server", "de-fra-1"));
            QVERIFY(store.setBoolean("auto_failover_enabled", false));
        }

        // A few hundred kills, bounded in time for slow (sanitizer) builds.
        constexpr int wantedKills = 300;
        constexpr int minimumKills = 100;
        constexpr qint64 budgetMs = 30'000;
        QRandomGenerator random(20261215);
        QElapsedTimer elapsed;
        elapsed.start();
        int kills = 0;
        qint64 previous = 0;
        while (kills < wantedKills && (kills < minimumKills || elapsed.elapsed() < budgetMs)) {
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(writerVariable, path);
            child.setProcessEnvironment(environment);
            child.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(child.waitForStarted(10'000));
            QByteArray output;
            while (!output.contains('\n') && child.waitForReadyRead(10'000)) {
                output += child.readAllStandardOutput();
            }
            QVERIFY2(output.startsWith("ready "), output.constData());
            // Up to a few milliseconds of writing: some kills land mid-write.
            QThread::usleep(random.bounded(4000));
            child.kill();
            QVERIFY(child.waitForFinished(10'000));
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            output += child.readAllStandardOutput();
            ++kills;

            const qint64 reported = lastReported(output);
            QVERIFY(reported >= previous);
            JsonFileSettingsStore reopened(path);
            const qint64 stored = reopened.integer("counter").value_or(0);
            QVERIFY2(stored == reported || stored == reported + 1,
                     qPrintable(QString("kill %1: file holds %2, child reported %3")
                                    .arg(kills)
                                    .arg(stored)
                                    .arg(reported)));
            QCOMPARE(reopened.text("qv_theme_mode"), QString("dark"));
            QCOMPARE(reopened.text("qv_selected_server"), QString("de-fra-1"));
            QCOMPARE(reopened.boolean("auto_failover_enabled"), false);
            QVERIFY(QDir(dir.path()).entryList({"settings.json.unreadable-*"}).isEmpty());
            previous = stored;
        }
        qInfo("%d kills, the counter reached %lld", kills, static_cast<long long>(previous));
    }
};

int main(int argc, char* argv[]) {
    const QString writerPath = qEnvironmentVariable(writerVariable);
    if (!writerPath.isEmpty()) {
        runWriter(writerPath);
    }
    QCoreApplication application(argc, argv);
    SettingsCrashTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings_crash.moc"
