; The per-user Windows setup: no administrator rights, the program in
; %LOCALAPPDATA%\Programs\Emberly so that the Run value keeps pointing at it.
; Made by scripts/package-windows.sh:
;   makensis -DVERSION=x.y.z -DEXE=emberly.exe -DART=tools/art/out -DOUTFILE=setup.exe
; (absolute paths: makensis reads them from this file's folder)
; The uninstaller takes /DELETEDATA (tick "Also delete my Emberly data"),
; also with /S.

Unicode true
; 64-bit like the program; also runs where wine has no 32-bit part.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh
!include WinMessages.nsh

!ifndef VERSION | EXE | ART | OUTFILE
  !error "define VERSION, EXE, ART and OUTFILE"
!endif

!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Emberly"
; The value the tray's "Start with Windows" item writes; older releases'
; users have it under this name.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "neoHub"
; The program's hidden tray window (src/platform/windows/tray_windows.cc):
; WM_CLOSE to it stops the program in order, as its quit item does.
!define TRAY_CLASS "EmberlyTray"
; Kept with the default data folder of the program; NEOHUB_DATA folders are
; the user's own choice and never deleted.
!define DATA_DIR "$LOCALAPPDATA\neoHub"

Name "Emberly"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Emberly"
; An upgrade goes where the first install went.
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
BrandingText "Emberly ${VERSION}"
ShowInstDetails hide
ShowUninstDetails hide

Var WasRunning   ; 1: setup stopped the program and starts it again after
Var Opened       ; 1: the finish page's "Open the dashboard now" started it

!define MUI_ICON "${ART}/emberly.ico"
!define MUI_UNICON "${ART}/emberly.ico"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${ART}/setup-side.bmp"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_PAGE_HEADER_TEXT "Install Emberly ${VERSION}"
!define MUI_PAGE_HEADER_SUBTEXT "For you alone: no administrator rights needed."
!define MUI_COMPONENTSPAGE_TEXT_TOP "Emberly ${VERSION} shows and changes your heating hub's zones in your web browser. It goes in $INSTDIR; an earlier Emberly there is stopped and replaced, and your settings and history are kept."
!define MUI_COMPONENTSPAGE_TEXT_COMPLIST "Choose:"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "Emberly is installed"
!define MUI_FINISHPAGE_TEXT "Emberly lives in the notification area, near the clock: click its flame icon to open the dashboard, right-click it for the menu.$\r$\n$\r$\nThe dashboard is at http://localhost:8484/ ."
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Open the dashboard now"
!define MUI_FINISHPAGE_RUN_FUNCTION OpenDashboard
!insertmacro MUI_PAGE_FINISH

!define MUI_PAGE_HEADER_TEXT "Remove Emberly"
!define MUI_PAGE_HEADER_SUBTEXT "Your data stays unless you choose otherwise."
!define MUI_COMPONENTSPAGE_TEXT_TOP "Emberly will be stopped and removed. Your history, climate log and settings in ${DATA_DIR} are kept unless you tick the box below."
!define MUI_COMPONENTSPAGE_TEXT_COMPLIST "Remove:"
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "Emberly"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "Emberly setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "Emberly"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "2026 The Emberly developers"

; One setup or uninstaller at a time: two would race over the same files.
!macro OneAtATime
  System::Call 'kernel32::CreateMutexW(p 0, i 0, w "EmberlySetup") p .r1 ?e'
  Pop $0
  ${If} $0 = 183  ; ERROR_ALREADY_EXISTS
    MessageBox MB_ICONEXCLAMATION|MB_OK "Emberly's setup is already running." /SD IDOK
    SetErrorLevel 4
    Quit
  ${EndIf}
!macroend

; Asks each running Emberly to quit in order and waits for its process to
; end, 10 s at most in all. $0: 0 when none runs any more, else 1.
!macro StopEmberly un
Function ${un}StopEmberly
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  StrCpy $0 0
  System::Call 'kernel32::GetTickCount() i .R3'
  ${Do}
    FindWindow $R0 "${TRAY_CLASS}"
    ${If} $R0 = 0
      ${Break}
    ${EndIf}
    System::Call 'user32::GetWindowThreadProcessId(p R0, *i .R1)'
    System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i R1) p .R2'  ; SYNCHRONIZE
    System::Call 'user32::PostMessageW(p R0, i ${WM_CLOSE}, p 0, p 0)'
    ; What is left of the 10 s.
    System::Call 'kernel32::GetTickCount() i .R1'
    IntOp $R1 $R1 - $R3
    IntOp $R1 10000 - $R1
    ${If} $R1 < 0
      StrCpy $R1 0
    ${EndIf}
    ${If} $R2 <> 0
      System::Call 'kernel32::WaitForSingleObject(p R2, i R1) i .R1'
      System::Call 'kernel32::CloseHandle(p R2)'
      ${If} $R1 <> 0  ; not WAIT_OBJECT_0
        StrCpy $0 1
        ${Break}
      ${EndIf}
    ${Else}
      ; No handle to wait on: watch the window go instead.
      ${Do}
        System::Call 'user32::IsWindow(p R0) i .R2'
        ${If} $R2 = 0
        ${OrIf} $R1 <= 0
          ${Break}
        ${EndIf}
        Sleep 100
        IntOp $R1 $R1 - 100
      ${Loop}
      ${If} $R2 <> 0
        StrCpy $0 1
        ${Break}
      ${EndIf}
    ${EndIf}
  ${Loop}
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd
!macroend
!insertmacro StopEmberly ""
!insertmacro StopEmberly "un."

