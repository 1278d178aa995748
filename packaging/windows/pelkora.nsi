; SPDX-License-Identifier: Apache-2.0
; The Windows installer: Pelkora in Program Files, a Start-menu shortcut,
; the AppUserModelID its toasts are shown under, the pelkora: scheme that
; a toast's buttons open, and an uninstaller that takes all of it away, the
; start-at-login value included. Built by the windows_installer target:
;   makensis -DVERSION=x.y.z -DPROGRAM=path\to\pelkora.exe -DSERVICE=path\to\pelkora-service.exe
;            -DDATA=path\to\data -DLICENSE=... -DOUTFILE=... pelkora.nsi
; The service and its data sit beside pelkora.exe, which starts the service.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define NAME "Pelkora"
!define AUMID "Marlowfen.Pelkora"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Pelkora"

Name "${NAME}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${NAME}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Pelkora"
  SetShellVarContext all
  SetRegView 64
  SetOutPath "$INSTDIR"
  File "/oname=pelkora.exe" "${PROGRAM}"
  File "/oname=pelkora-service.exe" "${SERVICE}"
  File "/oname=LICENSE.txt" "${LICENSE}"
  SetOutPath "$INSTDIR\data"
  File "${DATA}/*"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\pelkora.exe"
  ; Toasts of an unpackaged program are shown under this identity.
  WriteRegStr HKLM "Software\Classes\AppUserModelId\${AUMID}" "DisplayName" "${NAME}"
  WriteRegStr HKLM "Software\Classes\AppUserModelId\${AUMID}" "IconUri" "$INSTDIR\pelkora.exe"

  ; pelkora: URIs (a toast's buttons) start the program with the URI.
  WriteRegStr HKLM "Software\Classes\pelkora" "" "URL:Pelkora"
  WriteRegStr HKLM "Software\Classes\pelkora" "URL Protocol" ""
  WriteRegStr HKLM "Software\Classes\pelkora\shell\open\command" "" '"$INSTDIR\pelkora.exe" "%1"'

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Marlowfen"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\pelkora.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  SetRegView 64
  ; A running Pelkora would keep its file: it is asked to end first.
  nsExec::Exec '"$SYSDIR\taskkill.exe" /IM pelkora.exe'
  ; Its service ends with it, a moment later.
  Sleep 1000
  Delete "$SMPROGRAMS\${NAME}.lnk"
  Delete "$INSTDIR\pelkora.exe"
  Delete "$INSTDIR\pelkora-service.exe"
  RMDir /r "$INSTDIR\data"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "Software\Classes\AppUserModelId\${AUMID}"
  DeleteRegKey HKLM "Software\Classes\pelkora"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The start-at-login value is the user's; the program wrote it.
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "Pelkora"
SectionEnd
