#include "app/demo_setup.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>

#include "app/demo_servers.h"
#include "platform/debug_log.h"
#include "platform/secret_store.h"
#include "platform/url_opener.h"
#include "router/router.h"

namespace qvarn {

namespace {

std::optional<QSslConfiguration> demoTls() {
    const QString caFile = qEnvironmentVariable("QVARN_DEMO_CA_FILE");
    if (caFile.isEmpty()) {
        return std::nullopt;
    }
    const QList<QSslCertificate> authorities = QSslCertificate::fromPath(caFile);
    if (authorities.isEmpty()) {
        debugLog("[demo] no CA certificate in " + caFile);
        return std::nullopt;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(authorities);
    return tls;
}

PublicEndpoints loopbackEndpoints() {
    const QString localChecks =
        qEnvironmentVariable("QVARN_DEMO_CHECK_BASE", QStringLiteral("https://127.0.0.1:8443"));
    const QUrl checkBase(localChecks);
    PublicEndpoints endpoints;
    endpoints.internetProbeHost = checkBase.host();
    endpoints.internetProbePort = static_cast<quint16>(checkBase.port(443));
    endpoints.connectivityCheckUrls = {QUrl(localChecks + "/generate_204"),
                                       QUrl(localChecks + "/generate_204")};
    return endpoints;
}

// The demo's network diagnosis reaches the demo backend's stand-in sites (a censored
// network), named by the file QVARN_DEMO_DIAGNOSIS_FILE. Without a usable file every site is
// a closed port on loopback: the demo never asks a public name or address.
DiagnosisEndpoints loopbackDiagnosis() {
    const DiagnosisEndpoints endpoints = DiagnosisEndpoints::closedOnLoopback();
    QFile file(qEnvironmentVariable("QVARN_DEMO_DIAGNOSIS_FILE"));
    if (!file.open(QIODevice::ReadOnly)) {
        return endpoints;
    }
    const QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonArray sites = document.value("sites").toArray();
    const auto isLoopback = [](const QUrl& url) {
        return url.scheme() == QLatin1String("https") && url.host() == QLatin1String("127.0.0.1");
    };
    if (sites.size() != endpoints.targets.size()) {
        debugLog("[demo] the diagnosis file does not list every site; diagnosis kept offline");
        return endpoints;
    }
    DiagnosisEndpoints local = endpoints;
    local.dohUrl = QUrl(document.value("doh").toString());
    for (qsizetype i = 0; i < sites.size(); ++i) {
        local.targets[i].url = QUrl(sites[i].toString());
        if (!isLoopback(local.targets[i].url)) {
            return endpoints;
        }
    }
    return isLoopback(local.dohUrl) ? local : endpoints;
}

// The demo backend confirms Telegram codes and pays invoices by itself, so a machine without a
// program for links (a bare virtual display) can still walk through the sign-in and a purchase.
// Everything of the demo stays on this machine: a link to anywhere but 127.0.0.1 is not opened.
class DemoUrlOpener final : public UrlOpener {
public:
    bool open(const QUrl& url) override {
        if (url.host() != QLatin1String("127.0.0.1")) {
            debugLog("[demo] not opening a link outside 127.0.0.1 (" + url.scheme() + "://" +
                     url.host() + "); going on as if it had");
            return true;
        }
        if (_system.open(url)) {
            return true;
        }
        debugLog("[demo] no program opens links here; going on as if it had");
        return true;
    }

private:
    SystemUrlOpener _system;
};

}  // namespace

AppScopeOverrides demoOverrides() {
    AppScopeOverrides overrides;
    overrides.secretStore = std::make_shared<RunOnlySecretStore>();
    overrides.tlsConfiguration = demoTls();
    overrides.publicEndpoints = loopbackEndpoints();
    overrides.urlOpener = std::make_shared<DemoUrlOpener>();
    overrides.diagnosisEndpoints = loopbackDiagnosis();
    PingOptions ping;
    for (const DemoServerAddress& server : demoServerAddresses) {
        ping.simulatedDistance[QString::fromLatin1(server.host)] = server.distance;
    }
    overrides.pingOptions = ping;
    if (const QString api = qEnvironmentVariable("QVARN_DEMO_API"); !api.isEmpty()) {
        overrides.apiBaseUrl = api;
    }
    return overrides;
}

void logDemoNavigation(Router& router) {
    QObject::connect(&router, &Router::navigated, &router,
                     [](const QString& operation, const QString& location) {
                         debugLog("[demo] " + operation + " " + location);
                     });
}

}  // namespace qvarn
