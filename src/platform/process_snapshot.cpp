// Which running processes were started from a given program file.

#include <QDir>
#include <QFileInfo>

#include "platform/process_runner.h"

#ifdef Q_OS_WIN
#include <windows.h>
// Needs windows.h first.
#include <tlhelp32.h>

#include <iterator>
#endif

namespace qvarn {

#ifdef Q_OS_WIN
namespace {

// Empty when the process cannot be opened or asked, for instance because it ended after the
// snapshot was taken; the caller then finds no match.
QString imagePathOf(DWORD processId) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) {
        return {};
    }
    wchar_t buffer[32768];
    // Goes in as the buffer's capacity in characters and comes back as the path's length without
    // the terminating zero.
    DWORD size = static_cast<DWORD>(std::size(buffer));
    const bool known = QueryFullProcessImageNameW(process, 0, buffer, &size);
    CloseHandle(process);
    return known ? QString::fromWCharArray(buffer, static_cast<qsizetype>(size)) : QString();
}

}  // namespace

QList<qint64> ProcessRunner::processIdsOf(const QString& imagePath) {
    // Brought into the form Windows reports, absolute and with backslashes, so C:/Qvarn/a.exe
    // matches C:\Qvarn\a.exe.
    const QString wanted = QDir::toNativeSeparators(QFileInfo(imagePath).absoluteFilePath());
    const QString fileName = QFileInfo(imagePath).fileName();
    QList<qint64> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return ids;
    }
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is filled in first.
    entry.dwSize = sizeof(entry);
    for (bool more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        // The file name alone narrows the list; only the full path decides.
        if (QString::fromWCharArray(entry.szExeFile).compare(fileName, Qt::CaseInsensitive) == 0 &&
            imagePathOf(entry.th32ProcessID).compare(wanted, Qt::CaseInsensitive) == 0) {
            ids.append(entry.th32ProcessID);
        }
    }
    CloseHandle(snapshot);
    return ids;
}
#else
QList<qint64> ProcessRunner::processIdsOf(const QString& imagePath) {
    // Links are resolved because the exe entry in /proc points at the real file.
    const QString wanted = QFileInfo(imagePath).canonicalFilePath();
    QList<qint64> ids;
    // A missing file gives an empty path, which would otherwise equal the empty target of an exe
    // link that cannot be read.
    if (wanted.isEmpty()) {
        return ids;
    }
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isProcess = false;
        // Folders with a numeric name are processes: 1234 passes, sys does not.
        const qint64 id = entry.toLongLong(&isProcess);
        if (isProcess &&
            QFileInfo(proc.filePath(entry + QStringLiteral("/exe"))).symLinkTarget() == wanted) {
            ids.append(id);
        }
    }
    return ids;
}
#endif

}  // namespace qvarn
