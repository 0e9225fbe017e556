#include "vpn/awg/awg_config_check.h"

#include <QStringList>

#include "base/state_error.h"

namespace qvarn {

namespace {

const QString kScriptHook = QStringLiteral(
    "Сервер выдал AmneziaWG-конфиг с командой %1 — Qvarn не запускает команды из конфига. "
    "Обнови бэкенд.");
const QString kBadCharacter = QStringLiteral(
    "Сервер выдал повреждённый AmneziaWG-конфиг (недопустимый символ в строке %1) — обнови "
    "бэкенд.");

// Keys that make the tunnel program run a command when the tunnel goes up or down.
const QStringList kScriptHooks = {QStringLiteral("PreUp"), QStringLiteral("PostUp"),
                                  QStringLiteral("PreDown"), QStringLiteral("PostDown")};

// A character that could end a line or hide part of one for some reader of the file. Tabs
// and the CR of a CRLF line end are ordinary.
bool isLineTrick(const QString& line, qsizetype at) {
    const QChar c = line.at(at);
    if (c == u'\t' || (c == u'\r' && at == line.size() - 1)) {
        return false;
    }
    return c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
           c == QChar::ParagraphSeparator || c == QChar(0x85);
}

}  // namespace

// The configuration comes from the backend and amneziawg.exe runs what its script hooks say,
// with the client's administrator rights; such a configuration is refused before anything is
// removed or written. Keys are read as the program reads them: without surrounding blanks and
// in any case.
void refuseUnsafeAwgConfig(const QString& wgQuick) {
    const QStringList lines = wgQuick.split(u'\n');
    for (qsizetype number = 0; number < lines.size(); ++number) {
        const QString& line = lines.at(number);
        for (qsizetype at = 0; at < line.size(); ++at) {
            if (isLineTrick(line, at)) {
                throw StateError(kBadCharacter.arg(number + 1));
            }
        }
        const qsizetype equals = line.indexOf(u'=');
        const QString key = line.left(equals < 0 ? 0 : equals).trimmed();
        for (const QString& hook : kScriptHooks) {
            if (key.compare(hook, Qt::CaseInsensitive) == 0) {
                throw StateError(kScriptHook.arg(hook));
            }
        }
    }
}

}  // namespace qvarn
