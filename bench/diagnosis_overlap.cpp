// Whether the fourteen site checks of one diagnosis run really overlap: the run's time as a
// ratio to its slowest single site, measured alone in the same program run, and how much longer
// the run took than that site (goal: at most 100 ms more; fourteen checks one after another
// would take several times as long). Every site and the encrypted resolver are loopback
// stand-ins that hold their answer back for set delays; they run in a helper process of their
// own (`bench_diagnosis_sites`), so this process pays only the client's side of every
// handshake, as the client on a real network does. Each round measures the slowest site alone
// and then one whole run; the summary takes the medians, since the first round also pays the
// one-time loading of the TLS stack.
//
//   build/default/bench/diagnosis_overlap [base delay ms] [step ms] [rounds]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSslCertificate>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "diagnosis/network_diagnosis.h"
#include "platform/timers.h"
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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The stand-in sites' helper process: started with one delay per site, it prints its
// certificate authority, the resolver's URL and one URL per site, then "ready".
class SitesPeer {
public:
    QSslCertificate authority;
    QUrl resolver;
    QList<QUrl> sites;

    // Empty when the helper is ready, otherwise what went wrong.
    QString start(const QString& program, const std::vector<int>& delays, int limitMs) {
        QStringList arguments;
        for (const int delay : delays) {
            arguments.append(QString::number(delay));
        }
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(program, arguments);
        if (!_process.waitForStarted(limitMs)) {
            return QStringLiteral("cannot start %1: %2").arg(program, _process.errorString());
        }
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            while (_process.canReadLine()) {
                const QString line = QString::fromUtf8(_process.readLine()).trimmed();
                if (line == QLatin1String("ready")) {
                    return complete(delays.size());
                }
                take(line);
            }
            if (_process.state() == QProcess::NotRunning) {
                return QStringLiteral("%1 ended before it was ready (exit code %2)")
                    .arg(program)
                    .arg(_process.exitCode());
            }
            const qint64 left = limitMs - waited.elapsed();
            if (left <= 0) {
                return QStringLiteral("%1 was not ready within %2 ms").arg(program).arg(limitMs);
            }
            _process.waitForReadyRead(static_cast<int>(left));
        }
    }

    qint64 processId() const { return _process.processId(); }

    ~SitesPeer() {
        // Closing its input ends the helper; kill only what is still there after that.
        if (_process.state() == QProcess::NotRunning) {
            return;
        }
        _process.closeWriteChannel();
        if (!_process.waitForFinished(3000)) {
            _process.kill();
            _process.waitForFinished(3000);
        }
    }

