#pragma once

#include <QObject>
#include <chrono>
#include <memory>

namespace qvarn {

class SystemInfo;
class TimerHandle;
class Timers;

// Whether the operating system asks applications for a dark appearance, watched while the
// program runs: on Windows the user can flip "AppsUseLightTheme" at any time.
class ColorSchemeWatcher : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool prefersDark() const = 0;

Q_SIGNALS:
    // prefersDark() answers differently from before.
    void prefersDarkChanged();
};

// Asks the system again every second. Qt 6.4 has no signal for a change of the system's colour
// scheme, and reading one registry value a second costs next to nothing.
class PollingColorSchemeWatcher final : public ColorSchemeWatcher {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds pollInterval{1000};

    // The timers are the watcher's own, apart from the client's background timers.
    explicit PollingColorSchemeWatcher(const SystemInfo& system,
                                       std::unique_ptr<Timers> timers = nullptr,
                                       QObject* parent = nullptr);
    ~PollingColorSchemeWatcher() override;

    bool prefersDark() const override { return _dark; }

private:
    void poll();

    const SystemInfo& _system;
    std::unique_ptr<Timers> _timers;
    std::unique_ptr<TimerHandle> _poll;
    bool _dark = false;
};

}  // namespace qvarn
