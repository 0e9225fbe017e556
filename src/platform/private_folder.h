#pragma once

#include <QString>

namespace qvarn {

// Creates the folder when it is missing and lets only the current user into it: on Windows
// the access list names only the user and the system account (which runs tunnel services),
// inheritance from above cut off; elsewhere the folder's mode becomes owner-only. Files made
// inside it afterwards are never readable by anyone else, not even for the moment between
// their creation and a change of their own rights. False when that could not be done.
bool makePrivateFolder(const QString& path);

// Creates the folder when it is missing and lets only administrators and the system account
// change it: programs the client runs elevated are kept there, so the user's own (unelevated)
// programs may read it but never plant or replace a file in it. On Windows the folder is given
// to the Administrators group and its access list is replaced (inheritance cut off, the user
// keeps read access); elsewhere its mode becomes owner-only. A folder that is a link or a
// junction is refused, as it may lead anywhere. False when that could not be done.
bool makeAdminOnlyFolder(const QString& path);

}  // namespace qvarn
