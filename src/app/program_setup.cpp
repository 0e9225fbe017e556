/*
 * Sets two process-wide defaults for the user interface, the locale and the fonts built into the
 * program's resources. The constructor of QvarnApp calls the first, and its expose() the second
 * before any QML loads.
 */
#include "app/program_setup.h"

#include <QDir>
#include <QFontDatabase>
#include <QLocale>

#include "platform/debug_log.h"

namespace qvarn {

void useProgramLocale() {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

QStringList registerBundledFonts() {
    // The static's initializer runs on the first call only, so a failed registration is not
    // retried.
    static const QStringList families = [] {
        QStringList found;
        const QDir folder(QStringLiteral(":/qt/qml/Qvarn/assets/fonts"));
        const QStringList files = folder.entryList({QStringLiteral("*.otf")}, QDir::Files);
        if (files.isEmpty()) {
            debugLog(QStringLiteral("[ui] no bundled fonts found"));
        }
        for (const QString& file : files) {
            const int id = QFontDatabase::addApplicationFont(folder.filePath(file));
            if (id < 0) {
                debugLog(QStringLiteral("[ui] font %1 could not be registered").arg(file));
                continue;
            }
            for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
                // Several files can share one family: two faces of the same family add its name
                // once.
                if (!found.contains(family)) {
                    found.append(family);
                }
            }
        }
        return found;
    }();
    return families;
}

}  // namespace qvarn
