; Per-user installer of Tallowmere Bot for Windows (NSIS 3, Unicode). scripts/package-windows
; builds it with makensis from the portable folder:
;   makensis -DVERSION=<x.y.z> -DSOURCE_DIR=<portable folder> -DUNINSTALL_LIST=<.nsh> -DOUT_FILE=<setup.exe> \
;            package-windows.nsi
; No administrator rights: installs below %LOCALAPPDATA%\Programs, a start-menu entry in the user's
; start menu, the uninstaller registered under HKCU. "/S" installs or uninstalls silently; "/D=<dir>"
; (last on the command line) chooses another folder.

; 64-bit like the program it installs (and $LOCALAPPDATA, registry views without redirection).
Target amd64-unicode
!include "MUI2.nsh"

!macro RequireDefine NAME
  !ifndef ${NAME}
    !error "${NAME} must be defined (-D${NAME}=...)"
  !endif
!macroend
!insertmacro RequireDefine VERSION
!insertmacro RequireDefine SOURCE_DIR
!insertmacro RequireDefine UNINSTALL_LIST
!insertmacro RequireDefine OUT_FILE

!define APP_NAME "Tallowmere Bot"
!define APP_TITLE "Tallowmere Bot 控制台"
!define APP_EXE "tallowmere-bot.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TallowmereBot"

Name "${APP_TITLE}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\TallowmereBot"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel user
SetCompressor /SOLID lzma
ShowInstDetails show
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "${APP_TITLE}"
VIAddVersionKey /LANG=2052 "FileDescription" "${APP_TITLE} 安装程序"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "Tallowmere"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${APP_EXE}"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

;-- A running Tallowmere Bot (the console or a robot) keeps its program file open: an upgrade or an
; uninstall would stop at a file-in-use box in the middle of the copy. Before touching the folder,
; the program file is opened for writing, which the system refuses while any process runs it:
; interactively the user is asked to close the console (its robots stop with it) and retry; a
; silent run waits up to 60 seconds for it to end, then gives up without changing anything.
!macro WAIT_FOR_RUNNING_INSTANCE UN
Function ${UN}WaitForRunningInstance
  IfFileExists "$INSTDIR\${APP_EXE}" 0 done
  StrCpy $R1 0
  retry:
    ClearErrors
    FileOpen $R0 "$INSTDIR\${APP_EXE}" a
    IfErrors 0 free
    IfSilent 0 ask
      IntOp $R1 $R1 + 1
      IntCmp $R1 60 0 0 gave_up
      Sleep 1000
      Goto retry
    ask:
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${APP_TITLE} 正在运行。$\r$\n请先关闭控制台（运行中的机器人会随之停止），再点击“重试”。" IDRETRY retry
    gave_up:
      SetErrorLevel 2
      Abort "${APP_TITLE} 正在运行，未做任何更改。"
  free:
    FileClose $R0
  done:
FunctionEnd
!macroend
!insertmacro WAIT_FOR_RUNNING_INSTANCE ""
!insertmacro WAIT_FOR_RUNNING_INSTANCE "un."

Section "Install"
  SetShellVarContext current
  Call WaitForRunningInstance
  SetOutPath "$INSTDIR"
  File /r "${SOURCE_DIR}/*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\${APP_NAME}"
  CreateShortcut "$SMPROGRAMS\${APP_NAME}\${APP_TITLE}.lnk" "$INSTDIR\${APP_EXE}"
  CreateShortcut "$SMPROGRAMS\${APP_NAME}\卸载 ${APP_NAME}.lnk" "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_TITLE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Tallowmere"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP_EXE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes what the installer put there, file by file (UNINSTALL_LIST holds a Delete per file and an
; RMDir per folder, deepest first), so that anything else in the folder stays. The user's data
; (%LOCALAPPDATA%\TallowmereBot) is not touched.
Section "Uninstall"
  SetShellVarContext current
  Call un.WaitForRunningInstance
  !include "${UNINSTALL_LIST}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${APP_NAME}\${APP_TITLE}.lnk"
  Delete "$SMPROGRAMS\${APP_NAME}\卸载 ${APP_NAME}.lnk"
  RMDir "$SMPROGRAMS\${APP_NAME}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