private:
    void take(const QString& line) {
        const QString item = line.section(' ', 0, 0);
        const QString value = line.section(' ', 1);
        if (item == QLatin1String("ca")) {
            const QList<QSslCertificate> certificates =
                QSslCertificate::fromData(QByteArray::fromBase64(value.toLatin1()), QSsl::Der);
            if (!certificates.isEmpty()) {
                authority = certificates.first();
            }
        } else if (item == QLatin1String("resolver")) {
            resolver = QUrl(value);
        } else if (item == QLatin1String("site")) {
            sites.append(QUrl(value));
        }
    }

    QString complete(size_t expectedSites) const {
        if (authority.isNull()) {
            return QStringLiteral("the helper gave no certificate authority");
        }
        if (!resolver.isValid() || resolver.host() != QLatin1String("127.0.0.1")) {
            return QStringLiteral("the helper gave no loopback resolver");
        }
        if (static_cast<size_t>(sites.size()) != expectedSites) {
            return QStringLiteral("the helper gave %1 sites, not %2")
                .arg(sites.size())
                .arg(expectedSites);
        }
        for (const QUrl& site : sites) {
            if (!site.isValid() || site.host() != QLatin1String("127.0.0.1")) {
                return QStringLiteral("the helper gave a site off loopback: ") + site.toString();
            }
        }
        return {};
    }

    QProcess _process;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int baseDelay = argc > 1 ? QString(argv[1]).toInt() : 1000;
    const int step = argc > 2 ? QString(argv[2]).toInt() : 40;
    const int rounds = std::max(1, argc > 3 ? QString(argv[3]).toInt() : 5);

    auto context = std::make_shared<DiagnosisContext>();
    std::vector<int> delays;
    for (int i = 0; i < context->endpoints.targets.size(); ++i) {
        delays.push_back(baseDelay + i * step);
    }
    SitesPeer peer;
    const QString peerProgram =
        QCoreApplication::applicationDirPath() + QStringLiteral("/bench_diagnosis_sites");
    // Making the certificate authority takes the helper a few openssl runs.
    if (const QString failure = peer.start(peerProgram, delays, 30'000); !failure.isEmpty()) {
        std::fprintf(stderr, "the stand-in sites did not start: %s\n", qPrintable(failure));
        return 1;
    }

    auto resolver = std::make_shared<TableResolver>();
    resolver->set(QStringLiteral("127.0.0.1"), {QStringLiteral("127.0.0.1")});
    context->endpoints.dohUrl = peer.resolver;
    context->resolver = resolver;
    context->tls = standInClientTls(peer.authority);
    for (int i = 0; i < context->endpoints.targets.size(); ++i) {
        context->endpoints.targets[i].url = peer.sites[i];
    }
    const DiagnosisEndpoints::Target& last = context->endpoints.targets.last();

    ManualTimers timers;
    FakeClock clock;
    NetworkDiagnosisNotifier::Hooks hooks;
    hooks.vpnState = [] { return VpnState::disconnected; };
    NetworkDiagnosisNotifier holder(context, timers, clock, hooks);

    std::printf(
        "diagnosis run over %lld stand-in sites (answers held back %d..%d ms), "
        "sites in process %lld\n",
        static_cast<long long>(context->endpoints.targets.size()), baseDelay,
        baseDelay + step * static_cast<int>(context->endpoints.targets.size() - 1),
        static_cast<long long>(peer.processId()));
    std::printf("  round  slowest site      one run  run/slowest  run-slowest\n");
    std::vector<double> slowestTimes;
    std::vector<double> runTimes;
    std::vector<double> overs;
    for (int round = 1; round <= rounds; ++round) {
        // The site that holds its answer back longest, alone.
        QElapsedTimer single;
        single.start();
        const NetworkProbeResult alone =
            awaitTask(NetworkDiagnosisNotifier::checkTargetSafely(context, last));
        const double slowest = elapsedMs(single);
        if (alone.verdict != ProbeVerdict::ok) {
            std::fprintf(stderr, "site %s: %s\n", qPrintable(last.label),
                         qPrintable(probeVerdictName(alone.verdict)));
            return 1;
        }

        // One whole run through the holder.
        QElapsedTimer timer;
        timer.start();
        awaitTask(holder.refresh());
        const double run = elapsedMs(timer);
        const std::optional<NetworkDiagnosis>& diagnosis = holder.state().diagnosis;
        if (!diagnosis || diagnosis->working(ProbeGroup::control) != 4 ||
            diagnosis->working(ProbeGroup::neutral) != 4 ||
            diagnosis->working(ProbeGroup::restricted) != 6) {
            std::fprintf(stderr, "the run did not find every site working\n");
            return 1;
        }
        std::printf("  %5d  %9.1f ms  %9.1f ms  %11.2f  %8.1f ms\n", round, slowest, run,
                    run / slowest, run - slowest);
        std::fflush(stdout);
        slowestTimes.push_back(slowest);
        runTimes.push_back(run);
        overs.push_back(run - slowest);
    }

    const double slowest = median(slowestTimes);
    const double run = median(runTimes);
    const double over = median(overs);
    std::printf("medians of %d rounds\n", rounds);
    std::printf("  slowest single site      %8.1f ms\n", slowest);
    std::printf("  one run, all in parallel %8.1f ms\n", run);
    std::printf("  run / slowest site       %8.2f\n", run / slowest);
    std::printf("  run - slowest site       %8.1f ms (goal <= 100 ms: %s)\n", over,
                over <= 100 ? "met" : "NOT met");
    return 0;
}
