; The lyrscan setup for Windows, one per width. makensis is given:
;   VERSION  the product version (1.2.3.4)
;   ARCH     x86 or x64
;   BIN      the build's folder of modules (lyrscanfilter.dll, and lyrscan.dll for x86)
;   OUTFILE  where the setup goes
;   SOURCE   the source tree (its LICENSE, README.md and resources/lyrscan.ico)
; The x64 setup is a 64-bit program: it writes the 64-bit registry view and
; registers the 64-bit module in its own process width.

!ifndef VERSION | ARCH | BIN | OUTFILE | SOURCE
  !error "makensis needs -DVERSION=, -DARCH=, -DBIN=, -DOUTFILE= and -DSOURCE="
!endif

!define PRODUCT "lyrscan"
!define PUBLISHER "The lyrscan developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\lyrscan"
; The desktop search host's component registrar: lyrscan.dll registers with it.
!define HOST_REGISTRAR_KEY "CLSID\{BB8B07A0-B8D1-44E0-A262-C9B7212AEC68}\InprocServer32"
; What lyrscanfilter.dll names for an extension it serves.
!define PERSISTENT_HANDLER "{F6F2D563-284F-4EB8-B9D6-7BC7BD73CD96}"
!define MACHINE_CLASSES "SOFTWARE\Classes"

!if "${ARCH}" == "x64"
  Target amd64-unicode
!else if "${ARCH}" == "x86"
  Unicode true
!else
  !error "ARCH is x86 or x64, not ${ARCH}"
!endif

!include FileFunc.nsh
!include LogicLib.nsh
!include MUI2.nsh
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

!define MUI_ICON "${SOURCE}/resources/lyrscan.ico"
!define MUI_UNICON "${SOURCE}/resources/lyrscan.ico"
!define MUI_FINISHPAGE_TITLE "lyrscan is installed"
!define MUI_FINISHPAGE_TEXT "Windows Search has been asked to read your .kar, .mid and .midi songs again; \
  once it has, a line of a song finds it, and Explorer shows its title and author.$\r$\n$\r$\n\
  What the setup did is in install.log in $INSTDIR."
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the README"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_LICENSE "${SOURCE}/LICENSE"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_UNPAGE_FINISH
!insertmacro MUI_LANGUAGE "English"

; A line in the details and in install.log beside the modules, which a
; silent install leaves as its only account. The log is UTF-16 with a byte
; order mark, so a folder named in any script is written as it is.
Var log
!macro Note text
  DetailPrint "${text}"
  ${If} $log != ""
    FileWriteUTF16LE /BOM $log "${text}$\r$\n"
  ${EndIf}
!macroend
!define Note "!insertmacro Note"

; The outermost folder of $INSTDIR that did not exist before the setup made
; it, when that is a parent of $INSTDIR ("" otherwise): uninstalling removes
; it again when it is empty.
Var created
!macro FindFoldersToCreate
  StrCpy $created ""
  StrCpy $R0 "$INSTDIR"
  ${DoWhile} $R0 != ""
    ${If} ${FileExists} "$R0\*.*"
      ${Break}
    ${EndIf}
    StrCpy $created "$R0"
    ${GetParent} "$R0" $R0
  ${Loop}
  ${If} $created == "$INSTDIR"
    StrCpy $created ""
  ${EndIf}
!macroend

; Removes the empty parents of $INSTDIR up to and with $created.
!macro RemoveCreatedParents
  ${If} $created != ""
    StrLen $R1 "$created"
    ${GetParent} "$INSTDIR" $R0
    ${DoWhile} $R0 != ""
      StrCpy $R2 "$R0" $R1
      ${If} $R2 != "$created"
        ${Break}
      ${EndIf}
      RMDir "$R0"
      ${If} $R0 == "$created"
        ${Break}
      ${EndIf}
      ${GetParent} "$R0" $R0
    ${Loop}
  ${EndIf}
!macroend

; Asks Windows Search to read the songs again, with our helper, and notes
; what came of it; the setup goes on either way.
!macro RequestReindex
  InitPluginsDir
  File "/oname=$PLUGINSDIR\lyrscan-reindex.exe" "${BIN}/lyrscan-reindex.exe"
  ClearErrors
  ExecWait '"$PLUGINSDIR\lyrscan-reindex.exe" *.kar *.mid *.midi' $0
  ${If} ${Errors}
    ${Note} "Could not ask Windows Search to read .kar, .mid and .midi files again: rebuild the index in Indexing Options"
  ${ElseIf} $0 == 0
    ${Note} "Asked Windows Search to read .kar, .mid and .midi files again"
  ${ElseIf} $0 == 1
    ${Note} "Windows Search is not running here: no re-index requested"
  ${Else}
    IntFmt $1 "0x%08X" $0
    ${Note} "Windows Search refused to read .kar, .mid and .midi files again ($1): rebuild the index in Indexing Options"
  ${EndIf}
  Delete "$PLUGINSDIR\lyrscan-reindex.exe"
