/*
 * Tells whether this process has administrator rights, and starts another program with them. The
 * check asks the process token first and group membership second. The start goes through the
 * shell's "runas" verb, blocks the calling thread until the program ends, and reports one of three
 * outcomes.
 */
#include "platform/elevation.h"

#include <QtGlobal>
#include <string>

#ifdef Q_OS_WIN
#include <windows.h>
// Needs windows.h first.
#include <shellapi.h>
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
    // The two parts, 32 and 544, under authority 5 make S-1-5-32-544, the Administrators group.
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                  DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators)) {
        return false;
    }
    BOOL member = FALSE;
    // Counts the group only when it is enabled: an administrator's unelevated token carries it for
    // denial only, and that gives no membership.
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

ElevatedRun runElevatedAndWait(const QString& executablePath, const QStringList& arguments) {
    // Both strings are named because the structure keeps bare pointers into them, which must stay
    // valid through the call.
    const std::wstring file = executablePath.toStdWString();
    const std::wstring parameters = arguments.join(QLatin1Char(' ')).toStdWString();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // The first flag asks for the process handle waited on below; the second makes the shell
    // complete the start before it returns.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_HIDE;
    if (!ShellExecuteExW(&info)) {
        const DWORD error = GetLastError();
        if (error == ERROR_CANCELLED) {
            return {.outcome = ElevatedRun::Outcome::declined};
        }
        return {.outcome = ElevatedRun::Outcome::failed,
                .error = QStringLiteral("ошибка Windows %1").arg(error)};
    }
    // The shell can succeed without starting a new process, and then there is nothing to wait for.
    if (info.hProcess == nullptr) {
        return {.outcome = ElevatedRun::Outcome::failed,
                .error = QStringLiteral("Windows не вернула запущенную программу")};
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    // Preset to 1, so an exit code that cannot be read does not pass for success.
    DWORD exitCode = 1;
    GetExitCodeProcess(info.hProcess, &exitCode);
    CloseHandle(info.hProcess);
    return {.outcome = ElevatedRun::Outcome::finished, .exitCode = static_cast<int>(exitCode)};
}
#else
bool processIsElevated() {
    return true;
}

ElevatedRun runElevatedAndWait(const QString&, const QStringList&) {
    return {.outcome = ElevatedRun::Outcome::failed,
            .error = QStringLiteral("права администратора здесь не запрашиваются")};
}
#endif

}  // namespace qvarn
