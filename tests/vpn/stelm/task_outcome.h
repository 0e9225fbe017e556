#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <exception>

#include "base/state_error.h"
#include "support/platform_doubles.h"

namespace qvarn::test {

// Runs a task to its end on the event loop and tells how it ended.
inline std::exception_ptr runToEnd(QCoro::Task<> task) {
    const TaskOutcome<void> outcome = runTask(std::move(task), 120000);
    if (!outcome.finished) {
        qFatal("task did not finish within two minutes");
    }
    return outcome.error;
}

// The StateError message a task failed with; "(no failure)", or "(other) " and the text of
// any other error.
inline QString failureOf(QCoro::Task<> task) {
    const std::exception_ptr failure = runToEnd(std::move(task));
    if (!failure) {
        return QStringLiteral("(no failure)");
    }
    try {
        std::rethrow_exception(failure);
    } catch (const StateError& error) {
        return error.message();
    } catch (const std::exception& error) {
        return QStringLiteral("(other) ") + QString::fromUtf8(error.what());
    }
    return QStringLiteral("(other) unknown");
}

}  // namespace qvarn::test
