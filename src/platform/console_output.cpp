/*
 * Writes lines to the console of the parent process or to wherever the output was redirected. On
 * Windows the constructor attaches to that console, writeLine picks a handle for each line and
 * sends UTF-16 to a console or textInCodePage's bytes to anything else, and the destructor
 * detaches. Elsewhere lines go to the standard streams in UTF-8.
 */
#include "platform/console_output.h"

#include <QtGlobal>
#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace qvarn {

#ifdef Q_OS_WIN
namespace {

// A GUI program gets standard handles only where its output was redirected; otherwise it writes
// to the screen buffer of the console it attached to.
HANDLE openConsoleBuffer() {
    return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

bool isUsable(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace

ParentConsole::ParentConsole() : _attached(AttachConsole(ATTACH_PARENT_PROCESS) != 0) {}

ParentConsole::~ParentConsole() {
    if (_attached) {
        FreeConsole();
    }
}

void ParentConsole::writeLine(Stream stream, const QString& line) {
    HANDLE handle = GetStdHandle(stream == Stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    // Remembers who owns the handle: one opened here is closed below, while a standard handle
    // belongs to the process and must stay open for the next line.
    bool opened = false;
    if (!isUsable(handle) && _attached) {
        handle = openConsoleBuffer();
        opened = true;
    }
    if (!isUsable(handle)) {
        return;  // started without a console or a redirect: nobody to tell
    }
    const QString text = line + QStringLiteral("\r\n");
    DWORD written = 0;
    DWORD mode = 0;
    // This call succeeds only for a console, which is how a redirect to a file or pipe is told
    // apart.
    if (GetConsoleMode(handle, &mode)) {
        WriteConsoleW(handle, reinterpret_cast<const wchar_t*>(text.utf16()),
                      static_cast<DWORD>(text.size()), &written, nullptr);
    } else {
        const UINT codePage = _attached ? GetConsoleOutputCP() : GetACP();
        const QByteArray bytes = textInCodePage(text, codePage);
        WriteFile(handle, bytes.constData(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
    if (opened) {
        CloseHandle(handle);
    }
}

QByteArray textInCodePage(const QString& text, unsigned codePage) {
    // WideCharToMultiByte treats a length of 0 as an error, so empty text is answered here.
    if (text.isEmpty()) {
        return {};
    }
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    const int length = static_cast<int>(text.size());
    // The first call only measures. The length is passed explicitly, so no terminating zero is
    // counted or written.
    const int size = WideCharToMultiByte(codePage, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return text.toUtf8();
    }
    QByteArray bytes(size, Qt::Uninitialized);
    WideCharToMultiByte(codePage, 0, wide, length, bytes.data(), size, nullptr, nullptr);
    return bytes;
}
#else
ParentConsole::ParentConsole() = default;
ParentConsole::~ParentConsole() = default;

void ParentConsole::writeLine(Stream stream, const QString& line) {
    FILE* target = stream == Stream::output ? stdout : stderr;
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), target);
    // Flushed per line, so output to a pipe or file is not held back in the buffer.
    std::fflush(target);
}

QByteArray textInCodePage(const QString& text, unsigned) {
    return text.toUtf8();
}
#endif

}  // namespace qvarn
