#include <QtTest>

#include "app/https_base_url.h"
#include "base/state_error.h"

class HttpsBaseUrlTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void onlyHttpsUrlsStart_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("error");
        QTest::newRow("https") << "https://api.qvarn.app"
                               << "";
        QTest::newRow("http") << "http://api.qvarn.app"
                              << "Bad state: QVARN_API must be an https:// URL in prod builds; "
                                 "got \"http://api.qvarn.app\"";
        QTest::newRow("empty") << ""
                               << "Bad state: QVARN_API must be an https:// URL in prod builds; "
                                  "got \"\"";
        // The scheme is compared case-sensitively, so this is refused although URL schemes ignore
        // case.
        QTest::newRow("upper case scheme")
            << "HTTPS://api.qvarn.app"
            << "Bad state: QVARN_API must be an https:// URL in prod builds; "
               "got \"HTTPS://api.qvarn.app\"";
    }

    void onlyHttpsUrlsStart() {
        QFETCH(QString, url);
        QFETCH(QString, error);
        try {
            qvarn::assertProdSafe(url);
            // Reached only without a throw, so a row that expects an error fails here.
            QCOMPARE(QString(), error);
        } catch (const qvarn::StateError& failure) {
            QCOMPARE(failure.text(), error);
        }
    }
};

QTEST_GUILESS_MAIN(HttpsBaseUrlTest)
#include "tst_https_base_url.moc"
