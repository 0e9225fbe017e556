/*
 * Builds the AppVersion from the build's macros and parses its build number.
 */
#include "platform/app_version.h"

#define QVARN_STRINGIFY_VALUE(x) #x
// The extra step expands QVARN_BUILD_NUMBER first; # alone would give the macro's name.
#define QVARN_STRINGIFY(x) QVARN_STRINGIFY_VALUE(x)

namespace qvarn {

qint64 AppVersion::versionCode() const {
    bool valid = false;
    const qint64 code = buildNumber.trimmed().toLongLong(&valid, 10);
    return valid ? code : 1;
}

AppVersion buildAppVersion() {
    return AppVersion{QString::fromUtf8(QVARN_VERSION_TEXT),
                      QString::fromUtf8(QVARN_STRINGIFY(QVARN_BUILD_NUMBER))};
}

}  // namespace qvarn
