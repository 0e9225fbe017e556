// The demo's setup keeps every public address on this machine: the network diagnosis reaches
// the demo backend's censored network when its file names only loopback sites, and a closed
// loopback port otherwise.

#include <QTemporaryDir>
#include <QtTest>

#include "app/demo_setup.h"
#include "diagnosis/diagnosis_endpoints.h"

using namespace qvarn;

namespace {

// Builds the diagnosis file as JSON. `site` is a pattern whose %1 becomes the port, 20000 for the
// first entry and 20013 for the last of 14, so a target's port tells which entry it came from.
QByteArray sitesFile(const QString& site, const QString& doh, int count = 14) {
    QStringList sites;
    for (int i = 0; i < count; ++i) {
        sites << "\"" + site.arg(20000 + i) + "\"";
    }
    return QStringLiteral(R"({"doh": "%1", "sites": [%2]})").arg(doh, sites.join(',')).toUtf8();
}

}  // namespace

class TestDemoSetup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The first row is a file that must be accepted; the others each spoil one thing about it.
    void theDiagnosisStaysOnLoopback_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("usesTheFile");
        const QString local = "https://127.0.0.1:%1/";
        const QString doh = "https://127.0.0.1:19999/dns-query";
        QTest::newRow("the demo backend's sites") << sitesFile(local, doh) << true;
        // A null array, unlike an empty one, makes the test write no file, while the variable
        // still names the path.
        QTest::newRow("no file") << QByteArray() << false;
        QTest::newRow("not JSON") << QByteArray("{sites") << false;
        QTest::newRow("a site short") << sitesFile(local, doh, 13) << false;
        QTest::newRow("a public site") << sitesFile("https://example.com:%1/", doh) << false;
        QTest::newRow("a public resolver")
            << sitesFile(local, "https://dns.example/dns-query") << false;
        QTest::newRow("plain http") << sitesFile("http://127.0.0.1:%1/", doh) << false;
    }
    void theDiagnosisStaysOnLoopback() {
        QFETCH(QByteArray, file);
        QFETCH(bool, usesTheFile);
        QTemporaryDir folder;
        const QString path = folder.filePath("diagnosis.json");
        if (!file.isNull()) {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(file);
        }
        qputenv("QVARN_DEMO_DIAGNOSIS_FILE", path.toUtf8());

        // The environment is read during this call, so the variable must be set first.
        const std::optional<DiagnosisEndpoints> endpoints = demoOverrides().diagnosisEndpoints;
        QVERIFY(endpoints);
        QCOMPARE(endpoints->targets.size(), 14);
        for (qsizetype i = 0; i < endpoints->targets.size(); ++i) {
            const QUrl url = endpoints->targets[i].url;
            QCOMPARE(url.host(), "127.0.0.1");
            // Target 3 is expected on port 20003 when the file is used, and on closed port 1
            // otherwise.
            QCOMPARE(url.port(), usesTheFile ? 20000 + int(i) : 1);
            // Labels stay those of the built-in endpoints at the same index; only the addresses
            // are replaced.
            QCOMPARE(endpoints->targets[i].label, DiagnosisEndpoints().targets[i].label);
        }
        QCOMPARE(endpoints->dohUrl.host(), "127.0.0.1");
        // The file counts as a whole or not at all: the row that is a site short has a good
        // resolver on 19999, yet port 1 is expected here.
        QCOMPARE(endpoints->dohUrl.port(), usesTheFile ? 19999 : 1);
    }
};

QTEST_GUILESS_MAIN(TestDemoSetup)
#include "tst_demo_setup.moc"
