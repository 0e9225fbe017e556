#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <chrono>

#include "screens/screen_state.h"

namespace qvarn {

// The state of the first screen of every run. Behind the animated mark it clears tunnels an
// earlier run left, restores the session, checks for administrator rights and waits for the
// first release check, then sends the user on. Without administrator rights it switches to the
// administrator screen and stays there.
class SplashScreen : public ScreenState {
    Q_OBJECT
    QML_NAMED_ELEMENT(SplashScreenState)
    Q_PROPERTY(bool needsAdmin READ needsAdmin NOTIFY needsAdminChanged)

public:
    // The least time the splash stays, so the mark can finish drawing.
    static constexpr std::chrono::milliseconds minimumShowTime{4000};

    explicit SplashScreen(QObject* parent = nullptr);

    bool needsAdmin() const { return _needsAdmin; }

    // The administrator screen's restart: asks Windows to start this program again elevated,
    // then ends this instance.
    Q_INVOKABLE void relaunchElevated();
    // The administrator screen's close button.
    Q_INVOKABLE void close();

    // The PowerShell command that starts the executable elevated with the given arguments.
    static QString elevatedStartCommand(const QString& executablePath,
                                        const QStringList& arguments);

Q_SIGNALS:
    void needsAdminChanged();

protected:
    void attached() override;

private:
    QCoro::Task<> _navigateAfterDelay();

    bool _needsAdmin = false;
};

}  // namespace qvarn
