; The lyrscan setup for Windows, one per width. makensis is given:
;   VERSION  the product version (1.2.3.4)
;   ARCH     x86 or x64
;   BIN      the build's folder of modules (lyrscanfilter.dll, and lyrscan.dll for x86)
;   OUTFILE  where the setup goes
; The x64 setup is a 64-bit program: it writes the 64-bit registry view and
; registers the 64-bit module in its own process width.

!ifndef VERSION | ARCH | BIN | OUTFILE
  !error "makensis needs -DVERSION=, -DARCH=, -DBIN= and -DOUTFILE="
!endif

!define PRODUCT "lyrscan"
!define PUBLISHER "The lyrscan developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\lyrscan"
; The desktop search host's component registrar: lyrscan.dll registers with it.
!define HOST_REGISTRAR_KEY "CLSID\{BB8B07A0-B8D1-44E0-A262-C9B7212AEC68}\InprocServer32"

!if "${ARCH}" == "x64"
  Target amd64-unicode
!else if "${ARCH}" == "x86"
  Unicode true
!else
  !error "ARCH is x86 or x64, not ${ARCH}"
!endif

!include LogicLib.nsh
!include x64.nsh

Name "${PRODUCT} ${VERSION} (${ARCH})"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show
SetCompressor /SOLID lzma
; The default is set in .onInit, by width; /D= replaces it.
InstallDir ""

VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup (${ARCH})"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; A line in the details and in install.log beside the modules, which a
; silent install leaves as its only account.
Var log
!macro Note text
  DetailPrint "${text}"
  ${If} $log != ""
    FileWrite $log "${text}$\r$\n"
  ${EndIf}
!macroend
!define Note "!insertmacro Note"

!macro UseOwnView
  !if "${ARCH}" == "x64"
    SetRegView 64
  !endif
!macroend

; Refuses a user without administrator rights, whom the system did not raise.
!macro RequireAdmin
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    MessageBox MB_ICONSTOP "${PRODUCT} setup needs administrator rights." /SD IDOK
    SetErrorLevel 740  ; ERROR_ELEVATION_REQUIRED
    Quit
  ${EndIf}
!macroend

Function .onInit
  !insertmacro RequireAdmin
  !insertmacro UseOwnView
  !if "${ARCH}" == "x64"
    ${IfNot} ${RunningX64}
      MessageBox MB_ICONSTOP "This is the setup for 64-bit Windows; take the x86 setup." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
    ${If} $INSTDIR == ""
      StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
    ${EndIf}
  !else
    ; 64-bit Windows Search loads only the 64-bit module, and both widths
    ; name the same handler for .kar: one width per machine.
    ${If} ${RunningX64}
      MessageBox MB_ICONSTOP "This is the setup for 32-bit Windows; take the x64 setup." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
    ${If} $INSTDIR == ""
      StrCpy $INSTDIR "$PROGRAMFILES\${PRODUCT}"
    ${EndIf}
  !endif
FunctionEnd

; regsvr32 of the setup's width on a module in the install folder; the exit
; code in $0 (0 when registered).
!macro Regsvr32 options module
  ClearErrors
  ExecWait '"$SYSDIR\regsvr32.exe" /s ${options} "$INSTDIR\${module}"' $0
  ${If} ${Errors}
    StrCpy $0 "not started"
  ${EndIf}
!macroend

; Whatever the setup wrote before a failure goes again, and the setup ends
; with an error.
Function RollBack
  ${If} ${FileExists} "$INSTDIR\lyrscan.dll"
    !insertmacro Regsvr32 /u lyrscan.dll
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\lyrscanfilter.dll"
    !insertmacro Regsvr32 /u lyrscanfilter.dll
  ${EndIf}
  FileClose $log
  StrCpy $log ""
  Delete "$INSTDIR\lyrscan.dll"
  Delete "$INSTDIR\lyrscanfilter.dll"
  Delete "$INSTDIR\install.log"
  SetOutPath "$TEMP"
  RMDir "$INSTDIR"
  SetErrorLevel 2
  Abort