Section "Emberly (with a Start menu entry)" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  StrCpy $WasRunning 0
  FindWindow $0 "${TRAY_CLASS}"
  ${If} $0 <> 0
    StrCpy $WasRunning 1
    DetailPrint "Asking the running Emberly to quit..."
  ${EndIf}
  Call StopEmberly
  ${If} $0 <> 0
    MessageBox MB_ICONSTOP|MB_OK "Emberly did not quit within 10 seconds, so it was not replaced. Quit it from its icon's menu and run setup again." /SD IDOK
    SetErrorLevel 3
    Abort
  ${EndIf}

  ; The new program goes in beside the old one and takes its place by
  ; renames, so a failure at any step leaves the old one whole.
  SetOverwrite try
  Delete "$INSTDIR\emberly.exe.new"
  Delete "$INSTDIR\emberly.exe.old"
  ClearErrors
  File "/oname=emberly.exe.new" "${EXE}"
  ${If} ${Errors}
    Delete "$INSTDIR\emberly.exe.new"
    MessageBox MB_ICONSTOP|MB_OK "Could not write $INSTDIR\emberly.exe.new (is the disk full?). Emberly was not changed." /SD IDOK
    SetErrorLevel 3
    Abort
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\emberly.exe"
    ClearErrors
    Rename "$INSTDIR\emberly.exe" "$INSTDIR\emberly.exe.old"
    ${If} ${Errors}
      Delete "$INSTDIR\emberly.exe.new"
      MessageBox MB_ICONSTOP|MB_OK "$INSTDIR\emberly.exe is in use by another program, so it was not replaced. Close that program and run setup again." /SD IDOK
      SetErrorLevel 3
      Abort
    ${EndIf}
  ${EndIf}
  ClearErrors
  Rename "$INSTDIR\emberly.exe.new" "$INSTDIR\emberly.exe"
  ${If} ${Errors}
    Rename "$INSTDIR\emberly.exe.old" "$INSTDIR\emberly.exe"
    Delete "$INSTDIR\emberly.exe.new"
    MessageBox MB_ICONSTOP|MB_OK "Could not put the new emberly.exe in place. Emberly was not changed." /SD IDOK
    SetErrorLevel 3
    Abort
  ${EndIf}
  ; A running program can be renamed but not deleted: one started without
  ; its tray (-console) still runs from the old file. Put that back.
  ${If} ${FileExists} "$INSTDIR\emberly.exe.old"
    ClearErrors
    Delete "$INSTDIR\emberly.exe.old"
    ${If} ${Errors}
      Delete "$INSTDIR\emberly.exe"
      Rename "$INSTDIR\emberly.exe.old" "$INSTDIR\emberly.exe"
      MessageBox MB_ICONSTOP|MB_OK "Emberly is still running (in a console window?), so it was not replaced. Stop it and run setup again." /SD IDOK
      SetErrorLevel 3
      Abort
    ${EndIf}
  ${EndIf}
  SetOverwrite on

  CreateShortcut "$SMPROGRAMS\Emberly.lnk" "$INSTDIR\emberly.exe" "" "$INSTDIR\emberly.exe" 0 \
    SW_SHOWNORMAL "" "Emberly: your heating's dashboard"
