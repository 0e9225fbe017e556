#pragma once

#include <QString>

namespace qvarn {

// Creates the folder when it is missing and lets only the current user into it: on Windows
// the access list names only the user and the system account (which runs tunnel services),
// inheritance from above cut off; elsewhere the folder's mode becomes owner-only. Files made
// inside it afterwards are never readable by anyone else, not even for the moment between
// their creation and a change of their own rights. False when that could not be done.
bool makePrivateFolder(const QString& path);

}  // namespace qvarn
