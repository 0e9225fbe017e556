#pragma once

#include <QString>

namespace qvarn {

// Replaces every AllowedIPs line of a wg-quick text with "AllowedIPs = " + value (the leading
// blanks and any trailing CR of the old line go with it); appends that line when there is
// none. A line counts when it begins with "AllowedIPs" (case-sensitive) after leading blanks.
// Every other line is kept as it stands.
QString replaceAllowedIPs(const QString& text, const QString& value);

// Whether replaceAllowedIPs replaces `line`.
bool isAllowedIPsLine(const QString& line);

}  // namespace qvarn
