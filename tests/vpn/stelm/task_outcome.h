#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <exception>

#include "platform/state_error.h"
#include "support/platform_doubles.h"

namespace qvarn::test {

// Runs a task to its end on the event loop and tells how it ended. QCoro::waitFor (0.8) never
// returns when the task throws, so failing operations are driven through this instead.
inline std::exception_ptr runToEnd(QCoro::Task<> task) {
    bool finished = false;
    std::exception_ptr failure;
    auto runner = [](QCoro::Task<> inner, bool& done, std::exception_ptr& error) -> QCoro::Task<> {
        try {
            co_await std::move(inner);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    }(std::move(task), finished, failure);
    if (!spinUntil([&] { return finished; }, 120000)) {
        qFatal("task did not finish within two minutes");
    }
    return failure;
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
