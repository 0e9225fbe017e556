/*
 * Answers each question about the machine and the running program when it is asked, keeping
 * nothing between calls. Account, product, build and appearance take a Windows branch that reads
 * environment variables or the registry, and elsewhere a branch that asks the environment or Qt;
 * the rest goes to Qt on every system. Paths and arguments come from the application object, so it
 * must exist first.
 */
#include "platform/system_info.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QStandardPaths>
#include <QSysInfo>

#ifdef Q_OS_WIN
#include <QSettings>
#endif

namespace qvarn {

namespace {

#ifdef Q_OS_WIN
QString windowsVersionValue(const QString& name) {
    // A missing key or value gives an invalid QVariant, which turns into an empty string.
    QSettings key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                  QSettings::NativeFormat);
    return key.value(name).toString();
}
#endif

}  // namespace

QString HostSystemInfo::computerName() const {
    return QSysInfo::machineHostName();
}

QString HostSystemInfo::userAccount() const {
#ifdef Q_OS_WIN
    const QString domain = qEnvironmentVariable("USERDOMAIN");
    const QString user = qEnvironmentVariable("USERNAME");
    return domain.isEmpty() ? user : domain + QLatin1Char('\\') + user;
#else
    return qEnvironmentVariable("USER");
#endif
}

QString HostSystemInfo::productName() const {
#ifdef Q_OS_WIN
    return windowsVersionValue("ProductName");
#else
    return QSysInfo::prettyProductName();
#endif
}

QString HostSystemInfo::buildNumber() const {
#ifdef Q_OS_WIN
    return windowsVersionValue("CurrentBuildNumber");
#else
    return QSysInfo::kernelVersion();
#endif
}

QString HostSystemInfo::executablePath() const {
    return QCoreApplication::applicationFilePath();
}

QString HostSystemInfo::executableFolder() const {
    return QCoreApplication::applicationDirPath();
}

QString HostSystemInfo::applicationSupportFolder() const {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QStringList HostSystemInfo::startupArguments() const {
    QStringList arguments = QCoreApplication::arguments();
    // removeFirst() needs a non-empty list. {"qvarn", "--x"} becomes {"--x"}.
    if (!arguments.isEmpty()) {
        arguments.removeFirst();
    }
    return arguments;
}

bool HostSystemInfo::prefersDarkAppearance() const {
#ifdef Q_OS_WIN
    QSettings key(
        "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
        QSettings::NativeFormat);
    // A missing value counts as 1, so the appearance is light unless the setting reads as 0.
    return key.value("AppsUseLightTheme", 1).toInt() == 0;
#else
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    // Lightness runs from 0 to 255: 127 is still dark, 128 is light.
    return window.lightness() < 128;
#endif
}

}  // namespace qvarn
