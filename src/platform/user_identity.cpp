/*
 * Names the account that runs this process and the one at the far end of a local socket, in one
 * text form so that they can be compared. On Windows both go from a process handle to its token
 * and from there to the SID; elsewhere the numeric user id serves. A failed system call yields an
 * empty text, which names nobody, so two empty texts do not show the same user.
 */
#include "platform/user_identity.h"

#include <QLocalSocket>
#include <QRegularExpression>

#ifdef Q_OS_WIN
#include <windows.h>
// Needs windows.h first.
#include <sddl.h>

#include <vector>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace qvarn {

bool isSidText(const QString& text) {
    // Anchored whole: "$" would also match before a final line break.
    static const QRegularExpression sid(
        QRegularExpression::anchoredPattern(QStringLiteral("S-1-[0-9]{1,15}(-[0-9]{1,10}){0,15}")));
    // "S-1-5-21-1004" passes with authority 5 and the numbers 21 and 1004, and "S-1-5" with no
    // number at all; "S-1-5-" fails, because a dash needs a digit after it.
    return sid.match(text).hasMatch();
}

#ifdef Q_OS_WIN
namespace {

// The SID of the user a token belongs to, in its text form.
QString tokenUserSid(HANDLE token) {
    DWORD size = 0;
    // Without a buffer this call fails as expected and just reports the size needed.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) {
        return {};
    }
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        return {};
    }
    LPWSTR text = nullptr;
    // The SID pointer leads into buffer, so buffer must live until the conversion is done.
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        return {};
    }
    const QString sid = QString::fromWCharArray(text);
    // The conversion allocated the text and leaves freeing it to the caller; sid already holds its
    // own copy.
    LocalFree(text);
    return sid;
}

QString processUserSid(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
        return {};
    }
    const QString sid = tokenUserSid(token);
    CloseHandle(token);
    return sid;
}

}  // namespace

QString currentUserIdentity() {
    return processUserSid(GetCurrentProcess());
}

QString currentUserSid() {
    return processUserSid(GetCurrentProcess());
}

QString SystemPeerIdentity::listenerIdentity(const QLocalSocket& socket) const {
    // A connected local socket's descriptor is the client end of the named pipe.
    const auto pipe = reinterpret_cast<HANDLE>(socket.socketDescriptor());
    ULONG serverProcessId = 0;
    if (pipe == nullptr || !GetNamedPipeServerProcessId(pipe, &serverProcessId)) {
        return {};
    }
    HANDLE server = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverProcessId);
    if (server == nullptr) {
        return {};
    }
    const QString sid = processUserSid(server);
    CloseHandle(server);
    return sid;
}
#else
QString currentUserIdentity() {
    return QString::number(::getuid());
}

QString currentUserSid() {
    // User 1000 becomes "S-1-22-1-1000", which isSidText() accepts.
    return QStringLiteral("S-1-22-1-") + QString::number(::getuid());
}

QString SystemPeerIdentity::listenerIdentity(const QLocalSocket& socket) const {
#ifdef SO_PEERCRED
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    const auto descriptor = static_cast<int>(socket.socketDescriptor());
    if (descriptor < 0 ||
        ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return {};
    }
    return QString::number(credentials.uid);
#else
    uid_t user = 0;
    gid_t group = 0;
    if (::getpeereid(static_cast<int>(socket.socketDescriptor()), &user, &group) != 0) {
        return {};
    }
    return QString::number(user);
#endif
}
#endif

}  // namespace qvarn
