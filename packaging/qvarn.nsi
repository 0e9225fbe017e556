; The Qvarn installer. scripts/build-windows passes the deployment folder and the version:
;   makensis -DDEPLOY=<folder> -DVERSION=<version> -DOUTFILE=<installer> packaging/qvarn.nsi
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "x64.nsh"

!define PRODUCT "Qvarn"
!define PUBLISHER "Halvern"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Qvarn"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Files the elevated client writes and later reads back live here (in the context "all",
; $APPDATA is %ProgramData%); only administrators and the system may change them.
!macro MakeAdminOnlyDataFolder
    CreateDirectory "$APPDATA\${PRODUCT}"
    nsExec::ExecToLog 'icacls "$APPDATA\${PRODUCT}" /inheritance:r /grant:r *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F'
    Pop $0
!macroend

Section "Qvarn"
    SetShellVarContext all
    SetRegView 64
    SetOutPath "$INSTDIR"
    File /r "${DEPLOY}\*.*"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\qvarn.exe"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\qvarn.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

    !insertmacro MakeAdminOnlyDataFolder
SectionEnd

Section "Uninstall"
    SetShellVarContext all
    SetRegView 64
    ; Every packet-filter rule of ours goes, and the kill switch with it, so nothing blocks the
    ; machine once the program that could lift the block is gone.
    nsExec::ExecToLog '"$INSTDIR\qvarn.exe" --unblock'
    Pop $0
    ; The start-at-log-on tasks of every user ("Qvarn (S-1-5-…)").
    nsExec::ExecToLog 'powershell -NoProfile -NonInteractive -Command "Get-ScheduledTask -TaskName ''Qvarn (*'' -ErrorAction SilentlyContinue | Unregister-ScheduledTask -Confirm:$$false"'
    Pop $0

    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    RMDir /r "$INSTDIR"
    RMDir /r "$APPDATA\${PRODUCT}"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
