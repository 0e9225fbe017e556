// Text that comes from the backend or from the user is shown as it is, never read as markup:
// a city, a device name, a plan title, a release version and a site rule holding an <img> that
// points at a local listener, a <b> and an entity appear literally on their screens, and the
// window never asks the listener for the picture.

#include <QQmlComponent>
#include <QQuickStyle>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include "platform/settings_store.h"
#include "platform/system_info.h"
#include "screens/qml_shell.h"
#include "session/session.h"
#include "support/backend/api_test_kit.h"
#include "support/platform_doubles.h"

Q_IMPORT_QML_PLUGIN(QvarnPlugin)

using namespace qvarn;
using namespace qvarn::test;

namespace {

// Everything the listener was asked for, by request line.
class RequestListener {
public:
    RequestListener() {
        _server.listen(QHostAddress::LocalHost);
        QObject::connect(&_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] {
                    _requests.append(QString::fromLatin1(socket->readLine()).trimmed());
                });
            }
        });
    }
    quint16 port() const { return _server.serverPort(); }
    const QStringList& requests() const { return _requests; }

private:
    QTcpServer _server;
    QStringList _requests;
};

// Text items of the scene (those that choose a text format) that hold `needle`, wherever they
// sit.
void collectTexts(QQuickItem* item, const QString& needle, QList<QQuickItem*>& found) {
    if (item->property("textFormat").isValid() &&
        item->property("text").toString().contains(needle)) {
        found.append(item);
    }
    for (QQuickItem* child : item->childItems()) {
        collectTexts(child, needle, found);
    }
}

}  // namespace

class TestBackendTextView : public QObject {
    Q_OBJECT

    RequestListener listener;
    std::unique_ptr<ApiTestBed> bed;
    std::unique_ptr<QmlShell> shell;

    // The markup each value carries after its own name.
    QString hostile(const QString& name) const {
        return name + QStringLiteral("<img src=\"http://127.0.0.1:%1/x\"><b>bold</b>&lt;")
                          .arg(listener.port());
    }
    bool settled() const { return !shell->find<QObject>("screenStack")->property("busy").toBool(); }
    QString currentPath() const { return shell->root->router()->currentPath(); }

    // A picture the window loads on purpose: once it has been asked for, a picture inside a
    // text shown before it would have been asked for too.
    bool canaryFetched() {
        QQmlComponent component(&shell->engine);
        component.setData(QStringLiteral("import QtQuick\nImage { source: "
                                         "\"http://127.0.0.1:%1/canary\" }")
                              .arg(listener.port())
                              .toUtf8(),
                          QUrl());
        auto* canary = qobject_cast<QQuickItem*>(component.create());
        if (!canary) {
            return false;
        }
        canary->setParentItem(shell->window()->contentItem());
        const bool fetched =
            spinUntil([&] { return listener.requests().filter("/canary").size() > 0; });
        delete canary;
        return fetched;
    }

private Q_SLOTS:
    void initTestCase() {
        QQuickStyle::setStyle("Material");
        QVERIFY(listener.port() != 0);
    }

    void init() {
        bed = std::make_unique<ApiTestBed>();
        QVERIFY2(bed->start(), qPrintable(bed->backend.errorString()));
        const qint64 id = bed->backend.addAccount({.email = "ann@example.com",
                                                   .password = "correct-horse",
                                                   .subscription = backend::Subscription{}});
        bed->signIn(id);
        bed->backend.addServer({.code = "A1",
                                .country = "Testland",
                                .city = hostile("City"),
                                .endpoint = "127.0.0.1:1",
                                .availableTransports = {"ws"}});
        bed->backend.addDevice({.accountId = id, .installId = "i1", .name = hostile("Device")});
        bed->backend.addPlan({.code = "m1", .title = hostile("Plan"), .priceStars = 100});
        backend::ReleasePolicy release;
        release.latestVersion = hostile("Version");
        release.latestVersionCode = 7;
        bed->backend.setReleasePolicy(release);

        auto settings = std::make_shared<MemorySettingsStore>();
        const nlohmann::json split{{"siteMode", "excludeListed"},
                                   {"sites", {hostile("Site").toStdString()}},
                                   {"appMode", "allTraffic"},
                                   {"apps", nlohmann::json::array()}};
        settings->setText("qv_split_tunneling", QString::fromStdString(split.dump()));
        AppScopeOverrides overrides = bed->scopeOverrides();
        overrides.settingsStore = settings;
        overrides.systemInfo = std::make_shared<FixedSystemInfo>();
        overrides.sleeper = std::make_shared<RecordingSleeper>();
        overrides.appVersion = AppVersion{.versionText = "1.0.0", .buildNumber = "1"};
        shell = std::make_unique<QmlShell>(overrides);
        QVERIFY(shell->ready());
        QVERIFY(await(shell->scope->sessionProvider().bootstrap()));
        // The splash has sent the signed-in user home before the test goes anywhere.
        QVERIFY(spinUntil([&] { return currentPath() == "/home"; }));
    }

    void cleanup() {
        shell.reset();
        bed.reset();
    }

    void markupInDataIsShownLiterally_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("name");
        QTest::newRow("city") << "/servers"
                              << "City";
        QTest::newRow("device name") << "/settings"
                                     << "Device";
        QTest::newRow("plan title") << "/subscription"
                                    << "Plan";
        QTest::newRow("release version") << "/home"
                                         << "Version";
        QTest::newRow("site rule") << "/split-tunneling"
                                   << "Site";
    }
    void markupInDataIsShownLiterally() {
        QFETCH(QString, route);
        QFETCH(QString, name);
        const qsizetype earlierRequests = listener.requests().size();
        shell->root->router()->go("/home");
        if (route != "/home") {
            shell->root->router()->push(route);
        }
        QVERIFY(spinUntil([&] { return settled() && currentPath() == route; }));

        QList<QQuickItem*> texts;
        QVERIFY(spinUntil([&] {
            texts.clear();
            collectTexts(shell->window()->contentItem(), name + "<img", texts);
            return !texts.isEmpty();
        }));
        shell->settleLayout();
        QVERIFY(canaryFetched());
        QCOMPARE(listener.requests().mid(earlierRequests).filter("/x"), QStringList());

        // Taken again: lists may be rebuilding their rows meanwhile.
        QVERIFY(spinUntil([&] {
            texts.clear();
            collectTexts(shell->window()->contentItem(), name + "<img", texts);
            return !texts.isEmpty();
        }));
        for (QQuickItem* text : texts) {
            QVERIFY2(text->property("textFormat").toInt() == 0,  // Text.PlainText
                     qPrintable(text->objectName() + ": " + text->property("text").toString()));
        }
    }
};

QTEST_MAIN(TestBackendTextView)
#include "tst_backend_text_view.moc"
