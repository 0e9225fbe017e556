// Start-up and memory: the time from starting the client to the splash's first frame, and its
// resident memory once the splash has settled, against a bare Qt Quick program (one window, one
// text) built in the same tree and started the same way in the same run, and against the same
// bare program with Qt Quick Controls in the Material style, which the client's window is
// built on (goals against that one: first frame at most 1.2 x, memory at most 1.15 x). Also the
// time to the login screen's first frame, which includes the splash's minimum of four seconds. The
// programs are started afresh for every round; the figures are medians. Runs on the display it is
// given, or on the offscreen platform when there is none (`xvfb-run -a build/bench/bench/startup`
// for a real X server).
//
//   build/bench/bench/startup [rounds] [settle ms]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "support/winhost/winhost.h"

namespace {

struct Start {
    double frameMs = -1;
    double loginMs = -1;
    long rssKb = -1;
};

// Starts one program and reads its report lines until it has said all it will.
Start measure(const QString& program, const QStringList& arguments, bool waitForLogin,
              const QProcessEnvironment& environment) {
    Start start;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    while (clock.elapsed() < 30000) {
        if (!process.canReadLine() && !process.waitForReadyRead(1000)) {
            if (process.state() == QProcess::NotRunning) {
                break;
            }
            continue;
        }
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            const double now = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            if (line == "frame") {
                start.frameMs = now;
            } else if (line == "login") {
                start.loginMs = now;
            } else if (line.startsWith("rss ")) {
                start.rssKb = line.mid(4).toLong();
            }
        }
        if (start.rssKb >= 0 && (!waitForLogin || start.loginMs >= 0)) {
            break;
        }
    }
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
    return start;
}

template <typename T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? T{} : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? QString(argv[1]).toInt() : 5;
    const QString settleMs = argc > 2 ? QString(argv[2]) : QStringLiteral("2500");

    // The client's start-up stops tunnels left by an earlier run and checks for administrator
    // rights with the Windows tools: the simulated host's look-alikes answer on PATH.
    qvarn::test::WinHost host;
    if (!host.isValid()) {
        std::fprintf(stderr, "cannot set up the simulated Windows host\n");
        return 1;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QVARN_BENCH_SUPPORT"), host.supportFolder());
    environment.insert(QStringLiteral("QVARN_BENCH_EXE"), host.exeFolder());
    if (!environment.contains(QStringLiteral("DISPLAY")) &&
        !environment.contains(QStringLiteral("QT_QPA_PLATFORM"))) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    const QString platform =
        environment.value(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    const QString folder = QCoreApplication::applicationDirPath();
    std::vector<double> bareFrame, controlsFrame, appFrame, appLogin;
    std::vector<long> bareRss, controlsRss, appRss;
    for (int round = 0; round < rounds; ++round) {
        const Start bare =
            measure(folder + QStringLiteral("/bench_bare_quick"), {settleMs}, false, environment);
        const Start controls = measure(folder + QStringLiteral("/bench_bare_quick"),
                                       {settleMs, QStringLiteral("controls")}, false, environment);
        const Start ours =
            measure(folder + QStringLiteral("/bench_app_start"), {settleMs}, true, environment);
        if (bare.frameMs < 0 || bare.rssKb < 0 || controls.frameMs < 0 || controls.rssKb < 0 ||
            ours.frameMs < 0 || ours.rssKb < 0) {
            std::fprintf(stderr, "round %d: a program did not report its first frame\n", round);
            return 1;
        }
        bareFrame.push_back(bare.frameMs);
        bareRss.push_back(bare.rssKb);
        controlsFrame.push_back(controls.frameMs);
        controlsRss.push_back(controls.rssKb);
        appFrame.push_back(ours.frameMs);
        appRss.push_back(ours.rssKb);
        if (ours.loginMs >= 0) {
            appLogin.push_back(ours.loginMs);
        }
    }

    const double frameRatio = median(appFrame) / median(controlsFrame);
    const double rssRatio =
        static_cast<double>(median(appRss)) / static_cast<double>(median(controlsRss));
    QFile loadAverage(QStringLiteral("/proc/loadavg"));
    const QByteArray load = loadAverage.open(QIODevice::ReadOnly)
                                ? loadAverage.readAll().split(' ').mid(0, 3).join(' ')
                                : QByteArray("?");
    std::printf(
        "startup: %d rounds, platform %s, memory read %s ms after the first frame, "
        "load average %s\n",
        rounds, qPrintable(platform), qPrintable(settleMs), load.constData());
    const auto verdict = [](double ratio, double goal) {
        return ratio <= goal ? "met" : "NOT met";
    };
    std::printf("%-26s %10s %10s %10s | %11s %17s\n", "", "bare Quick", "+Controls", "client",
                "client/bare", "client/+Controls");
    std::printf("%-26s %8.1fms %8.1fms %8.1fms | %11.2f %6.2f %-7s (goal <= 1.20)\n",
                "first frame (splash)", median(bareFrame), median(controlsFrame), median(appFrame),
                median(appFrame) / median(bareFrame), frameRatio, verdict(frameRatio, 1.2));
    std::printf("%-26s %8.1fMB %8.1fMB %8.1fMB | %11.2f %6.2f %-7s (goal <= 1.15)\n",
                "resident memory (settled)", static_cast<double>(median(bareRss)) / 1024.0,
                static_cast<double>(median(controlsRss)) / 1024.0,
                static_cast<double>(median(appRss)) / 1024.0,
                static_cast<double>(median(appRss)) / static_cast<double>(median(bareRss)),
                rssRatio, verdict(rssRatio, 1.15));
    if (appLogin.empty()) {
        std::printf("login screen: not reached\n");
    } else {
        std::printf("%-26s %10s %10s %8.1fms | the splash shows for at least 4000 ms\n",
                    "first frame (login)", "", "", median(appLogin));
    }
    return 0;
}
