#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QString>
#include <chrono>
#include <optional>

#include "screens/screen_state.h"

namespace qvarn {

// The card with which an account made by e-mail links a Telegram account: it asks for a link
// code, opens the bot, and reloads the account every 2 seconds until the bot has linked it.
class LinkTelegramCardState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // Empty when there is no code.
    Q_PROPERTY(QString code READ codeText NOTIFY changed)
    // Empty when the last start did not fail.
    Q_PROPERTY(QString error READ errorText NOTIFY changed)

public:
    static constexpr std::chrono::milliseconds tickInterval{2000};

    explicit LinkTelegramCardState(QObject* parent = nullptr);

    bool busy() const { return _busy; }
    const std::optional<QString>& code() const { return _code; }
    QString codeText() const { return _code.value_or(QString()); }
    const std::optional<QString>& error() const { return _error; }
    QString errorText() const { return _error.value_or(QString()); }
    bool timerRunning() const { return _timer.has_value(); }

    // The card was tapped: starts a link unless one is being started or waited for.
    Q_INVOKABLE void tap();
    // Gets a link code and opens the bot, then checks every 2 seconds. Never fails: a failed
    // start shows its text form under the title.
    QCoro::Task<> start();
    // One check of the account; failures are ignored, the next tick tries again.
    QCoro::Task<> tick();

Q_SIGNALS:
    void changed();

private:
    // A periodic timer on the app's sleeper; ends when _timer no longer names it.
    QCoro::Task<> runTimer(quint64 timer);

    // The running 2-second timer; none when no timer runs.
    std::optional<quint64> _timer;
    quint64 _timersStarted = 0;
    bool _busy = false;
    std::optional<QString> _code;
    std::optional<QString> _error;
};

}  // namespace qvarn
