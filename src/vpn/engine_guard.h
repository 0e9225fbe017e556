#pragma once

#include <QDir>
#include <QPointer>
#include <QString>
#include <stdexcept>

namespace qvarn {

// An engine went away while one of its operations waited; the operation ends without touching
// it again and without reporting success.
class EngineDestroyed : public std::runtime_error {
public:
    EngineDestroyed() : std::runtime_error("tunnel engine destroyed") {}
};

template <typename T>
void ensureAlive(const QPointer<T>& self) {
    if (!self) {
        throw EngineDestroyed();
    }
}

// Paths reach the Windows programs and the user, so they carry the system's own separators.
inline QString joinPath(const QString& folder, const QString& name) {
    return QDir::toNativeSeparators(QDir(folder).filePath(name));
}

}  // namespace qvarn
