; The installer of Tallowick Shiftover for Windows: a per-user install that needs no
; administrator rights, with a Start menu entry and an uninstaller registered for the user.
; Installing over an earlier version replaces it: its own uninstaller removes what it had
; installed first, so nothing of it is left behind. Files the user put in the program's
; folder stay. Neither the installer nor the uninstaller changes anything while the
; program is open: they ask for it to be closed (and fail when run silently).
; Made by scripts/windows/make-installer.sh, which defines FILES (the macros that install
; and remove the program's files), ICON, VERSION and OUT_FILE, and SIGN_SCRIPT when the
; uninstaller is to be signed.

; A 64-bit installer for a 64-bit program (it runs where the program runs).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define APP_NAME "Tallowick Shiftover"
!define APP_EXE "tallowick-shiftover.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TallowickShiftover"

Name "${APP_NAME}"
OutFile "${OUT_FILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\${APP_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP_NAME} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${APP_NAME}"
VIAddVersionKey "CompanyName" "Tallowick"
VIAddVersionKey "FileDescription" "${APP_NAME} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Tallowick"

!include "${FILES}"

; The uninstaller is signed as makensis writes it, before the installer packs it, so that
; the uninstaller the installer writes out carries the signature too.
!ifdef SIGN_SCRIPT
  !uninstfinalize 'bash "${SIGN_SCRIPT}" sign "%1"' = 0
!endif

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Waits until the program's window is closed, or stops with exit code 3 when the user (or a
; silent run) does not close it; STOP is how: Abort in a section, Quit in a callback (where
; Abort would end with exit code 0). Its window is found by its window class and title.
!macro WAIT_UNTIL_CLOSED STOP
  check_open:
  FindWindow $0 "GLFW30" "${APP_NAME}"
  IntCmp $0 0 closed
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
    "${APP_NAME} is open. Close it, then click Retry.$\r$\nWhat it has sent is kept in ZARVO, and a move can be continued when it is opened again." \
    /SD IDCANCEL IDRETRY check_open
  SetErrorLevel 3
  ${STOP}
  closed:
!macroend

Function .onInit
  ; Everything goes to the user's own folders and registry, whoever ran the installer.
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
  !insertmacro WAIT_UNTIL_CLOSED Quit
FunctionEnd

; An earlier installed version is removed by its own uninstaller, run in its folder and
; waited for, so that files it installed and this version does not are gone too.
Function RemoveEarlierVersion
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  StrCmp $0 "" done
  IfFileExists "$0\uninstall.exe" 0 done
  ClearErrors
  ExecWait '"$0\uninstall.exe" /S _?=$0' $1
  IfErrors failed
  IntCmp $1 0 0 failed failed
  ; Run in its folder, the uninstaller cannot remove itself.
  Delete "$0\uninstall.exe"
  RMDir "$0"
  Goto done
  failed:
  MessageBox MB_OK|MB_ICONSTOP "The installed version of ${APP_NAME} could not be removed, so nothing was changed. Close ${APP_NAME} and run this installer again." /SD IDOK
  SetErrorLevel 4
  Abort "The installed version could not be removed."
  done:
FunctionEnd

Section "Install"
  !insertmacro WAIT_UNTIL_CLOSED Abort
  Call RemoveEarlierVersion
  SetOutPath "$INSTDIR"
  !insertmacro INSTALL_FILES
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\${APP_EXE}" "" "$INSTDIR\${APP_EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Tallowick"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP_EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ; Only the files this installer put there, so that nothing else in a folder the user
  ; may have chosen is removed.
  Delete "$SMPROGRAMS\${APP_NAME}.lnk"
  !insertmacro UNINSTALL_FILES
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
