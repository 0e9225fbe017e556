#pragma once

#include <QString>

namespace qvarn {

// sing-box colours its console output even into a pipe; the escapes are noise in a log and in
// the tail shown to the user.
QString withoutColours(const QString& line);

// Whether a sing-box line (colours already gone) is about the user's traffic: a line of one
// connection (sing-box marks those with the connection's "[id duration]"), a DNS exchange, a
// routing decision or the program that opened a connection. The client does not log traffic,
// so such lines are never kept.
bool isTrafficLine(const QString& line);

}  // namespace qvarn
