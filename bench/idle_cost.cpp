// Idle cost: what the client takes from the machine while the user does nothing. The client
// (`bench_idle_client`: its own start-up, signed in on the backend stand-in, settled on the
// home screen) is held in four states in turn, disconnected or connected, window shown or
// hidden to the tray; in each it is sampled for a while: CPU time as a percentage of one core,
// and wake-ups per second (context switches of its threads). In the same run a bare Qt
// Quick window whose 220 px disc scales with the same 2 s pulse (`bench_bare_quick ... pulse`)
// is sampled the same way: the least a window with that pulse costs. Goals: connected and
// shown at most 1.5 x the bare pulse; hidden at most 0.5 % of a core.
// Runs on the display it is given, or on the offscreen platform when there is none
// (`xvfb-run -a build/bench/bench/idle_cost` for an X server).
//
//   idle_cost [seconds per state] [settle seconds]

#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <cstdio>
#include <optional>

namespace {

struct Counters {
    double cpuSeconds = 0;
    // Context switches so far, by thread.
    QHash<QString, qint64> switches;
};

// Context switches between two readings, over the threads alive at both.
qint64 switchesBetween(const Counters& before, const Counters& after) {
    qint64 total = 0;
    for (auto thread = after.switches.cbegin(); thread != after.switches.cend(); ++thread) {
        total += thread.value() - before.switches.value(thread.key(), thread.value());
    }
    return total;
}

// User and system time of the whole process, and the context switches of each living thread.
std::optional<Counters> readCounters(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray text = stat.readAll();
    // The fields after the command name, which may itself hold spaces and parentheses.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) {
        return std::nullopt;
    }
    Counters counters;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    counters.cpuSeconds = (fields[11].toDouble() + fields[12].toDouble()) / ticks;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") ||
                line.startsWith("nonvoluntary_ctxt_switches:")) {
                counters.switches[task] += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
            }
        }
    }
    return counters;
}

struct Sample {
    double cpuPercent = -1;
    double wakeupsPerSecond = -1;
};

Sample sample(qint64 pid, int seconds) {
    const std::optional<Counters> before = readCounters(pid);
    QElapsedTimer clock;
    clock.start();
    QThread::sleep(static_cast<unsigned long>(seconds));
    const std::optional<Counters> after = readCounters(pid);
    const double wall = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    if (!before || !after) {
        return {};
    }
    return {100.0 * (after->cpuSeconds - before->cpuSeconds) / wall,
            static_cast<double>(switchesBetween(*before, *after)) / wall};
}

// Waits for one line from the program; empty when it ended or said nothing in time.
QByteArray readLine(QProcess& process, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!process.canReadLine()) {
        if (process.state() == QProcess::NotRunning || clock.elapsed() > limitMs) {
            return {};
        }
        process.waitForReadyRead(200);
    }
    return process.readLine().trimmed();
}

bool tell(QProcess& client, const QByteArray& command) {
    client.write(command + '\n');
    client.waitForBytesWritten(1000);
    return readLine(client, 10000) == "ok";
}

void stop(QProcess& process) {
    process.closeWriteChannel();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly)
               ? QString::fromLatin1(file.readAll().split(' ').mid(0, 3).join(' '))
               : QStringLiteral("?");
}

void printRow(const char* name, const Sample& figures, const Sample& bare) {
    std::printf("  %-30s %7.2f %% %9.1f /s", name, figures.cpuPercent, figures.wakeupsPerSecond);
    if (bare.cpuPercent > 0) {
        std::printf("   %6.2f x", figures.cpuPercent / bare.cpuPercent);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? QString(argv[1]).toInt() : 30;
    const int settleSeconds = argc > 2 ? QString(argv[2]).toInt() : 3;
    const QString folder = QCoreApplication::applicationDirPath();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!environment.contains(QStringLiteral("DISPLAY")) &&
        !environment.contains(QStringLiteral("WAYLAND_DISPLAY"))) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    std::printf("load average at start: %s\n", qPrintable(loadAverage()));

    QProcess client;
    client.setProcessEnvironment(environment);
    client.setStandardErrorFile(QProcess::nullDevice());
    client.start(folder + QStringLiteral("/bench_idle_client"));
    if (readLine(client, 60000) != "ready") {
        std::fprintf(stderr, "the client did not reach its home screen\n");
        stop(client);
        return 1;
    }

    const struct {
        const char* name;
        QByteArrayList commands;
    } states[] = {
        {"disconnected, shown", {}},
        {"connected, shown", {"connected"}},
        {"connected, hidden", {"hide"}},
        {"disconnected, hidden", {"disconnected"}},
    };
    Sample figures[4];
    for (int index = 0; index < 4; ++index) {
        for (const QByteArray& command : states[index].commands) {
            if (!tell(client, command)) {
                std::fprintf(stderr, "the client did not take \"%s\"\n", command.constData());
                stop(client);
                return 1;
            }
        }
        QThread::sleep(static_cast<unsigned long>(settleSeconds));
        figures[index] = sample(client.processId(), seconds);
    }
    stop(client);

    QProcess bare;
    bare.setProcessEnvironment(environment);
    bare.setStandardErrorFile(QProcess::nullDevice());
    bare.start(folder + QStringLiteral("/bench_bare_quick"),
               {QString::number(1000000), QStringLiteral("pulse")});
    if (readLine(bare, 30000) != "frame") {
        std::fprintf(stderr, "the bare pulse window showed no frame\n");
        stop(bare);
        return 1;
    }
    QThread::sleep(static_cast<unsigned long>(settleSeconds));
    const Sample barePulse = sample(bare.processId(), seconds);
    stop(bare);

    std::printf("%d s per state; load average at end: %s\n", seconds, qPrintable(loadAverage()));
    std::printf("  %-30s %9s %12s   %s\n", "", "CPU", "wake-ups", "/bare pulse");
    printRow("bare pulse window", barePulse, barePulse);
    for (int index = 0; index < 4; ++index) {
        printRow(states[index].name, figures[index], barePulse);
    }
    std::printf(
        "goals: connected, shown <= 1.50 x the bare pulse (%.2f); hidden <= 0.5 %% "
        "(%.2f %% connected, %.2f %% disconnected)\n",
        figures[1].cpuPercent / barePulse.cpuPercent, figures[2].cpuPercent, figures[3].cpuPercent);
    return 0;
}
