#include "screens/splash/splash_screen.h"

#include <QPointer>

#include "base/powershell_quote.h"
#include "base/windows_tools.h"
#include "connection/device_registration.h"
#include "platform/clock.h"
#include "platform/process_runner.h"
#include "platform/system_info.h"
#include "router/ui_host.h"
#include "scope/app_scope.h"
#include "session/session.h"
#include "updates/updater.h"
#include "vpn/admin_check.h"
#include "vpn/firewall/kill_switch.h"
#include "vpn/vpn_service.h"

namespace qvarn {

namespace {

// The runner resolves it to the system's own copy, as it does the bare tool name.
const QString kDetachedPowerShell = QStringLiteral("powershell.exe");

}  // namespace

SplashScreen::SplashScreen(QObject* parent) : ScreenState(parent) {}

void SplashScreen::attached() {
    _navigateAfterDelay();
}

QCoro::Task<> SplashScreen::_navigateAfterDelay() {
    QPointer<SplashScreen> self(this);
    QPointer<AppScope> app(&scope());
    // Before the leftover tunnels go: a switch that blocks keeps blocking without them.
    app->killSwitchProvider().startUp();
    try {
        co_await VpnService::instance().stopLeftoverTunnels();
    } catch (...) {
        // Whatever an earlier run left, this run starts; the connect flow stops engines again.
    }
    // The run's first release check, also when a cached required update has replaced the
    // splash meanwhile: only a check can lift that verdict for the next start.
    if (!app) {
        co_return;
    }
    QCoro::Task<> release = app->updaterProvider().bootstrap();
    if (!self) {
        co_return;
    }

    // All four run at once: the splash lasts as long as the slowest of them.
    AppScope& read = scope();
    QCoro::Task<bool> session = read.sessionProvider().bootstrap();
    QCoro::Task<> minimum = read.sleeper().sleep(minimumShowTime);
    QCoro::Task<bool> admin = isWindowsAdmin(read.systemInfo());
    const bool signedIn = co_await session;
    co_await minimum;
    const bool isAdmin = co_await admin;
    co_await release;

    // The root's update listener may have replaced the splash meanwhile; a screen on its way
    // out (still in the window's transition) counts as gone too.
    if (!self || ui().currentPath() != QLatin1String("/")) {
        co_return;
    }
    if (!isAdmin) {
        _needsAdmin = true;
        Q_EMIT needsAdminChanged();
        co_return;
    }
    if (read.updaterProvider().blocksApp()) {
        ui().go(QStringLiteral("/update-required"));
    } else if (signedIn) {
        // Runs on after the splash has gone; nobody waits for it.
        ensureDeviceRegistered(read.deviceRegistrationContext());
        ui().go(QStringLiteral("/home"));
    } else {
        ui().go(QStringLiteral("/login"));
    }
}

QString SplashScreen::elevatedStartCommand(const QString& executablePath,
                                           const QStringList& arguments) {
    // Both values stand in single-quoted literals, in which PowerShell expands nothing, so
    // neither a path nor an argument can add to the command.
    QString command =
        QStringLiteral("Start-Process -FilePath ") + powerShellSingleQuoted(executablePath);
    const QString joined = arguments.join(u' ');
    // Start-Process refuses an empty argument list, so none is passed when there is nothing
    // to pass.
    if (!joined.isEmpty()) {
        command += QStringLiteral(" -ArgumentList ") + powerShellSingleQuoted(joined);
    }
    command += QStringLiteral(" -Verb RunAs");
    return command;
}

void SplashScreen::relaunchElevated() {
    if (!isAttached()) {
        return;
    }
    const SystemInfo& system = scope().systemInfo();
    const QString command =
        elevatedStartCommand(system.executablePath(), system.startupArguments());
    ProcessRunner& processes = scope().processRunner();
    try {
        processes.launchDetached(kDetachedPowerShell, powerShellArguments(command));
    } catch (const std::exception& failure) {
        // The user sees why, and can try again from the same screen.
        ui().showSnack(QStringLiteral("Не удалось перезапустить: ") +
                       QString::fromUtf8(failure.what()));
        return;
    }
    // The elevated instance, if the user agrees, starts afresh with its own splash.
    processes.exitApplication(0);
}

void SplashScreen::close() {
    if (isAttached()) {
        scope().processRunner().exitApplication(0);
    }
}

}  // namespace qvarn
