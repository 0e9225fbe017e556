// What the start-up benchmark's programs report on standard output, one line per event:
// "frame" at the first frame on screen, "login" at the first frame of the login screen and
// "rss {kB}" once the first screen has had time to settle.

#pragma once

#include <QFile>
#include <QQuickWindow>
#include <QTimer>
#include <cstdio>

namespace qvarn::bench {

inline long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

inline void report(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Reports the first frame, then the resident memory `settleMs` after it.
inline void reportFirstFrame(QQuickWindow& window, int settleMs) {
    auto* once = new QMetaObject::Connection;
    *once = QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [once, settleMs] {
        QObject::disconnect(*once);
        delete once;
        report("frame");
        QTimer::singleShot(settleMs, [] {
            report(QByteArray("rss ").append(QByteArray::number(residentKb())).constData());
        });
    });
}

}  // namespace qvarn::bench
