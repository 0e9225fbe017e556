// The demo's backend: the stand-in with the demo data, serving until it is stopped.
//
//   qvarn_demo_backend [--port N] [--ca-file PATH] [--telegram-confirm-after SECONDS]
//                      [--payment-after SECONDS] [--update none|optional|recommended|required]
//                      [--diagnosis-file PATH]
//                      [--network censored|whitelist|udp-blocked|blocked-backend]
//                      [--host-state PATH]
//
// Prints the base URL as the first line of its output once it listens; writes the CA
// certificate the client must trust to PATH. There is no Telegram bot in the demo: every new
// sign-in or link code confirms itself SECONDS (default 4; 0: never) after it was handed out,
// as if the user had pressed Start in the bot. Invoice links open the stand-in's own payment
// page on 127.0.0.1 ("Оплатить"); without a browser to open it, an invoice pays itself SECONDS
// (default 8; 0: never) after it was handed out. With --diagnosis-file it also serves the
// network diagnosis's reference sites and resolver as a censored network on loopback, and
// writes their addresses to that file (JSON: "doh", and "sites" in the diagnosis's table order).
//
// --network shows one kind of hostile network: "whitelist" lets only the Russian reference
// sites through, so the diagnosis reads a whitelist; "udp-blocked" leaves the white-mode server
// out, so «Авто» starts on a UDP server (the demo's host drops UDP tunnels); "blocked-backend"
// refuses every connection from 10 seconds after the first tunnel configuration was handed out,
// for 60 seconds, as a censor that found the service's API would.
//
// With --host-state it also lays out the simulated Windows host's state folder for the same
// network (its home network, and whether it drops UDP tunnels) before it prints the URL.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTextStream>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <chrono>

#include "support/backend/backend_stand_in.h"
#include "support/backend/demo_data.h"
#include "support/backend/demo_host.h"
#include "support/diagnosis/diagnosis_stand_ins.h"