SectionEnd

Section /o "Desktop shortcut" SecDesktop
  CreateShortcut "$DESKTOP\Emberly.lnk" "$INSTDIR\emberly.exe" "" "$INSTDIR\emberly.exe" 0 \
    SW_SHOWNORMAL "" "Emberly: your heating's dashboard"
SectionEnd

Section "Start Emberly when I sign in" SecRun
  WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\emberly.exe"'
SectionEnd

Section "-Register"
  ${IfNot} ${SectionIsSelected} ${SecRun}
    ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ${If} $0 == '"$INSTDIR\emberly.exe"'
      DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ${EndIf}
  ${EndIf}
  ${IfNot} ${SectionIsSelected} ${SecDesktop}
    Delete "$DESKTOP\Emberly.lnk"
  ${EndIf}

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "Emberly"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "Emberly"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\emberly.exe"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" $0
SectionEnd

Function .onInit
  !insertmacro OneAtATime
  SetShellVarContext current
  ; Starting at sign-in: on by default; an upgrade keeps what the user chose
  ; (the tray's item may have turned it off).
  ReadRegStr $0 HKCU "${UNINST_KEY}" "DisplayVersion"
  ${If} $0 != ""
    ClearErrors
    ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ${If} ${Errors}
      !insertmacro UnselectSection ${SecRun}
    ${EndIf}
  ${EndIf}
FunctionEnd

Function OpenDashboard
  StrCpy $Opened 1
  Exec '"$INSTDIR\emberly.exe" -open'
FunctionEnd

; A program this setup stopped runs again, quietly, unless the finish page
; just started it.
Function .onInstSuccess
  ${If} ${Silent}
  ${AndIf} $WasRunning = 1
    Exec '"$INSTDIR\emberly.exe"'
  ${EndIf}
FunctionEnd

Function .onGUIEnd
  ${If} $WasRunning = 1
  ${AndIf} $Opened != 1
    Exec '"$INSTDIR\emberly.exe"'
  ${EndIf}
FunctionEnd

Section "un.Emberly" UnSecMain
  SectionIn RO
  Call un.StopEmberly
  ${If} $0 <> 0
    MessageBox MB_ICONSTOP|MB_OK "Emberly did not quit within 10 seconds, so it was not removed. Quit it from its icon's menu and try again." /SD IDOK
    SetErrorLevel 3
    Abort
  ${EndIf}
  ClearErrors
  ${If} ${FileExists} "$INSTDIR\emberly.exe"
    Delete "$INSTDIR\emberly.exe"
  ${EndIf}
  ${If} ${Errors}
    MessageBox MB_ICONSTOP|MB_OK "$INSTDIR\emberly.exe is in use (Emberly running in a console window?), so it was not removed. Stop it and try again." /SD IDOK
    SetErrorLevel 3
    Abort
  ${EndIf}
  Delete "$INSTDIR\emberly.exe.new"
  Delete "$INSTDIR\emberly.exe.old"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Emberly.lnk"
  Delete "$DESKTOP\Emberly.lnk"
  ; Only a value naming this copy: one naming a portable copy is that one's.
  ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${If} $0 == '"$INSTDIR\emberly.exe"'
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINST_KEY}"
SectionEnd

Section /o "un.Also delete my Emberly data" UnSecData
  RMDir /r "${DATA_DIR}"
SectionEnd

Function un.onInit
  !insertmacro OneAtATime
  SetShellVarContext current
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/DELETEDATA" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${UnSecData}
  ${EndIf}
FunctionEnd
