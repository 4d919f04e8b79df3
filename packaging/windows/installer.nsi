; Tarvix for Windows: a per-user installer (no administrator rights). The application, its
; resources and TDLib go to %LOCALAPPDATA%\Tarvix, the folder that is also its data folder, so
; that the application's own removal and this uninstaller take everything with them.
;
; makensis -DVERSION=<x.y.z> -DSTAGE=<folder with tarvix.exe and resources\> -DOUTFILE=<exe>
;
; The updater starts it with /VERYSILENT /SUPPRESSMSGBOXES /CLOSEAPPLICATIONS, which count as
; /S here. A running Tarvix is always closed first and started again at the end.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!ifndef VERSION
  !error "VERSION is required"
!endif
!ifndef STAGE
  !error "STAGE is required"
!endif
!ifndef OUTFILE
  !define OUTFILE "Tarvix-Setup.exe"
!endif

!define APP "Tarvix"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarvix"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "${APP}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\${APP}"
BrandingText "${APP} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1046 "ProductName" "${APP}"
VIAddVersionKey /LANG=1046 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1046 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1046 "FileDescription" "Instalador do ${APP}"
VIAddVersionKey /LANG=1046 "LegalCopyright" "${APP}"

!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Abrir o ${APP}"
!define MUI_FINISHPAGE_RUN_FUNCTION StartTarvix
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "PortugueseBR"

; Every Tarvix process (tray, dashboard, monitor) runs as tarvix.exe; a user without
; administrator rights can end only their own.
!macro CloseTarvix
  nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM tarvix.exe'
  Pop $0
  Sleep 1000
!macroend

Function .onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/VERYSILENT" $R1
  ${IfNot} ${Errors}
    SetSilent silent
  ${EndIf}
FunctionEnd

; TDLib needs Microsoft's C++ runtime (x64), which Windows does not always carry.
Function CheckCppRuntime
  ${If} ${FileExists} "$SYSDIR\msvcp140.dll"
  ${AndIf} ${FileExists} "$SYSDIR\vcruntime140.dll"
  ${AndIf} ${FileExists} "$SYSDIR\vcruntime140_1.dll"
    Return
  ${EndIf}
  MessageBox MB_OK|MB_ICONINFORMATION \
    "O ${APP} precisa do Microsoft Visual C++ Redistributable (x64) para se conectar ao Telegram, e ele não foi encontrado neste computador.$\r$\n$\r$\nBaixe-o no site oficial da Microsoft (procure por $\"Visual C++ Redistributable x64$\" ou acesse https://aka.ms/vs/17/release/vc_redist.x64.exe), instale e depois abra o ${APP} de novo." \
    /SD IDOK
FunctionEnd

Function StartTarvix
  Exec '"$INSTDIR\tarvix.exe" --after-install'
FunctionEnd

Section "Install"
  !insertmacro CloseTarvix
  SetOutPath "$INSTDIR"
  File "${STAGE}\tarvix.exe"
  SetOutPath "$INSTDIR\resources"
  File /r "${STAGE}\resources\*.*"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Desinstalar.exe"

  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\tarvix.exe" "" "$INSTDIR\tarvix.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${APP}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tarvix.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Desinstalar.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Desinstalar.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  Call CheckCppRuntime
  ; An interactive install offers the start on its last page; a silent one (an update) starts it.
  ${If} ${Silent}
    Call StartTarvix
  ${EndIf}
SectionEnd

Section "Uninstall"
  !insertmacro CloseTarvix
  DeleteRegValue HKCU "${RUN_KEY}" "${APP}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$SMPROGRAMS\${APP}.lnk"
  RMDir /r "$INSTDIR"
SectionEnd
