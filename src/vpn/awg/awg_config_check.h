#pragma once

#include <QString>

namespace qvarn {

// Throws a StateError written for the user when an AmneziaWG configuration holds a script hook
// (PreUp, PostUp, PreDown, PostDown in any case) or a character that could end or hide part of
// a line (a control character other than a tab or a final CR, U+0085, U+2028, U+2029).
void refuseUnsafeAwgConfig(const QString& wgQuick);

}  // namespace qvarn
