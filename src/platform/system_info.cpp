/*
 * Answers questions about the machine and this process by asking Qt, the Windows registry or the
 * elevation check anew on each call; nothing is cached here. Windows and other systems take
 * separate branches where Qt's general answer is not used.
 */
#include "platform/system_info.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPalette>
#include <QStandardPaths>
#include <QSysInfo>

#include "platform/elevation.h"

#ifdef Q_OS_WIN
#include <QSettings>
#endif

namespace qvarn {

namespace {

#ifdef Q_OS_WIN
QString windowsVersionValue(const QString& name) {
    QSettings key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                  QSettings::NativeFormat);
    // A missing value gives an empty string, not an error.
    return key.value(name).toString();
}
#endif

}  // namespace

QString HostSystemInfo::computerName() const {
    return QSysInfo::machineHostName();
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
    // Other systems have no such registry value, so the kernel version stands in.
    return QSysInfo::kernelVersion();
#endif
}

// Qt writes paths with forward slashes everywhere; these reach messages the user reads, so they
// are given the way the system writes them.
QString HostSystemInfo::executablePath() const {
    return QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
}

QString HostSystemInfo::executableFolder() const {
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
}

QString HostSystemInfo::applicationSupportFolder() const {
    // Qt builds this path from the organisation and application names, so they must be set before
    // the first call or the folder will differ.
    return QDir::toNativeSeparators(
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

QStringList HostSystemInfo::startupArguments() const {
    QStringList arguments = QCoreApplication::arguments();
    // The first entry is the program itself. The list can be empty, and removeFirst must not be
    // called on an empty list.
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
    // The value says whether apps are light, so 0 means dark. When it is missing, the default 1
    // gives light.
    return key.value("AppsUseLightTheme", 1).toInt() == 0;
#else
    // Without a setting to ask, the window colour decides. Lightness runs from 0 to 255: #202020
    // has 32 and counts as dark, #f0f0f0 has 240 and counts as light.
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightness() < 128;
#endif
}

bool HostSystemInfo::runsElevated() const {
    return processIsElevated();
}

}  // namespace qvarn
