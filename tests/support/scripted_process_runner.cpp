/*
 * Answers process requests from a script instead of starting anything, and logs them in call order
 * for tests to compare. The awaited calls log first, then give up a turn of the event loop, then
 * return or throw; what they need after the wait lives in the coroutine's own frame. Detached
 * starts answer at once and have their own list, so commandLines() leaves them out.
 */
#include "support/scripted_process_runner.h"

#include <qcoro/qcorotimer.h>

namespace qvarn::test {

QString ScriptedProcessRunner::Call::commandLine() const {
    // Nothing is quoted, so "cmd" with the single argument "/c net" reads the same as with "/c"
    // and "net".
    return (QStringList{program} + arguments).join(' ');
}

QCoro::Task<ProcessResult> ScriptedProcessRunner::run(QString program, QStringList arguments,
                                                      RunOptions options) {
    runs.append({program, arguments});
    // The answer is settled before the wait: a test may drop the runner while a run is still
    // pending, and the run must not reach back into it.
    const bool cannotStart = missing.contains(program);
    ProcessResult result;
    if (hanging.contains(program)) {
        // Without a time limit a hanging program still returns here, with timedOut false.
        result.timedOut = options.timeout.has_value();
    } else {
        result.exitCode = exitCodes.value(program, 0);
    }
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (cannotStart) {
        throw ProcessStartError((program + ": not found").toStdString());
    }
    co_return result;
}

QCoro::Task<std::unique_ptr<ChildProcess>> ScriptedProcessRunner::start(QString program,
                                                                        QStringList arguments,
                                                                        StartOptions) {
    runs.append({program, arguments});
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    throw ProcessStartError((program + ": not scripted").toStdString());
}

bool ScriptedProcessRunner::startDetached(const QString& program, const QStringList& arguments) {
    detachedStarts.append({program, arguments});
    return detachedStartsSucceed;
}

void ScriptedProcessRunner::launchDetached(const QString& program, const QStringList& arguments) {
    // Going through startDetached() logs the attempt once, failed or not.
    if (!startDetached(program, arguments)) {
        throw ProcessStartError((program + ": " + detachedStartFailure).toStdString());
    }
}

QStringList ScriptedProcessRunner::commandLines() const {
    QStringList lines;
    for (const Call& call : runs) {
        lines.append(call.commandLine());
    }
    return lines;
}

}  // namespace qvarn::test
