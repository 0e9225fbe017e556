#include "platform/private_folder.h"

#include <QDir>
#include <QFile>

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

// Full control for the user and SYSTEM, inherited by everything inside; nothing else.
bool restrictToUserAndSystem(const QString& path) {
    const QString sid = currentUserSid();
    if (sid.isEmpty()) {
        return false;
    }
    const QString sddl = QStringLiteral("D:P(A;OICI;FA;;;%1)(A;OICI;FA;;;SY)").arg(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            reinterpret_cast<LPCWSTR>(sddl.utf16()), SDDL_REVISION_1, &descriptor, nullptr)) {
        return false;
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    bool done = false;
    if (GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present) {
        std::wstring nativePath = QDir::toNativeSeparators(path).toStdWString();
        done =
            SetNamedSecurityInfoW(nativePath.data(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
    }
    LocalFree(descriptor);
    return done;
}
#endif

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

}  // namespace qvarn
