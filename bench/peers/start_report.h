// What the start-up benchmark's programs report on standard output, one line per event:
// "frame" at the first frame on screen, "login" at the first frame of the login screen and
// "rss {kB}" once the first screen has had time to settle.

#pragma once

#include <QFile>
#include <QQuickWindow>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "../resident_memory.h"

namespace qvarn::bench {

inline void report(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Runs `action` at the window's first frame only. Frames are announced from the render thread
// and queued here, so several may be on their way before the first is handled.
template <typename Action>
void onFirstFrame(QQuickWindow& window, Action action) {
    auto done = std::make_shared<bool>(false);
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection =
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [done, connection, action] {
            if (*done) {
                return;
            }
            *done = true;
            QObject::disconnect(*connection);
            action();
        });
}

// Reports the first frame, then the resident memory `settleMs` after it.
inline void reportFirstFrame(QQuickWindow& window, int settleMs) {
    onFirstFrame(window, [settleMs] {
        report("frame");
        QTimer::singleShot(settleMs, [] {
            report(QByteArray("rss ").append(QByteArray::number(residentKb())).constData());
        });
    });
}

}  // namespace qvarn::bench
