// The Windows side of starting programs: where the system's own tools live and which code page
// their output is in.

#include <QStringDecoder>

#include "platform/process_runner.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace qvarn {

#ifdef Q_OS_WIN
SystemTools SystemTools::ofThisSystem() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH + 1);
    // The folder Windows installs itself to, should the system not name it.
    const QString system = length == 0 || length > MAX_PATH
                               ? QStringLiteral("C:\\Windows\\System32")
                               : QString::fromWCharArray(buffer, static_cast<qsizetype>(length));
    return {system, system + QStringLiteral("\\WindowsPowerShell\\v1.0")};
}

unsigned consoleCodePageOfThisSystem() {
    // Console programs started without a console of their own write in the OEM code page.
    return GetOEMCP();
}

QString decodeCodePage(const QByteArray& bytes, unsigned codePage) {
    if (bytes.isEmpty()) {
        return {};
    }
    const int size = static_cast<int>(bytes.size());
    int length = MultiByteToWideChar(codePage, 0, bytes.constData(), size, nullptr, 0);
    if (length <= 0) {
        return QStringDecoder(QStringConverter::System).decode(bytes);
    }
    QString text(length, Qt::Uninitialized);
    length = MultiByteToWideChar(codePage, 0, bytes.constData(), size,
                                 reinterpret_cast<wchar_t*>(text.data()), length);
    text.resize(length);
    return text;
}
#else
SystemTools SystemTools::ofThisSystem() {
    return {};
}

unsigned consoleCodePageOfThisSystem() {
    return 0;
}

QString decodeCodePage(const QByteArray& bytes, unsigned codePage) {
    if (codePage == 65001) {
        return QStringDecoder(QStringConverter::Utf8).decode(bytes);
    }
    if (codePage != 0) {
        // Qt reaches the Windows code pages through ICU, under their "cp" names.
        QStringDecoder decoder(QByteArray("cp" + QByteArray::number(codePage)).constData());
        if (decoder.isValid()) {
            return decoder.decode(bytes);
        }
    }
    return QStringDecoder(QStringConverter::System).decode(bytes);
}
#endif

}  // namespace qvarn
