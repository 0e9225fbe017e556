/*
 * Tells whether the process has administrator rights. On Windows either the token's elevation flag
 * or enabled membership of the Administrators group is enough, and a system call that fails counts
 * as a no; on other platforms the answer is true.
 */
#include "platform/elevation.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace qvarn {

#ifdef Q_OS_WIN
namespace {

bool tokenIsElevated(HANDLE token) {
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) &&
           elevation.TokenIsElevated != 0;
}

// With User Account Control switched off the token is never marked elevated, yet an
// administrator's token holds the Administrators group enabled.
bool holdsAdministratorsGroup() {
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    // The two sub-authorities form S-1-5-32-544, which identifies the group whatever its name is
    // in the language of Windows.
    if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                  DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators)) {
        return false;
    }
    BOOL member = FALSE;
    // A null token means the caller's own. Under User Account Control an unelevated administrator
    // holds the group for denial only, which does not count as membership.
    const bool checked = CheckTokenMembership(nullptr, administrators, &member);
    FreeSid(administrators);
    return checked && member;
}

}  // namespace

bool processIsElevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    const bool elevated = tokenIsElevated(token);
    CloseHandle(token);
    return elevated || holdsAdministratorsGroup();
}
#else
bool processIsElevated() {
    return true;
}
#endif

}  // namespace qvarn