FunctionEnd

Section "lyrscan"
  SetOutPath "$INSTDIR"
  ClearErrors
  FileOpen $log "$INSTDIR\install.log" w
  ${If} ${Errors}
    StrCpy $log ""
  ${EndIf}
  ${Note} "${PRODUCT} ${VERSION} (${ARCH}) into $INSTDIR"

  ; Windows Search: the filter and property handler of .kar files.
  ClearErrors
  File "${BIN}/lyrscanfilter.dll"
  ${If} ${Errors}
    ${Note} "Could not write $INSTDIR\lyrscanfilter.dll"
    Call RollBack
  ${EndIf}
  !insertmacro Regsvr32 "" lyrscanfilter.dll
  ${If} $0 != 0
    ${Note} "lyrscanfilter.dll did not register (regsvr32: $0); is another program's handler registered for .kar files?"
    Delete "$INSTDIR\lyrscanfilter.dll"  ; it wrote nothing, so nothing to undo
    Call RollBack
  ${EndIf}
  ${Note} "Registered lyrscanfilter.dll for Windows Search"

  ; The desktop search host is 32-bit: its registrar class is in the 32-bit view.
  SetRegView 32
  ReadRegStr $1 HKCR "${HOST_REGISTRAR_KEY}" ""
  !insertmacro UseOwnView
  ${If} $1 == ""
    ${Note} "No desktop search host: lyrscan.dll skipped"
  ${Else}
    !if "${ARCH}" == "x86"
      ClearErrors
      File "${BIN}/lyrscan.dll"
      ${If} ${Errors}
        ${Note} "Could not write $INSTDIR\lyrscan.dll"
        Call RollBack
      ${EndIf}
      !insertmacro Regsvr32 "" lyrscan.dll
      ${If} $0 != 0
        ${Note} "lyrscan.dll did not register with the desktop search host (regsvr32: $0)"
        Delete "$INSTDIR\lyrscan.dll"  ; it undoes its own entries
        Call RollBack
      ${EndIf}
      ${Note} "Registered lyrscan.dll with the desktop search host"
    !else
      ${Note} "The desktop search host is 32-bit: lyrscan.dll skipped; register it by hand with regsvr32"
    !endif
  ${EndIf}

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} (${ARCH})"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${Note} "Installed; rebuild the search index for .kar files to see their lyrics"
  FileClose $log
  StrCpy $log ""
SectionEnd

Function un.onInit
  !insertmacro RequireAdmin
  !insertmacro UseOwnView
FunctionEnd

; The uninstaller runs from a copy in the temporary folder; $INSTDIR is the
; folder it was written to.
Section "Uninstall"
  ${If} ${FileExists} "$INSTDIR\lyrscan.dll"
    !insertmacro Regsvr32 /u lyrscan.dll
    DetailPrint "lyrscan.dll unregistered (regsvr32: $0)"
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\lyrscanfilter.dll"
    !insertmacro Regsvr32 /u lyrscanfilter.dll
    DetailPrint "lyrscanfilter.dll unregistered (regsvr32: $0)"
  ${EndIf}
  Delete /REBOOTOK "$INSTDIR\lyrscan.dll"
  Delete /REBOOTOK "$INSTDIR\lyrscanfilter.dll"
  Delete /REBOOTOK "$INSTDIR\install.log"
  Delete /REBOOTOK "$INSTDIR\uninstall.exe"
  ; Only an empty folder goes: anything a user put there stays. A module
  ; still loaded goes at the next start, and then its folder after it.
  SetOutPath "$TEMP"
  ${If} ${RebootFlag}
    RMDir /REBOOTOK "$INSTDIR"
  ${Else}
    RMDir "$INSTDIR"
  ${EndIf}
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