namespace {

bool writeDiagnosisFile(const QString& path, const qvarn::DiagnosisEndpoints& endpoints) {
    QJsonArray sites;
    for (const qvarn::DiagnosisEndpoints::Target& target : endpoints.targets) {
        sites.append(target.url.toString());
    }
    const QJsonObject document{{"doh", endpoints.dohUrl.toString()}, {"sites", sites}};
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(QJsonDocument(document).toJson()) > 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Qvarn demo backend on 127.0.0.1"));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to listen on (0: any free one)."),
                                        QStringLiteral("port"), QStringLiteral("8443"));
    const QCommandLineOption caOption(QStringLiteral("ca-file"),
                                      QStringLiteral("Where to write the CA certificate (PEM)."),
                                      QStringLiteral("path"));
    const QCommandLineOption confirmOption(
        QStringLiteral("telegram-confirm-after"),
        QStringLiteral("Seconds after which a Telegram code confirms itself (0: never)."),
        QStringLiteral("seconds"), QStringLiteral("4"));
    const QCommandLineOption updateOption(
        QStringLiteral("update"),
        QStringLiteral("Release announced to the client: none, optional, recommended, required."),
        QStringLiteral("importance"), QStringLiteral("none"));
    const QCommandLineOption diagnosisOption(
        QStringLiteral("diagnosis-file"),
        QStringLiteral("Serve the network diagnosis's sites as a censored network and write "
                       "their addresses here."),
        QStringLiteral("path"));
    parser.addOption(diagnosisOption);
    const QCommandLineOption networkOption(
        QStringLiteral("network"),
        QStringLiteral("The hostile network to show: censored, whitelist, udp-blocked, "
                       "blocked-backend."),
        QStringLiteral("kind"), QStringLiteral("censored"));
    parser.addOption(networkOption);
    const QCommandLineOption hostOption(
        QStringLiteral("host-state"),
        QStringLiteral("Lay out the simulated Windows host for the network in this folder."),
        QStringLiteral("path"));
    parser.addOption(hostOption);
    parser.addOption(portOption);
    parser.addOption(updateOption);
    parser.addOption(caOption);
    const QCommandLineOption paymentOption(
        QStringLiteral("payment-after"),
        QStringLiteral("Seconds after which an invoice pays itself (0: never)."),
        QStringLiteral("seconds"), QStringLiteral("8"));
    parser.addOption(confirmOption);
    parser.addOption(paymentOption);
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        err << "qvarn_demo_backend: bad port " << parser.value(portOption) << Qt::endl;
        return 2;
    }

    bool confirmOk = false;
    const int confirmAfter = parser.value(confirmOption).toInt(&confirmOk);
    if (!confirmOk || confirmAfter < 0) {
        err << "qvarn_demo_backend: bad delay " << parser.value(confirmOption) << Qt::endl;
        return 2;
    }

    bool paymentOk = false;
    const int paymentAfter = parser.value(paymentOption).toInt(&paymentOk);
    if (!paymentOk || paymentAfter < 0) {
        err << "qvarn_demo_backend: bad delay " << parser.value(paymentOption) << Qt::endl;
        return 2;
    }

    qvarn::test::DemoUpdate update = qvarn::test::DemoUpdate::none;
    if (!qvarn::test::parseDemoUpdate(parser.value(updateOption), update)) {
        err << "qvarn_demo_backend: bad update " << parser.value(updateOption) << Qt::endl;
        return 2;
    }

    qvarn::test::DemoNetwork demoNetwork = qvarn::test::DemoNetwork::censored;
    if (!qvarn::test::parseDemoNetwork(parser.value(networkOption), demoNetwork)) {
        err << "qvarn_demo_backend: bad network " << parser.value(networkOption) << Qt::endl;
        return 2;
    }
    qvarn::test::BackendStandIn backend;
    backend.setRecording(false);
    // Nothing of the demo leaves the machine, also not the health probe of a tunnel's gateway.
    backend.setTunnelSubnet(QStringLiteral("127.8.0."));
    if (confirmAfter > 0) {
        QObject::connect(&backend, &qvarn::test::BackendStandIn::telegramCodeIssued, &backend,
                         [&backend, confirmAfter](const QString& code) {
                             QTimer::singleShot(
                                 std::chrono::seconds(confirmAfter), &backend, [&backend, code] {
                                     backend.confirmTelegramCode(code, backend.botIdentity());
                                 });
                         });
    }
    if (paymentAfter > 0) {
        QObject::connect(&backend, &qvarn::test::BackendStandIn::invoiceIssued, &backend,
                         [&backend, paymentAfter](const QString& payload) {
                             QTimer::singleShot(
                                 std::chrono::seconds(paymentAfter), &backend,
                                 [&backend, payload] { backend.completePayment(payload); });
                         });
    }
    if (!backend.start(static_cast<quint16>(port))) {
        err << "qvarn_demo_backend: " << backend.errorString() << Qt::endl;
        return 1;
    }
    if (parser.isSet(caOption) && !backend.writeCaFile(parser.value(caOption))) {
        err << "qvarn_demo_backend: cannot write " << parser.value(caOption) << Qt::endl;
        return 1;
    }
    std::unique_ptr<qvarn::test::StandInNetwork> network;
    if (parser.isSet(diagnosisOption)) {
        network = std::make_unique<qvarn::test::StandInNetwork>(
            demoNetwork == qvarn::test::DemoNetwork::whitelist
                ? qvarn::test::StandInNetwork::Kind::whitelist
                : qvarn::test::StandInNetwork::Kind::censored);
        if (!network->valid() ||
            !writeDiagnosisFile(parser.value(diagnosisOption), network->endpoints())) {
            err << "qvarn_demo_backend: the diagnosis network did not start: " << network->error()
                << Qt::endl;
            return 1;
        }
    }
    // The white-mode server's relay: it takes every connection and keeps it open, so the
    // tunnel comes up; nothing it receives goes anywhere.
    QWebSocketServer relay(QStringLiteral("relay"), QWebSocketServer::NonSecureMode);
    if (!relay.listen(QHostAddress::LocalHost, 0)) {
        err << "qvarn_demo_backend: the white-mode relay did not start" << Qt::endl;
        return 1;
    }
    QObject::connect(&relay, &QWebSocketServer::newConnection, &relay, [&relay] {
        while (QWebSocket* client = relay.nextPendingConnection()) {
            QObject::connect(client, &QWebSocket::disconnected, client, &QObject::deleteLater);
        }
    });
    const QList<qvarn::test::DemoAccount> accounts = qvarn::test::seedDemoNetwork(
        backend, demoNetwork, update,
        QStringLiteral("ws://127.0.0.1:%1/stelm").arg(relay.serverPort()));
    if (parser.isSet(hostOption) &&
        !qvarn::test::layOutDemoHost(parser.value(hostOption), demoNetwork)) {
        err << "qvarn_demo_backend: cannot lay out the host in " << parser.value(hostOption)
            << Qt::endl;
        return 1;
    }
    out << backend.baseUrl() << Qt::endl;
    for (const qvarn::test::DemoAccount& account : accounts) {
        err << "demo account: " << account.email << " / " << account.password << " ("
            << account.about << ")" << Qt::endl;
    }
    return app.exec();
}