!macroend

; Which extensions lyrscanfilter.dll took, and which it left to another
; program's filter or property handler.
!macro NoteExtension extension
  ReadRegStr $1 HKLM "${MACHINE_CLASSES}\${extension}\PersistentHandler" ""
  ${If} $1 == "${PERSISTENT_HANDLER}"
    ${Note} "Registered for ${extension} files"
  ${Else}
    ${Note} "Left ${extension} files alone: another program's filter or property handler serves them"
  ${EndIf}
!macroend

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
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\lyrscan.ico"
  SetOutPath "$TEMP"
  RMDir "$INSTDIR"
  !insertmacro RemoveCreatedParents
  SetErrorLevel 2
  Abort
FunctionEnd

Section "lyrscan"
  !insertmacro FindFoldersToCreate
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
    ${Note} "lyrscanfilter.dll did not register (regsvr32: $0); do other programs' filters serve .kar, .mid and .midi files?"
    Delete "$INSTDIR\lyrscanfilter.dll"  ; it wrote nothing, so nothing to undo
    Call RollBack
  ${EndIf}
  ${Note} "Registered lyrscanfilter.dll for Windows Search"
  !insertmacro NoteExtension .kar
  !insertmacro NoteExtension .mid
  !insertmacro NoteExtension .midi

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

  File "/oname=$INSTDIR\README.txt" "${SOURCE}/README.md"
  File "/oname=$INSTDIR\lyrscan.ico" "${SOURCE}/resources/lyrscan.ico"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${GetSize} "$INSTDIR" "/S=0K" $2 $3 $4
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} (${ARCH})"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\lyrscan.ico"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "HelpLink" "$INSTDIR\README.txt"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $2
  ; Kept from an earlier install over this one, which made the parents.
  ${If} $created != ""
    WriteRegStr HKLM "${UNINSTALL_KEY}" "CreatedFolder" "$created"
  ${EndIf}
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  !insertmacro RequestReindex
  ${Note} "Installed"
  FileClose $log
  StrCpy $log ""
SectionEnd

Function un.onInit
  !insertmacro RequireAdmin
  !insertmacro UseOwnView
FunctionEnd

; The uninstaller runs from a copy in the temporary folder; $INSTDIR is the
; folder it was written to. A module that does not unregister stays, with
; the uninstaller and the Apps entry, so that the entries it left never name
; a file that is gone; the uninstaller then says so and fails.
Var failed
!macro Unregister module
  ${If} ${FileExists} "$INSTDIR\${module}"
    !insertmacro Regsvr32 /u ${module}
    ${If} $0 == 0
      ${Note} "Unregistered ${module}"
      Delete /REBOOTOK "$INSTDIR\${module}"
    ${Else}
      ${Note} "${module} could not be unregistered (regsvr32: $0): it stays, with its entries"
      StrCpy $failed "${module}"
    ${EndIf}
  ${EndIf}
!macroend

Section "Uninstall"
  StrCpy $failed ""
  ClearErrors
  FileOpen $log "$INSTDIR\install.log" a
  ${If} ${Errors}
    StrCpy $log ""
  ${EndIf}
  ${Note} "Uninstalling ${PRODUCT} ${VERSION} (${ARCH}) from $INSTDIR"
  !insertmacro Unregister lyrscan.dll
  !insertmacro Unregister lyrscanfilter.dll
  ; Now that no filter of ours serves them, the songs' text leaves the index.
  !insertmacro RequestReindex
  ${If} $failed != ""
    ${Note} "Not uninstalled: run the uninstaller again once $failed can be unregistered"
    FileClose $log
    StrCpy $log ""
    MessageBox MB_ICONSTOP "$failed could not be unregistered; it stays in $INSTDIR, and so does the uninstaller. \
      install.log there says more." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  ReadRegStr $created HKLM "${UNINSTALL_KEY}" "CreatedFolder"
  ${Note} "Uninstalled"
  FileClose $log
  StrCpy $log ""
  ; The account of the last uninstall outlives the folder.
  CopyFiles /SILENT "$INSTDIR\install.log" "$TEMP\lyrscan-uninstall.log"
  Delete /REBOOTOK "$INSTDIR\install.log"
  Delete /REBOOTOK "$INSTDIR\README.txt"
  Delete /REBOOTOK "$INSTDIR\lyrscan.ico"
  Delete /REBOOTOK "$INSTDIR\uninstall.exe"
  ; Only an empty folder goes: anything a user put there stays. A module
  ; still loaded goes at the next start, and then its folder after it.
  SetOutPath "$TEMP"
  ${If} ${RebootFlag}
    RMDir /REBOOTOK "$INSTDIR"
  ${Else}
    RMDir "$INSTDIR"
    !insertmacro RemoveCreatedParents
  ${EndIf}
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
