#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

namespace qvarn {

// A file held open for reading so that, until it is released, nobody can write, replace or
// delete it, nor rename a folder above it (on Windows; elsewhere it is only held open). What
// its hash says about it then stays true for the program started from it.
class PinnedFile {
public:
    // None when the file cannot be opened (missing, a folder, or in use for writing).
    static std::unique_ptr<PinnedFile> open(const QString& path);
    ~PinnedFile();
    PinnedFile(const PinnedFile&) = delete;
    PinnedFile& operator=(const PinnedFile&) = delete;

    const QString& path() const { return _path; }
    // SHA-256 of the bytes held; none when reading fails.
    std::optional<QByteArray> sha256();

private:
    struct Handle;
    PinnedFile(QString path, std::unique_ptr<Handle> handle);

    QString _path;
    std::unique_ptr<Handle> _handle;
};

// SHA-256 of the file as it is now; none when it cannot be read.
std::optional<QByteArray> fileSha256(const QString& path);

}  // namespace qvarn
