#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "platform/process_runner.h"

namespace qvarn::test {

// Starts nothing: every run is answered from the script on the next turn of the event loop.
// Records what was run, started detached and which exit was asked for, so tests see the
// order of the calls and whether the program would have ended.
class ScriptedProcessRunner final : public ProcessRunner {
public:
    struct Call {
        QString program;
        QStringList arguments;
        // Program and arguments joined by single spaces.
        QString commandLine() const;
    };

    QCoro::Task<ProcessResult> run(QString program, QStringList arguments,
                                   RunOptions options = {}) override;
    // Long-lived children are not scripted: always a start failure.
    QCoro::Task<std::unique_ptr<ChildProcess>> start(QString program, QStringList arguments,
                                                     StartOptions options = {}) override;
    bool startDetached(const QString& program, const QStringList& arguments) override;
    // Fails, when detached starts fail, with the program and detachedStartFailure.
    void launchDetached(const QString& program, const QStringList& arguments) override;
    void exitApplication(int exitCode) override { exitRequests.append(exitCode); }

    QStringList commandLines() const;

    // The script. Programs are named as they are run ("cmd", "taskkill").
    QHash<QString, int> exitCodes;  // other programs exit with 0
    QStringList missing;            // these cannot be started
    QStringList hanging;            // these end only by the run's time limit (timedOut)
    bool detachedStartsSucceed = true;
    QString detachedStartFailure = "failed to start";  // the reason a failed start gives

    // What happened.
    QList<Call> runs;
    QList<Call> detachedStarts;
    QList<int> exitRequests;
};

}  // namespace qvarn::test
