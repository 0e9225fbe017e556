#include "support/scripted_process_runner.h"

#include <qcoro/qcorotimer.h>

namespace qvarn::test {

QString ScriptedProcessRunner::Call::commandLine() const {
    return (QStringList{program} + arguments).join(' ');
}

QCoro::Task<ProcessResult> ScriptedProcessRunner::run(QString program, QStringList arguments,
                                                      RunOptions options) {
    runs.append({program, arguments});
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (missing.contains(program)) {
        throw ProcessStartError((program + ": not found").toStdString());
    }
    ProcessResult result;
    if (hanging.contains(program)) {
        result.timedOut = options.timeout.has_value();
        result.exitCode = -1;
        co_return result;
    }
    result.exitCode = exitCodes.value(program, 0);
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

QStringList ScriptedProcessRunner::commandLines() const {
    QStringList lines;
    for (const Call& call : runs) {
        lines.append(call.commandLine());
    }
    return lines;
}

}  // namespace qvarn::test
