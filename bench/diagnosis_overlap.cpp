// Whether the fourteen site checks of one diagnosis run really overlap: the run's time as a
// ratio to its slowest single site, measured alone in the same program run, and how much longer
// the run took than that site (goal: at most 100 ms more; fourteen checks one after another
// would take several times as long). Every site and the encrypted resolver are loopback
// stand-ins; the sites hold their answer back for set delays. The stand-ins' TLS work runs in
// this same process and thread, so a run also pays every site's handshakes on both sides;
// delays of a second or more keep that small beside the waiting being measured.
//
//   build/default/bench/diagnosis_overlap [base delay ms] [step ms]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/timers.h"
#include "state/network_diagnosis.h"
#include "support/diagnosis/diagnosis_stand_ins.h"
#include "support/manual_timers.h"
#include "support/platform_doubles.h"
#include "support/task_runner.h"
#include "vpn/vpn_service.h"

using namespace qvarn;
using namespace qvarn::test;
using namespace std::chrono_literals;

namespace {

double elapsedMs(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int baseDelay = argc > 1 ? QString(argv[1]).toInt() : 1000;
    const int step = argc > 2 ? QString(argv[2]).toInt() : 40;

    DohStandIn doh;
    if (!doh.valid()) {
        std::fprintf(stderr, "the resolver stand-in did not start\n");
        return 1;
    }
    auto resolver = std::make_shared<TableResolver>();
    resolver->set(QStringLiteral("127.0.0.1"), {QStringLiteral("127.0.0.1")});

    auto context = std::make_shared<DiagnosisContext>();
    context->endpoints.dohUrl = doh.url();
    context->resolver = resolver;
    context->tls = standInClientTls();
    std::vector<std::unique_ptr<SiteStandIn>> sites;
    for (int i = 0; i < context->endpoints.targets.size(); ++i) {
        SiteScript script = SiteStandIn::normal();
        script.delay = std::chrono::milliseconds(baseDelay + i * step);
        sites.push_back(std::make_unique<SiteStandIn>(script));
        if (!sites.back()->valid()) {
            std::fprintf(stderr, "a site stand-in did not start: %s\n",
                         qPrintable(sites.back()->error()));
            return 1;
        }
        context->endpoints.targets[i].url = sites.back()->url();
    }

    // The site that holds its answer back longest, alone.
    const DiagnosisEndpoints::Target& last = context->endpoints.targets.last();
    QElapsedTimer single;
    single.start();
    const NetworkProbeResult alone =
        awaitTask(NetworkDiagnosisNotifier::_checkTargetSafely(context, last));
    const double slowest = elapsedMs(single);
    if (alone.verdict != ProbeVerdict::ok) {
        std::fprintf(stderr, "site %s: %s\n", qPrintable(last.label),
                     qPrintable(probeVerdictName(alone.verdict)));
        return 1;
    }

    // One whole run through the holder.
    ManualTimers timers;
    FakeClock clock;
    NetworkDiagnosisNotifier::Hooks hooks;
    hooks.vpnState = [] { return VpnState::disconnected; };
    NetworkDiagnosisNotifier holder(context, timers, clock, hooks);
    QElapsedTimer timer;
    timer.start();
    awaitTask(holder.refresh());
    const double run = elapsedMs(timer);
    if (!holder.state().diagnosis || holder.state().diagnosis->working(ProbeGroup::control) != 4) {
        std::fprintf(stderr, "the run did not find every site working\n");
        return 1;
    }

    std::printf("diagnosis run over %lld stand-in sites (answers held back %d..%d ms)\n",
                static_cast<long long>(context->endpoints.targets.size()), baseDelay,
                baseDelay + step * static_cast<int>(context->endpoints.targets.size() - 1));
    std::printf("  slowest single site      %8.1f ms\n", slowest);
    std::printf("  one run, all in parallel %8.1f ms\n", run);
    std::printf("  run / slowest site       %8.2f\n", run / slowest);
    std::printf("  run - slowest site       %8.1f ms (goal <= 100 ms: %s)\n", run - slowest,
                run - slowest <= 100 ? "met" : "NOT met");
    return 0;
}
