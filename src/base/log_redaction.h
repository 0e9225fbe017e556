#pragma once

#include <QString>
#include <QStringList>

namespace qvarn {

// What stands in for everything taken out of a log.
inline constexpr char redactionMark[] = "•••";

// A log line fit to hand to support: tokens, keys, passwords, e-mail addresses, WebSocket
// relay addresses, public IP addresses, and the user part, keys in the path and query values
// of links replaced by "•••". The log should never hold them in the first place; this is the
// second line of defence, so it errs towards taking out too much (any long opaque run of
// letters and digits goes too). Redacting a redacted line changes nothing.
QString redactLogLine(const QString& line);

// The last lines of a log, each redacted, one per line.
QString supportLogText(const QStringList& lines);

}  // namespace qvarn
