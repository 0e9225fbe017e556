#include "vpn/split/allowed_ips_rewrite.h"

#include <QStringList>

namespace qvarn {

namespace {

const QString allowedIPsKey = QStringLiteral("AllowedIPs");

bool startsAfterBlanks(const QString& line, const QString& prefix) {
    qsizetype start = 0;
    while (start < line.size() && line.at(start).isSpace()) {
        ++start;
    }
    return QStringView(line).mid(start).startsWith(prefix);
}

}  // namespace

bool isAllowedIPsLine(const QString& line) {
    return startsAfterBlanks(line, allowedIPsKey);
}

QString replaceAllowedIPs(const QString& text, const QString& value) {
    const QString replacement = allowedIPsKey + QStringLiteral(" = ") + value;
    QStringList lines = text.split(QLatin1Char('\n'));
    bool replaced = false;
    for (QString& line : lines) {
        if (isAllowedIPsLine(line)) {
            line = replacement;
            replaced = true;
        }
    }
    if (!replaced) {
        lines.append(replacement);
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace qvarn
