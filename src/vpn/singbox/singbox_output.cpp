#include "vpn/singbox/singbox_output.h"

#include <QRegularExpression>

namespace qvarn {

QString withoutColours(const QString& line) {
    static const QRegularExpression escape(QStringLiteral("\\x1b\\[[0-9;]*[A-Za-z]"));
    QString text = line;
    return text.remove(escape);
}

bool isTrafficLine(const QString& line) {
    // "+0300 2025-05-01 12:00:03 INFO " with "timestamp": true, "INFO[0003] " without it, then
    // either the connection's "[3161181920 2ms] " or a DNS or router message.
    static const QRegularExpression connectionLine(
        QStringLiteral("^(?:[+-]\\d{4} \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} )?"
                       "(?:TRACE|DEBUG|INFO|WARN|ERROR|FATAL|PANIC)(?:\\[\\d+\\])? +"
                       "(?:\\[\\d+(?: [^\\]]*)?\\] |(?:dns|router): )"));
    // Worded as sing-box words them, wherever a line puts them.
    static const QRegularExpression trafficWords(
        QStringLiteral("\\bconnection (?:from|to) |\\bfound process\\b"));
    return connectionLine.match(line).hasMatch() || trafficWords.match(line).hasMatch();
}

}  // namespace qvarn
