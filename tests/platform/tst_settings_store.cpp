#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/settings_store.h"

using qvarn::JsonFileSettingsStore;

class SettingsStoreTest : public QObject {
    Q_OBJECT

private:
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    static QStringList asideFiles(const QDir& dir) {
        return dir.entryList({"settings.json.unreadable-*"}, QDir::Files);
    }

private Q_SLOTS:
    void typedValuesSurviveARestart() {
        QTemporaryDir dir;
        const QString path = dir.filePath("nested/settings.json");
        {
            JsonFileSettingsStore store(path);
            QVERIFY(store.setText("qv_theme_mode", "dark"));
            QVERIFY(store.setInteger("auto_health_seconds", 25));
            QVERIFY(store.setInteger("big", 1'780'000'000'123));
            QVERIFY(store.setBoolean("auto_failover_enabled", false));
            QVERIFY(store.setText("gone", "x"));
            QVERIFY(store.remove("gone"));
        }
        JsonFileSettingsStore reopened(path);
        QCOMPARE(reopened.text("qv_theme_mode"), QString("dark"));
        QCOMPARE(reopened.integer("auto_health_seconds"), qint64(25));
        QCOMPARE(reopened.integer("big"), qint64(1'780'000'000'123));
        QCOMPARE(reopened.boolean("auto_failover_enabled"), false);
        QVERIFY(!reopened.contains("gone"));
    }

    void aValueOfAnotherTypeReadsAsAbsent() {
        QTemporaryDir dir;
        writeFile(dir.filePath("settings.json"),
                  "{\"n\": 2.5, \"s\": 7, \"b\": \"true\", \"huge\": 18446744073709551615}");
        JsonFileSettingsStore store(dir.filePath("settings.json"));
        QVERIFY(!store.integer("n"));
        QVERIFY(!store.text("s"));
        QVERIFY(!store.boolean("b"));
        QVERIFY(!store.integer("huge"));
        QVERIFY(store.contains("n"));
    }

    void writesLeaveOnlyTheCompleteFile() {
        QTemporaryDir dir;
        JsonFileSettingsStore store(dir.filePath("settings.json"));
        for (int i = 0; i < 20; ++i) {
            QVERIFY(store.setInteger(QString("k%1").arg(i), i));
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"settings.json"});
        JsonFileSettingsStore reopened(dir.filePath("settings.json"));
        QCOMPARE(reopened.integer("k19"), qint64(19));
    }

    void unreadableFileIsKeptAsideAndTheRunStartsEmpty_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("truncated") << QByteArray("{\"qv_theme_mode\": \"da");
        QTest::newRow("array") << QByteArray("[\"qv_theme_mode\"]");
        QTest::newRow("invalid utf-8") << QByteArray("{\"k\": \"\xff\xfe\"}");
        QTest::newRow("empty") << QByteArray();
        // Written back recursively, this once exhausted the stack on the first write.
        QTest::newRow("nested too deeply")
            << "{\"k\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
    }

    void unreadableFileIsKeptAsideAndTheRunStartsEmpty() {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        writeFile(path, content);

        JsonFileSettingsStore store(path);
        QVERIFY(!store.contains("qv_theme_mode"));
        const QStringList aside = asideFiles(QDir(dir.path()));
        QCOMPARE(aside.size(), 1);

        QVERIFY(store.setText("qv_theme_mode", "light"));
        QFile kept(dir.filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);
    }
};

QTEST_GUILESS_MAIN(SettingsStoreTest)
#include "tst_settings_store.moc"
