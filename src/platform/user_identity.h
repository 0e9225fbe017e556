#pragma once

#include <QString>

class QLocalSocket;

namespace qvarn {

// Who runs this process: the user's SID ("S-1-5-21-…") on Windows, the numeric user id
// elsewhere. Empty when the system cannot tell.
QString currentUserIdentity();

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
