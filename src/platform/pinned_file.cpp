/*
 * Holds a file open and hashes it through that same handle, so the hash describes the bytes being
 * held and not whatever the path names later. PinnedFile::open makes the object or returns null,
 * sha256 reads from the start in chunks, and destroying the object closes the file. The platform's
 * handle sits in Handle, with one version for Windows and one built on QFile.
 */
#include "platform/pinned_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace qvarn {

namespace {

// Reading a mebibyte at a time keeps memory use constant however large the file is.
constexpr qint64 kChunk = 1024 * 1024;

}  // namespace

#ifdef Q_OS_WIN

struct PinnedFile::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
    ~Handle() {
        // CreateFileW reports failure with INVALID_HANDLE_VALUE and not with null, so that is the
        // value to test.
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
    }
};

std::unique_ptr<PinnedFile> PinnedFile::open(const QString& path) {
    // Shared for reading only: the program can still be started from it, but no one may write,
    // delete or rename it while it is held.
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    auto handle = std::make_unique<Handle>();
    handle->file =
        CreateFileW(native.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    // A program that already has the file open for writing makes the open fail, because writing is
    // not shared.
    if (handle->file == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    return std::unique_ptr<PinnedFile>(new PinnedFile(path, std::move(handle)));
}

std::optional<QByteArray> PinnedFile::sha256() {
    LARGE_INTEGER start{};
    // An earlier call leaves the position at the end; without the rewind a second hash would cover
    // no bytes.
    if (!SetFilePointerEx(_handle->file, start, nullptr, FILE_BEGIN)) {
        return std::nullopt;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(_handle->file, buffer.data(), static_cast<DWORD>(buffer.size()), &read,
                      nullptr)) {
            return std::nullopt;
        }
        // A successful read of zero bytes marks the end, so an empty file gives the hash of no
        // data, not none.
        if (read == 0) {
            return hash.result();
        }
        hash.addData(QByteArrayView(buffer.constData(), read));
    }
}

#else

struct PinnedFile::Handle {
    QFile file;
};

std::unique_ptr<PinnedFile> PinnedFile::open(const QString& path) {
    auto handle = std::make_unique<Handle>();
    handle->file.setFileName(path);
    // The isFile() test turns folders away before the open is tried.
    if (!QFileInfo(path).isFile() || !handle->file.open(QIODevice::ReadOnly)) {
        return nullptr;
    }
    return std::unique_ptr<PinnedFile>(new PinnedFile(path, std::move(handle)));
}

std::optional<QByteArray> PinnedFile::sha256() {
    if (!_handle->file.seek(0)) {
        return std::nullopt;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    while (!_handle->file.atEnd()) {
        const QByteArray chunk = _handle->file.read(kChunk);
        // An empty chunk is a failure only when the file reports an error.
        if (chunk.isEmpty() && _handle->file.error() != QFileDevice::NoError) {
            return std::nullopt;
        }
        hash.addData(chunk);
    }
    return hash.result();
}

#endif

PinnedFile::PinnedFile(QString path, std::unique_ptr<Handle> handle)
    : _path(std::move(path)), _handle(std::move(handle)) {}

// Defined here because unique_ptr needs the complete Handle to delete it.
PinnedFile::~PinnedFile() = default;

// The file is released on return, so it can change afterwards; hold a PinnedFile where the hash
// must stay true.
std::optional<QByteArray> fileSha256(const QString& path) {
    const std::unique_ptr<PinnedFile> file = PinnedFile::open(path);
    return file ? file->sha256() : std::nullopt;
}

}  // namespace qvarn
