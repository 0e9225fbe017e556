#pragma once

namespace qvarn {

// Whether this process holds administrator rights: on Windows, whether its own token is
// elevated (or, where elevation does not apply, holds the built-in Administrators group).
// Elsewhere the client only ever drives look-alikes of the Windows tools, which need no
// rights, so it counts as elevated.
bool processIsElevated();

}  // namespace qvarn
