/*
 * Joins two start-up choices behind one change signal: connecting on start lives in the settings
 * store, starting at log-on in the scheduled task. Task operations are coroutines, and the busy
 * flag lets one run at a time. Each holds a QPointer to this object, since it may be destroyed
 * while they wait, and checks it before touching members again.
 */
#include "platform/startup_settings.h"

#include <QPointer>

#include "platform/settings_store.h"

namespace qvarn {

StartupSettingsNotifier::StartupSettingsNotifier(SettingsStore& settings, AutostartTask task,
                                                 QObject* parent)
    : QObject(parent), _settings(settings), _task(std::move(task)) {}

bool StartupSettingsNotifier::connectOnStart() const {
    return _settings.boolean(QLatin1String(connectOnStartKey)).value_or(false);
}

bool StartupSettingsNotifier::setConnectOnStart(bool wanted) {
    const bool stored = _settings.setBoolean(QLatin1String(connectOnStartKey), wanted);
    Q_EMIT changed();
    return stored;
}

void StartupSettingsNotifier::setBusy(bool busy) {
    _busy = busy;
    Q_EMIT changed();
}

QCoro::Task<> StartupSettingsNotifier::readTask() {
    QPointer<StartupSettingsNotifier> self(this);
    const std::optional<bool> registered = co_await _task.isRegistered();
    if (self) {
        // No signal here: callers announce the new value through setBusy(false). An unknown answer
        // counts as not registered.
        _launchAtLogon = registered.value_or(false);
    }
}

QCoro::Task<> StartupSettingsNotifier::refreshLaunchAtLogon() {
    if (_busy) {
        co_return;
    }
    QPointer<StartupSettingsNotifier> self(this);
    setBusy(true);
    co_await readTask();
    if (self) {
        setBusy(false);
    }
}

QCoro::Task<> StartupSettingsNotifier::setLaunchAtLogon(bool wanted) {
    if (_busy) {
        co_return;
    }
    QPointer<StartupSettingsNotifier> self(this);
    setBusy(true);
    // Kept for later because co_await is not allowed inside a catch handler, and the task must be
    // read back after a failure too.
    std::exception_ptr failure;
    try {
        if (wanted) {
            co_await _task.registerTask();
        } else {
            co_await _task.removeTask();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    // Whatever was asked, the switch shows the task as Task Scheduler has it now.
    co_await readTask();
    if (!self) {
        co_return;
    }
    // Busy ends before the rethrow, so a failed change does not block the next one.
    setBusy(false);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace qvarn
