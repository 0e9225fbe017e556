#pragma once

#include <QString>
#include <QStringList>

namespace qvarn {

// Facts about this computer and this program.
class SystemInfo {
public:
    virtual ~SystemInfo() = default;

    virtual QString computerName() const = 0;
    // The Windows product name ("Windows 10 Pro") and build number ("22631"); on other systems
    // the closest equivalents.
    virtual QString productName() const = 0;
    virtual QString buildNumber() const = 0;
    virtual QString executablePath() const = 0;
    virtual QString executableFolder() const = 0;
    virtual QString applicationSupportFolder() const = 0;
    // The arguments the program was started with, without the program itself.
    virtual QStringList startupArguments() const = 0;
    // Whether the operating system asks applications for a dark appearance.
    virtual bool prefersDarkAppearance() const = 0;
    // Whether this program holds administrator rights.
    virtual bool runsElevated() const = 0;
};

class HostSystemInfo final : public SystemInfo {
public:
    QString computerName() const override;
    QString productName() const override;
    QString buildNumber() const override;
    QString executablePath() const override;
    QString executableFolder() const override;
    QString applicationSupportFolder() const override;
    QStringList startupArguments() const override;
    bool prefersDarkAppearance() const override;
    bool runsElevated() const override;
};

}  // namespace qvarn
