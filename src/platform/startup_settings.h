#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>

#include "platform/autostart_task.h"

namespace qvarn {

class SettingsStore;

// What happens when the client starts: whether Windows starts it at the user's log-on (the
// scheduled task, read from Task Scheduler itself, so the switch follows a task removed by
// hand), and whether it connects on its own once it is up.
class StartupSettingsNotifier : public QObject {
    Q_OBJECT

public:
    static constexpr const char* connectOnStartKey = "qv_connect_on_start";

    StartupSettingsNotifier(SettingsStore& settings, AutostartTask task, QObject* parent = nullptr);

    // The task as last read (false until read, and while it could not be read).
    bool launchAtLogon() const { return _launchAtLogon; }
    // A read or a change of the task is under way.
    bool launchAtLogonBusy() const { return _busy; }
    bool connectOnStart() const;

    // Reads the task anew; a read or change under way already gives the answer.
    QCoro::Task<> refreshLaunchAtLogon();
    // Creates or removes the task, then reads it back. Ignored while busy. Throws StateError
    // when the change failed; the state then shows the task as it is.
    QCoro::Task<> setLaunchAtLogon(bool wanted);
    // Stores the choice; false when the store could not keep it (it applies for this run).
    bool setConnectOnStart(bool wanted);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> readTask();
    void setBusy(bool busy);

    SettingsStore& _settings;
    AutostartTask _task;
    bool _launchAtLogon = false;
    bool _busy = false;
};

}  // namespace qvarn
