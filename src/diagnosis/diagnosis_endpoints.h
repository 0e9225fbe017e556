#pragma once

#include <QList>
#include <QString>
#include <QUrl>

namespace qvarn {

enum class ProbeGroup { control, neutral, restricted };

// Every fixed public address the network diagnosis reaches. Tests and the demo replace them
// with loopback stand-ins so nothing leaves the machine.
struct DiagnosisEndpoints {
    // One reference site. The labels identify the sites; no screen shows them.
    struct Target {
        QString label;
        // The site's https home page. The TCP and TLS checks use its port, 443 when it names
        // none (the public sites never do; loopback stand-ins cannot listen on 443).
        QUrl url;
        ProbeGroup group = ProbeGroup::control;
    };

    // Russian services first: when they fail, the connection itself is poor. Then neutral
    // foreign services, then foreign services that are commonly restricted.
    QList<Target> targets = {
        {QStringLiteral("Госуслуги"), QUrl(QStringLiteral("https://www.gosuslugi.ru/")),
         ProbeGroup::control},
        {QStringLiteral("Яндекс"), QUrl(QStringLiteral("https://ya.ru/")), ProbeGroup::control},
        {QStringLiteral("VK"), QUrl(QStringLiteral("https://vk.com/")), ProbeGroup::control},
        {QStringLiteral("Ozon"), QUrl(QStringLiteral("https://www.ozon.ru/")), ProbeGroup::control},
        {QStringLiteral("Wikipedia"), QUrl(QStringLiteral("https://www.wikipedia.org/")),
         ProbeGroup::neutral},
        {QStringLiteral("GitHub"), QUrl(QStringLiteral("https://github.com/")),
         ProbeGroup::neutral},
        {QStringLiteral("Cloudflare"), QUrl(QStringLiteral("https://www.cloudflare.com/")),
         ProbeGroup::neutral},
        {QStringLiteral("Microsoft"), QUrl(QStringLiteral("https://www.microsoft.com/")),
         ProbeGroup::neutral},
        {QStringLiteral("Instagram"), QUrl(QStringLiteral("https://www.instagram.com/")),
         ProbeGroup::restricted},
        {QStringLiteral("X"), QUrl(QStringLiteral("https://x.com/")), ProbeGroup::restricted},
        {QStringLiteral("Discord"), QUrl(QStringLiteral("https://discord.com/")),
         ProbeGroup::restricted},
        {QStringLiteral("RuTracker"), QUrl(QStringLiteral("https://rutracker.org/")),
         ProbeGroup::restricted},
        {QStringLiteral("Tor Project"), QUrl(QStringLiteral("https://www.torproject.org/")),
         ProbeGroup::restricted},
        {QStringLiteral("Proton VPN"), QUrl(QStringLiteral("https://protonvpn.com/")),
         ProbeGroup::restricted},
    };

    // The JSON interface of a public DNS-over-HTTPS resolver; the query parameters are added
    // per lookup.
    QUrl dohUrl = QUrl(QStringLiteral("https://cloudflare-dns.com/dns-query"));

    // The regulator's web host: block pages link to its register page at this host followed
    // by "/org/register".
    QString regulatorHost = QStringLiteral("eais.rkn.gov.ru");

    // The same table with every site and the resolver on a closed port of 127.0.0.1, so a run
    // finds everything down at once and never asks a public name or address (demo fallback,
    // tests that show the home screen).
    static DiagnosisEndpoints closedOnLoopback() {
        const QUrl closed(QStringLiteral("https://127.0.0.1:1/"));
        DiagnosisEndpoints endpoints;
        endpoints.dohUrl = closed.resolved(QUrl(QStringLiteral("/dns-query")));
        for (Target& target : endpoints.targets) {
            target.url = closed;
        }
        return endpoints;
    }
};

}  // namespace qvarn
