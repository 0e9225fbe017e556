#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QString>
#include <chrono>
#include <optional>
#include <stdexcept>

#include "platform/private_folder.h"
#include "platform/process_runner.h"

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

// Writes the file atomically, readable by its owner only: a failure leaves the previous file as
// it was.
inline void writeOwnerOnlyFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw std::runtime_error(QString("%1: %2").arg(path, file.errorString()).toStdString());
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Engine files hold keys and server credentials, so only their owner may read them: they are
// written into a folder only the user (and the system account) may enter.
inline void writePrivateFile(const QString& path, const QByteArray& bytes) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!makePrivateFolder(folder)) {
        throw std::runtime_error(
            QString("%1: cannot restrict access to the folder").arg(folder).toStdString());
    }
    writeOwnerOnlyFile(path, bytes);
}

// Program output quoted in a message for the user: a program that floods its output must not
// turn the message into pages, and the end is where programs put the reason.
inline QString outputExcerpt(const QString& output) {
    constexpr qsizetype kMaxQuoted = 2000;
    if (output.size() <= kMaxQuoted) {
        return output;
    }
    return QStringLiteral("…") + output.right(kMaxQuoted);
}

// What a run printed, both streams, for a failure message; a run that was cut off at its limit
// says so last, where the excerpt keeps it.
inline QString runOutputForUser(const ProcessResult& result,
                                std::optional<std::chrono::milliseconds> limit) {
    QString text = (result.standardOutput + QStringLiteral("\n") + result.standardError).trimmed();
    if (result.timedOut && limit) {
        text = (text + QStringLiteral("\nno answer within %1 ms").arg(limit->count())).trimmed();
    }
    return outputExcerpt(text);
}

}  // namespace qvarn
