#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

#include "platform/user_identity.h"

namespace qvarn {

class ProcessRunner;
class SystemInfo;

// The argument the scheduled start passes, so the client knows it was not started by hand.
inline constexpr char autostartArgument[] = "--autostart";

// The Task Scheduler entry that starts the client when its user logs on, with the highest
// privileges the user has (the client needs administrator rights, and a task started this way
// asks no confirmation). The task is handed to schtasks as a task document: its settings keep
// a laptop on battery starting the client and never end a client that runs for days, which
// the short command-line form of schtasks cannot say. The task is the user's by the SID of
// the client's own token, in its name as in its document: a name like "ann" is shared by
// "PC\ann" and "CORP\ann", and one's task would replace the other's.
class AutostartTask {
public:
    AutostartTask(ProcessRunner& processes, const SystemInfo& system,
                  QString userSid = currentUserSid(),
                  std::chrono::milliseconds timeout = std::chrono::seconds(15));

    // The task's name for the user of that SID: one task per Windows account,
    // "Qvarn (S-1-5-21-…)". None when the text is not a SID.
    static std::optional<QString> taskNameFor(const QString& userSid);
    // Why the program's path cannot be started by the task, or none when it can: the path
    // must be absolute, and free of control characters, quotes and "%" (the scheduler expands
    // environment variables in it).
    static std::optional<QString> pathProblem(const QString& executablePath);
    // The task document (Task Scheduler's XML) for the user of that SID and that program.
    static QString taskDocument(const QString& userSid, const QString& executablePath);

    // Whether the task exists; none when schtasks could not tell (missing, hung, refused).
    QCoro::Task<std::optional<bool>> isRegistered();
    // Creates or replaces the task. Throws StateError with the reason.
    QCoro::Task<> registerTask();
    // Removes the task; a task that is not there counts as removed. Throws StateError.
    QCoro::Task<> removeTask();

private:
    // The task's name for this user. Throws StateError when there is none.
    QString taskName() const;

    ProcessRunner& _processes;
    const SystemInfo& _system;
    QString _userSid;
    std::chrono::milliseconds _timeout;
};

}  // namespace qvarn
