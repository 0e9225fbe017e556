#include "platform/private_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
// Needs windows.h first.
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>
#endif

namespace qvarn {

namespace {

#ifdef Q_OS_WIN
// The current user's SID in its text form ("S-1-5-21-..."), or empty.
QString currentUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    QString sid;
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        LPWSTR text = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
            sid = QString::fromWCharArray(text);
            LocalFree(text);
        }
    }
    CloseHandle(token);
    return sid;
}

// Puts the descriptor's access list (and its owner, when it names one) on the folder, with
// inheritance from above cut off.
bool applyDescriptor(const QString& path, const QString& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            reinterpret_cast<LPCWSTR>(sddl.utf16()), SDDL_REVISION_1, &descriptor, nullptr)) {
        return false;
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    BOOL ownerDefaulted = FALSE;
    bool done = false;
    if (GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present &&
        GetSecurityDescriptorOwner(descriptor, &owner, &ownerDefaulted)) {
        SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
        if (owner != nullptr) {
            what |= OWNER_SECURITY_INFORMATION;
        }
        std::wstring nativePath = QDir::toNativeSeparators(path).toStdWString();
        done = SetNamedSecurityInfoW(nativePath.data(), SE_FILE_OBJECT, what, owner, nullptr, dacl,
                                     nullptr) == ERROR_SUCCESS;
    }
    LocalFree(descriptor);
    return done;
}

// Full control for the user and SYSTEM, inherited by everything inside; nothing else.
bool restrictToUserAndSystem(const QString& path) {
    const QString sid = currentUserSid();
    return !sid.isEmpty() &&
           applyDescriptor(path, QStringLiteral("D:P(A;OICI;FA;;;%1)(A;OICI;FA;;;SY)").arg(sid));
}

// Owned by the Administrators group (an owner may always rewrite the access list); full
// control for administrators and SYSTEM, read and execute for the user, inherited by
// everything inside; nothing else.
bool restrictToAdministrators(const QString& path) {
    const QString sid = currentUserSid();
    return !sid.isEmpty() &&
           applyDescriptor(
               path, QStringLiteral("O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;FRFX;;;%1)")
                         .arg(sid));
}
#endif

bool isLinkOrJunction(const QString& path) {
    const QFileInfo info(path);
    return info.isSymLink() || info.isJunction();
}

}  // namespace

bool makePrivateFolder(const QString& path) {
    if (!QDir().mkpath(path)) {
        return false;
    }
#ifdef Q_OS_WIN
    return restrictToUserAndSystem(path);
#else
    return QFile::setPermissions(
        path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
#endif
}

bool makeAdminOnlyFolder(const QString& path) {
    if (isLinkOrJunction(path) || !QDir().mkpath(path) || isLinkOrJunction(path)) {
        return false;
    }
#ifdef Q_OS_WIN
    return restrictToAdministrators(path);
#else
    // The client runs elevated: its own user stands for the administrators here.
    return QFile::setPermissions(
        path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
#endif
}

}  // namespace qvarn
