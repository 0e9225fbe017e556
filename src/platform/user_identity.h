#pragma once

#include <QString>

class QLocalSocket;

namespace qvarn {

// Who runs this process: the user's SID ("S-1-5-21-…") on Windows, the numeric user id
// elsewhere. Empty when the system cannot tell.
QString currentUserIdentity();

// The SID of the user who runs this process, from the process's token: the one name of an
// account that two users of the same short name ("PC\ann", "CORP\ann") never share, and that
// a rename keeps. Off Windows the SID Samba gives a Unix user, "S-1-22-1-{uid}". Empty when the
// system cannot tell.
QString currentUserSid();

// Whether a text is a SID in its text form: "S-1-", its authority, then up to 15 numbers, each
// after a single dash.
bool isSidText(const QString& text);

// Tells who listens at the other end of a connected local socket, in the same form as
// currentUserIdentity().
class LocalPeerIdentity {
public:
    virtual ~LocalPeerIdentity() = default;
    // Empty when the system cannot tell.
    virtual QString listenerIdentity(const QLocalSocket& socket) const = 0;
};

// Asks the system: on Windows the token of the pipe server's process, on Linux the socket's
// peer credentials.
class SystemPeerIdentity final : public LocalPeerIdentity {
public:
    QString listenerIdentity(const QLocalSocket& socket) const override;
};

}  // namespace qvarn
