// The benchmarks end their helper processes by closing the helpers' standard input, so a
// helper never outlives a crashed run.
#pragma once

#include <unistd.h>
#include <QCoreApplication>
#include <QSocketNotifier>

namespace qvarn::bench {

// Quits the application once standard input is closed (or fails). Call after the application
// object exists.
inline void quitWhenInputCloses() {
    auto* input =
        new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(input, &QSocketNotifier::activated, input, [input] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input->setEnabled(false);
            QCoreApplication::quit();
        }
    });
}

}  // namespace qvarn::bench
