// The far side of the diagnosis benchmark, in a process of its own so that the sites' TLS work
// never queues the client's: the encrypted resolver's stand-in and one stand-in site per delay
// given on the command line, each holding its answer back for that many milliseconds, all on
// 127.0.0.1 with a certificate authority made for this run. When everything listens it prints
// one item a line and then serves until its standard input closes:
//
//   ca {the authority's certificate, DER in base64}
//   resolver {https URL of the resolver's JSON interface}
//   site {https URL of a site's home page}      (one line per delay, in the order given)
//   ready
//
//   bench_diagnosis_sites DELAY_MS...

#include <QCoreApplication>
#include <QStringList>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "quit_on_closed_input.h"
#include "support/backend/test_certificates.h"
#include "support/diagnosis/diagnosis_stand_ins.h"

using namespace qvarn::test;

namespace {

// The delays in milliseconds, or none when an argument is not a whole number from 0 to an hour.
std::optional<std::vector<int>> delaysFrom(const QStringList& arguments) {
    std::vector<int> delays;
    for (const QString& argument : arguments) {
        bool number = false;
        const int delay = argument.toInt(&number);
        if (!number || delay < 0 || delay > 3'600'000) {
            return std::nullopt;
        }
        delays.push_back(delay);
    }
    return delays;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::optional<std::vector<int>> delays = delaysFrom(app.arguments().mid(1));
    if (!delays || delays->empty()) {
        std::fprintf(stderr, "usage: bench_diagnosis_sites DELAY_MS...\n");
        return 2;
    }

    const TestCertificates& certificates = TestCertificates::shared();
    if (!certificates.valid) {
        std::fprintf(stderr, "no certificates: %s\n", qPrintable(certificates.error));
        return 1;
    }
    DohStandIn resolver;
    if (!resolver.valid()) {
        std::fprintf(stderr, "the resolver stand-in did not start\n");
        return 1;
    }
    std::vector<std::unique_ptr<SiteStandIn>> sites;
    for (const int delay : *delays) {
        SiteScript script = SiteStandIn::normal();
        script.delay = std::chrono::milliseconds(delay);
        sites.push_back(std::make_unique<SiteStandIn>(script));
        if (!sites.back()->valid()) {
            std::fprintf(stderr, "a site stand-in did not start: %s\n",
                         qPrintable(sites.back()->error()));
            return 1;
        }
    }

    qvarn::bench::quitWhenInputCloses();

    std::printf("ca %s\n", certificates.authority.toDer().toBase64().constData());
    std::printf("resolver %s\n", qPrintable(resolver.url().toString()));
    for (const auto& site : sites) {
        std::printf("site %s\n", qPrintable(site->url().toString()));
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
