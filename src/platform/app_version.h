#pragma once

#include <QString>

namespace qvarn {

// The installed build as the build settings describe it (the same values that go into the
// executable's version resource on Windows).
struct AppVersion {
    QString versionText;  // "1.4.2"
    QString buildNumber;  // "142": the release check's version code, as text

    // The build number as a decimal integer; 1 when it is missing or does not parse.
    qint64 versionCode() const;
};

AppVersion buildAppVersion();

}  // namespace qvarn
