; The Windows installer of the Zevra filters, for 64-bit and 32-bit editors.
; It finds the editors that load Photoshop-compatible filter plug-ins, offers
; each as a checkbox, puts the modules of the editor's bitness into its
; plug-ins folder, and records every file and folder it makes, so that the
; uninstaller removes exactly those and nothing else.
;
;   makensis -DVERSION=1.0.0 -DSTAGE=<folder> -DOUTFILE=<setup.exe> installer.nsi
;
; STAGE holds what the zip holds: 64-bit\, 32-bit\, README.txt and LICENSE,
; every file dated with the release's date (package.sh sets it), so the same
; inputs give the same installer bytes.

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef STAGE
  !error "STAGE is not defined"
!endif
!ifndef OUTFILE
  !error "OUTFILE is not defined"
!endif
; The four modules of each bitness, in KiB, for the space the page shows.
!ifndef KIB64 | KIB32
  !error "KIB64 and KIB32 are not defined"
!endif

Unicode true
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma
; The installed files keep the staged files' dates: the release's date.
SetDateSave on

!include MUI2.nsh
!include LogicLib.nsh
!include x64.nsh
!include FileFunc.nsh
!include Sections.nsh
!include WinMessages.nsh
!include nsDialogs.nsh

!define PRODUCT "Zevra filters"
!define PUBLISHER "The Zevra filters authors"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Zevra Filters"
!define RECORD "installed.txt"
!define TARGETS_INI "$PLUGINSDIR\targets.ini"
; Checkboxes for editor folders: more than any machine has editors.
!define SLOTS 16

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

Var AppDir       ; the uninstaller, the record, README.txt and LICENSE.txt
Var Targets      ; editor folders found, each a section of targets.ini
Var Bits         ; 64 or 32: the modules for the folder in hand
Var Record       ; the record, open while installing
Var Failed       ; folders that could not be written
Var FolderGiven  ; 1 when /D= named the folder of the user's choice
Var FolderBits   ; 64 or 32: the modules for the folder of the user's choice
Var Radio64      ; the bitness page's choices
Var Radio32
Var FolderList   ; the uninstaller's list of folders
Var FinishText

;--------------------------------
; Pages

!define MUI_ABORTWARNING
; The list of editors as wide as the page, their folders described below it
; in two lines at most.
!define MUI_COMPONENTSPAGE_SMALLDESC

; The MIT licence asks nothing of the user who installs: a page to read,
; not to accept.
!define MUI_LICENSEPAGE_TEXT_BOTTOM "The Zevra filters are free software under this licence. Click Next to continue."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE"

!define MUI_PAGE_HEADER_TEXT "Choose the editors"
!define MUI_PAGE_HEADER_SUBTEXT "Into which plug-ins folders the filters go."
!define MUI_PAGE_CUSTOMFUNCTION_SHOW ShowEditorsPage
!define MUI_COMPONENTSPAGE_TEXT_COMPLIST "Install into:"
!define MUI_COMPONENTSPAGE_TEXT_DESCRIPTION_INFO "Point at an entry to see its folder."
!insertmacro MUI_PAGE_COMPONENTS

Page custom BitnessPage LeaveBitnessPage

!define MUI_PAGE_HEADER_TEXT "Choose the folder"
!define MUI_PAGE_HEADER_SUBTEXT "For Affinity Photo, XnView, IrfanView and others with a plug-ins folder setting."
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipFolderPage
!define MUI_DIRECTORYPAGE_TEXT_TOP "The $FolderBits-bit modules go into this folder. Add it to your editor's plug-in folders in its preferences."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "Folder for the modules"
!insertmacro MUI_PAGE_DIRECTORY

!insertmacro MUI_PAGE_INSTFILES

!define MUI_PAGE_CUSTOMFUNCTION_PRE PrepareFinish
!define MUI_FINISHPAGE_TITLE "The Zevra filters are installed"
!define MUI_FINISHPAGE_TEXT "$FinishText"
!insertmacro MUI_PAGE_FINISH

UninstPage custom un.FoldersPage
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE English

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} ProductName "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} ProductVersion "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} FileVersion "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} FileDescription "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} CompanyName "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} LegalCopyright "MIT licence, ${PUBLISHER}"

;--------------------------------
; Finding the editors

; The names users know for the versions editors register under: sets $R0
; to NAME when the version in $R6 is VERSION.
!macro KnownVersion VERSION NAME
  ${If} $R6 == "${VERSION}"
    StrCpy $R0 "${NAME}"
  ${EndIf}
!macroend

; $R0: the Photoshop that registers as version $R6; the version number for
; one this table does not know.
Function PhotoshopName
  StrCpy $R0 "Photoshop (version $R6)"
  !insertmacro KnownVersion 7.0 "Photoshop 7"
  !insertmacro KnownVersion 8.0 "Photoshop CS"
  !insertmacro KnownVersion 9.0 "Photoshop CS2"
  !insertmacro KnownVersion 10.0 "Photoshop CS3"
  !insertmacro KnownVersion 11.0 "Photoshop CS4"
  !insertmacro KnownVersion 12.0 "Photoshop CS5"
  !insertmacro KnownVersion 55.0 "Photoshop CS5.1"
  !insertmacro KnownVersion 60.0 "Photoshop CS6"
  !insertmacro KnownVersion 70.0 "Photoshop CC"
  !insertmacro KnownVersion 80.0 "Photoshop CC 2014"
  !insertmacro KnownVersion 90.0 "Photoshop CC 2015"
  !insertmacro KnownVersion 100.0 "Photoshop CC 2015.5"
  !insertmacro KnownVersion 110.0 "Photoshop CC 2017"
  !insertmacro KnownVersion 120.0 "Photoshop CC 2018"
  !insertmacro KnownVersion 130.0 "Photoshop CC 2019"
  !insertmacro KnownVersion 140.0 "Photoshop 2020"
  !insertmacro KnownVersion 150.0 "Photoshop 2021"
  !insertmacro KnownVersion 160.0 "Photoshop 2022"
  !insertmacro KnownVersion 170.0 "Photoshop 2023"
  !insertmacro KnownVersion 180.0 "Photoshop 2024"
  !insertmacro KnownVersion 190.0 "Photoshop 2025"
FunctionEnd

; $R0: the Photoshop Elements that registers as version $R6.
Function ElementsName
  StrCpy $R0 "Photoshop Elements (version $R6)"
  !insertmacro KnownVersion 9.0 "Photoshop Elements 9"
  !insertmacro KnownVersion 10.0 "Photoshop Elements 10"
  !insertmacro KnownVersion 11.0 "Photoshop Elements 11"
  !insertmacro KnownVersion 12.0 "Photoshop Elements 12"
  !insertmacro KnownVersion 13.0 "Photoshop Elements 13"
  !insertmacro KnownVersion 14.0 "Photoshop Elements 14"
  !insertmacro KnownVersion 15.0 "Photoshop Elements 15"
  !insertmacro KnownVersion 16.0 "Photoshop Elements 2018"
  !insertmacro KnownVersion 17.0 "Photoshop Elements 2019"
  !insertmacro KnownVersion 18.0 "Photoshop Elements 2020"
  !insertmacro KnownVersion 19.0 "Photoshop Elements 2021"
  !insertmacro KnownVersion 20.0 "Photoshop Elements 2022"
  !insertmacro KnownVersion 21.0 "Photoshop Elements 2023"
  !insertmacro KnownVersion 22.0 "Photoshop Elements 2024"
  !insertmacro KnownVersion 23.0 "Photoshop Elements 2025"
FunctionEnd

; Drops trailing backslashes from the folder in $R1.
Function TrimFolder
  ${Do}
    StrCpy $0 $R1 1 -1
    StrLen $1 $R1
    ${If} $0 != "\"
    ${OrIf} $1 <= 3
      ${Break}
    ${EndIf}
    StrCpy $R1 $R1 -1
  ${Loop}
FunctionEnd

; Offers the folder $R1 for the $Bits-bit modules under the name $R0, once,
; and only if the folder is there.
Function AddTarget
  ExpandEnvStrings $R1 $R1
  Call TrimFolder
  ${IfNot} ${FileExists} "$R1\*.*"
    Return
  ${EndIf}
  StrCpy $0 1
  ${DoWhile} $0 <= $Targets
    ReadINIStr $1 "${TARGETS_INI}" $0 folder
    ReadINIStr $2 "${TARGETS_INI}" $0 bits
    ${If} $1 == $R1
    ${AndIf} $2 == $Bits
      Return
    ${EndIf}
    IntOp $0 $0 + 1
  ${Loop}
  ${If} $Targets >= ${SLOTS}
    Return
  ${EndIf}
  IntOp $Targets $Targets + 1
  WriteINIStr "${TARGETS_INI}" $Targets label $R0
  WriteINIStr "${TARGETS_INI}" $Targets folder $R1
  WriteINIStr "${TARGETS_INI}" $Targets bits $Bits
FunctionEnd

; Every version under ROOT\PARENT whose VALUE names a folder, in the
; registry view in force, named by the function NAMER.
!macro FindVersions ROOT PARENT VALUE NAMER
  StrCpy $R5 0
  ${Do}
    ClearErrors
    EnumRegKey $R6 ${ROOT} "${PARENT}" $R5
    ${If} ${Errors}
    ${OrIf} $R6 == ""
      ${Break}
    ${EndIf}
    ReadRegStr $R1 ${ROOT} "${PARENT}\$R6" "${VALUE}"
    ${If} $R1 != ""
      Call ${NAMER}
      Call AddTarget
    ${EndIf}
    IntOp $R5 $R5 + 1
  ${Loop}
!macroend

; The editors registered for the whole machine, in the registry view in
; force, which is the editors' bitness: $Bits.
Function FindMachineEditors
  !insertmacro FindVersions HKLM "SOFTWARE\Adobe\Photoshop" PluginPath PhotoshopName
  !insertmacro FindVersions HKLM "SOFTWARE\Adobe\Photoshop Elements" PluginPath ElementsName
  ; Paint.NET runs these filters through a host plug-in in its Effects folder.
  ReadRegStr $R1 HKLM "SOFTWARE\paint.net" TARGETDIR
  ${If} $R1 != ""
    Call TrimFolder
    ${If} ${FileExists} "$R1\Effects\PSFilterPdn.dll"
      StrCpy $R0 "Paint.NET"
      StrCpy $R1 "$R1\Effects"
      Call AddTarget
    ${EndIf}
  ${EndIf}
FunctionEnd

; Sets $R4 to 1 when the machine-wide key $R2 is in the registry view in force.
Function MachineKeyExists
  StrCpy $R4 0
  ClearErrors
  EnumRegValue $1 HKLM $R2 0
  ${IfNot} ${Errors}
    StrCpy $R4 1
  ${EndIf}
FunctionEnd

; An editor that keeps its plug-in folder $R1 per user, where both views see
; the same key: its machine-wide key $R2 tells the bitness, by the view that
; holds it (both editions of one version may sit side by side). Without one,
; the 32-bit modules, which such editors load in either edition.
Function AddUserEditor
  StrCpy $R3 0
  ${If} ${RunningX64}
    SetRegView 64
    Call MachineKeyExists
    ${If} $R4 == 1
      StrCpy $Bits 64
      Call AddTarget
      StrCpy $R3 1
    ${EndIf}
  ${EndIf}
  SetRegView 32
  Call MachineKeyExists
  ${If} $R4 == 1
  ${OrIf} $R3 == 0
    StrCpy $Bits 32
    Call AddTarget
  ${EndIf}
FunctionEnd

Function FindUserEditors
  StrCpy $R5 0
  ${Do}
    ClearErrors
    EnumRegKey $R6 HKCU "Software\Corel\PaintShop Pro" $R5
    ${If} ${Errors}
    ${OrIf} $R6 == ""
      ${Break}
    ${EndIf}
    ReadRegStr $R1 HKCU "Software\Corel\PaintShop Pro\$R6\FileLocations\PlugIns\0" Dir
    ${If} $R1 != ""
      StrCpy $R0 "PaintShop Pro $R6"
      StrCpy $R2 "SOFTWARE\Corel\PaintShop Pro\$R6"
      Call AddUserEditor
    ${EndIf}
    IntOp $R5 $R5 + 1
  ${Loop}
  ReadRegStr $R1 HKCU "Software\Computerinsel\PhotoLine\Settings" PlugInPathNew1
  ${If} $R1 != ""
    StrCpy $R0 "PhotoLine"
    StrCpy $R2 "SOFTWARE\Computerinsel\PhotoLine"
    Call AddUserEditor
  ${EndIf}
FunctionEnd

Function FindEditors
  StrCpy $Targets 0
  ${If} ${RunningX64}
    SetRegView 64
    StrCpy $Bits 64
    Call FindMachineEditors
    StrCpy $R0 "Adobe shared plug-ins folder"
    StrCpy $R1 "$COMMONFILES64\Adobe\Plug-Ins\CC"
    Call AddTarget
  ${EndIf}
  ; A 32-bit editor registers in the 32-bit view (on a 32-bit Windows, the only one).
  SetRegView 32
  StrCpy $Bits 32
  Call FindMachineEditors
  StrCpy $R0 "Adobe shared plug-ins folder"
  StrCpy $R1 "$COMMONFILES32\Adobe\Plug-Ins\CC"
  Call AddTarget
  Call FindUserEditors
  SetRegView default
FunctionEnd

;--------------------------------
; Sections: one checkbox per editor folder found, named at run time, and the
; folder of the user's choice.

!macro TargetSlot N
  Section /o "" SLOT_${N}
  SectionEnd
!macroend
!insertmacro TargetSlot 1
!insertmacro TargetSlot 2
!insertmacro TargetSlot 3
!insertmacro TargetSlot 4
!insertmacro TargetSlot 5
!insertmacro TargetSlot 6
!insertmacro TargetSlot 7
!insertmacro TargetSlot 8
!insertmacro TargetSlot 9
!insertmacro TargetSlot 10
!insertmacro TargetSlot 11
!insertmacro TargetSlot 12
!insertmacro TargetSlot 13
!insertmacro TargetSlot 14
!insertmacro TargetSlot 15
!insertmacro TargetSlot 16

; Its bitness is asked on the page after this one (64-bit unless told).
Section /o "A folder of your choice" FOLDER
  AddSize ${KIB64}
SectionEnd

Function OfferTargets
  StrCpy $0 1
  ${DoWhile} $0 <= $Targets
    ReadINIStr $1 "${TARGETS_INI}" $0 label
    ReadINIStr $2 "${TARGETS_INI}" $0 bits
    IntOp $3 ${SLOT_1} + $0
    IntOp $3 $3 - 1
    SectionSetText $3 "$1 ($2-bit)"
    ${If} $2 == 64
      SectionSetSize $3 ${KIB64}
    ${Else}
      SectionSetSize $3 ${KIB32}
    ${EndIf}
    !insertmacro SelectSection $3
    IntOp $0 $0 + 1
  ${Loop}
  ; The folder of the user's choice is ticked when /D= names it, or, asked
  ; interactively, when no editor was found.
  ${If} $FolderGiven == 1
  ${OrIf} $Targets == 0
    ${If} $FolderGiven == 1
    ${OrIfNot} ${Silent}
      !insertmacro SelectSection ${FOLDER}
    ${EndIf}
  ${EndIf}
FunctionEnd

Function .onInit
  InitPluginsDir
  ${If} ${RunningX64}
    StrCpy $AppDir "$PROGRAMFILES64\Zevra Filters"
  ${Else}
    StrCpy $AppDir "$PROGRAMFILES\Zevra Filters"
  ${EndIf}
  ; Without an InstallDir, $INSTDIR is empty unless /D= gave it.
  ${If} $INSTDIR == ""
    StrCpy $FolderGiven 0
    StrCpy $INSTDIR "$DOCUMENTS\Zevra filters"
  ${Else}
    StrCpy $FolderGiven 1
  ${EndIf}
  ; The folder of the user's choice gets the modules of Windows' own
  ; bitness unless the bitness page says otherwise.
  ${If} ${RunningX64}
    StrCpy $FolderBits 64
  ${Else}
    StrCpy $FolderBits 32
    SectionSetSize ${FOLDER} ${KIB32}
  ${EndIf}
  Call FindEditors
  Call OfferTargets
FunctionEnd

; The top text says whether editors were found.
Function ShowEditorsPage
  ${If} $Targets > 0
    StrCpy $0 "These editors were found on this computer; each gets the modules of its own bitness. For another editor, choose a folder of your own."
  ${Else}
    StrCpy $0 "No editor that registers its plug-ins folder was found on this computer. Choose a folder of your own, then add it in your editor's preferences."
  ${EndIf}
  SendMessage $mui.ComponentsPage.Text ${WM_SETTEXT} 0 "STR:$0"
FunctionEnd

; For the folder of the user's choice on a 64-bit Windows: which editor's
; modules, 64-bit unless the user says the editor is a 32-bit one.
Function BitnessPage
  ${IfNot} ${SectionIsSelected} ${FOLDER}
  ${OrIfNot} ${RunningX64}
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Choose the modules for your folder" "A 64-bit editor loads only 64-bit modules, a 32-bit editor only 32-bit ones."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 24u "Which editor is the folder for? Its About box or the Task Manager tells its bitness; an editor of today is most likely a 64-bit one."
  Pop $0
  ${NSD_CreateRadioButton} 10u 34u 90% 12u "A 64-bit editor (the 64-bit modules)"
  Pop $Radio64
  ${NSD_CreateRadioButton} 10u 50u 90% 12u "A 32-bit editor (the 32-bit modules)"
  Pop $Radio32
  ${If} $FolderBits == 32
    ${NSD_Check} $Radio32
  ${Else}
    ${NSD_Check} $Radio64
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function LeaveBitnessPage
  ${NSD_GetState} $Radio32 $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $FolderBits 32
    SectionSetSize ${FOLDER} ${KIB32}
  ${Else}
    StrCpy $FolderBits 64
    SectionSetSize ${FOLDER} ${KIB64}
  ${EndIf}
FunctionEnd

Function .onMouseOverSection
  StrCpy $2 "Point at an entry to see its folder."
  ${If} $0 >= ${SLOT_1}
  ${AndIf} $0 <= ${SLOT_16}
    IntOp $1 $0 - ${SLOT_1}
    IntOp $1 $1 + 1
    ReadINIStr $3 "${TARGETS_INI}" $1 folder
    StrCpy $2 "Into $3"
  ${ElseIf} $0 == ${FOLDER}
    StrCpy $2 "Into a folder you choose next, for an editor that takes a plug-ins folder in its preferences."
  ${EndIf}
  SendMessage $mui.ComponentsPage.DescriptionText ${WM_SETTEXT} 0 "STR:$2"
  EnableWindow $mui.ComponentsPage.DescriptionText 1
FunctionEnd

Function SkipFolderPage
  ${IfNot} ${SectionIsSelected} ${FOLDER}
    Abort
  ${EndIf}
FunctionEnd

Function PrepareFinish
  StrCpy $FinishText "The filters are in the plug-ins folders of the editors you chose: restart them and find the filters under Filter > Zevra."
  ${If} ${SectionIsSelected} ${FOLDER}
    StrCpy $FinishText "$FinishText$\r$\n$\r$\nThe $FolderBits-bit modules are also in $INSTDIR: add that folder in your editor's preferences."
  ${Else}
    StrCpy $FinishText "$FinishText$\r$\n$\r$\nFor an editor that takes a plug-ins folder in its preferences, run this setup again and choose a folder of your own."
  ${EndIf}
  StrCpy $FinishText "$FinishText$\r$\n$\r$\nThe README, the licence and the uninstaller are in $AppDir."
FunctionEnd

;--------------------------------
; Installing

!macro RecordLine KIND PATH
  FileWriteUTF16LE $Record "${KIND} ${PATH}$\r$\n"
!macroend

; Makes the folder $R1 with every missing parent, each recorded, the
; outermost first. Sets the error flag when a folder cannot be made.
Function MakeFolder
  Push "|"
  StrCpy $0 $R1
  ${DoUntil} ${FileExists} "$0\*.*"
    Push $0
    ${GetParent} $0 $0
    ${If} $0 == ""
      ${Break}
    ${EndIf}
  ${Loop}
  StrCpy $2 0
  ${Do}
    Pop $0
    ${If} $0 == "|"
      ${Break}
    ${EndIf}
    ${If} $2 == 0
      ClearErrors
      CreateDirectory $0
      ${If} ${Errors}
        StrCpy $2 1
      ${Else}
        !insertmacro RecordLine folder $0
      ${EndIf}
    ${EndIf}
  ${Loop}
  ClearErrors
  ${If} $2 == 1
    SetErrors
  ${EndIf}
FunctionEnd

!macro InstallModule FOLDER NAME
  ClearErrors
  File "${STAGE}\${FOLDER}\${NAME}"
  ${If} ${Errors}
    StrCpy $2 1
  ${Else}
    !insertmacro RecordLine file "$R1\${NAME}"
  ${EndIf}
!macroend

; The $Bits-bit modules into the folder $R1.
Function InstallModules
  Call TrimFolder
  Call MakeFolder
  ${If} ${Errors}
    DetailPrint "Could not make the folder $R1"
    StrCpy $Failed "$Failed$\r$\n$R1"
    Return
  ${EndIf}
  SetOutPath $R1
  StrCpy $2 0
  ${If} $Bits == 64
    !insertmacro InstallModule 64-bit Zevra_Depth.8bf
    !insertmacro InstallModule 64-bit Zevra_White.8bf
    !insertmacro InstallModule 64-bit Zevra_Alpha.8bf
    !insertmacro InstallModule 64-bit Zevra_Black.8bf
  ${Else}
    !insertmacro InstallModule 32-bit Zevra_Depth32.8bf
    !insertmacro InstallModule 32-bit Zevra_White32.8bf
    !insertmacro InstallModule 32-bit Zevra_Alpha32.8bf
    !insertmacro InstallModule 32-bit Zevra_Black32.8bf
  ${EndIf}
  ${If} $2 == 1
    StrCpy $Failed "$Failed$\r$\n$R1"
  ${EndIf}
FunctionEnd

Function WriteUninstallEntry
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayName "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayVersion "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" Publisher "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" InstallLocation "$AppDir"
  WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayIcon "$AppDir\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" UninstallString '"$AppDir\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" QuietUninstallString '"$AppDir\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" NoModify 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" NoRepair 1
  SetRegView default
FunctionEnd

; The record, the uninstaller and its entry come first: if the installer
; stops half-way, the uninstaller still removes what it put in place.
Section "-Install"
  StrCpy $Failed ""
  CreateDirectory $AppDir
  ClearErrors
  FileOpen $Record "$AppDir\${RECORD}" a
  ${If} ${Errors}
    MessageBox MB_ICONSTOP|MB_OK "Could not write $AppDir\${RECORD}." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  ; A new record starts with its byte order mark and a line saying what it is;
  ; a later installation appends to it.
  FileSeek $Record 0 END $0
  ${If} $0 == 0
    FileWriteWord $Record 0xFEFF
    FileWriteUTF16LE $Record "# What the ${PRODUCT} installer put in place; uninstall.exe removes it.$\r$\n"
  ${EndIf}
  SetOutPath $AppDir
  File "${STAGE}\README.txt"
  File "/oname=LICENSE.txt" "${STAGE}\LICENSE"
  !insertmacro RecordLine file "$AppDir\README.txt"
  !insertmacro RecordLine file "$AppDir\LICENSE.txt"
  WriteUninstaller "$AppDir\uninstall.exe"
  Call WriteUninstallEntry
  DetailPrint "The README, the licence and the uninstaller: $AppDir"

  StrCpy $R8 1
  ${DoWhile} $R8 <= $Targets
    IntOp $R9 ${SLOT_1} + $R8
    IntOp $R9 $R9 - 1
    ${If} ${SectionIsSelected} $R9
      ReadINIStr $R1 "${TARGETS_INI}" $R8 folder
      ReadINIStr $Bits "${TARGETS_INI}" $R8 bits
      Call InstallModules
    ${EndIf}
    IntOp $R8 $R8 + 1
  ${Loop}
  ${If} ${SectionIsSelected} ${FOLDER}
    StrCpy $R1 $INSTDIR
    StrCpy $Bits $FolderBits
    Call InstallModules
  ${EndIf}
  FileClose $Record

  ${If} $Failed != ""
    MessageBox MB_ICONEXCLAMATION|MB_OK "The filters could not be put into these folders (is the editor running?):$Failed" /SD IDOK
    SetErrorLevel 2
  ${EndIf}
SectionEnd

;--------------------------------
; Uninstalling: exactly what the record lists; a folder only when empty.

; Drops the line end from $1.
Function un.TrimLine
  ${Do}
    StrCpy $2 $1 1 -1
    ${If} $2 != "$\r"
    ${AndIf} $2 != "$\n"
      ${Break}
    ${EndIf}
    StrCpy $1 $1 -1
  ${Loop}
FunctionEnd

; The folders the record put modules into, each once, into $FolderList;
; the program's own folder is said apart.
Function un.ListFolders
  ClearErrors
  FileOpen $0 "$INSTDIR\${RECORD}" r
  ${If} ${Errors}
    Return
  ${EndIf}
  ${Do}
    ClearErrors
    FileReadUTF16LE $0 $1
    ${If} ${Errors}
      ${Break}
    ${EndIf}
    Call un.TrimLine
    StrCpy $2 $1 5
    ${If} $2 == "file "
      StrCpy $1 $1 "" 5
      ${GetParent} $1 $1
      ${If} $1 != $INSTDIR
        ; Windows' folder names ignore case, as this search does.
        SendMessage $FolderList ${LB_FINDSTRINGEXACT} -1 "STR:$1" $3
        ${If} $3 == ${LB_ERR}
          SendMessage $FolderList ${LB_ADDSTRING} 0 "STR:$1"
        ${EndIf}
      ${EndIf}
    ${EndIf}
  ${Loop}
  FileClose $0
FunctionEnd

Function un.FoldersPage
  !insertmacro MUI_HEADER_TEXT "Uninstall the Zevra filters" "What the uninstaller removes."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 20u "The filters' modules are removed from these folders, and the folders the installer made, where nothing else is in them:"
  Pop $0
  ${NSD_CreateListBox} 0 22u 100% 76u ""
  Pop $FolderList
  ${NSD_CreateLabel} 0 104u 100% 28u "The program's own folder goes too: $INSTDIR, with the README, the licence and this uninstaller."
  Pop $0
  Call un.ListFolders
  GetDlgItem $0 $HWNDPARENT 1
  SendMessage $0 ${WM_SETTEXT} 0 "STR:&Uninstall"
  nsDialogs::Show
FunctionEnd

; A file that cannot be deleted (an editor holding it) keeps the record, the
; uninstaller and its entry, so that running it again finishes the work.
Section Uninstall
  StrCpy $4 ""
  ClearErrors
  FileOpen $0 "$INSTDIR\${RECORD}" r
  ${IfNot} ${Errors}
    ; Files at once; folders after them, the innermost first.
    Push "|"
    ${Do}
      ClearErrors
      FileReadUTF16LE $0 $1
      ${If} ${Errors}
        ${Break}
      ${EndIf}
      Call un.TrimLine
      StrCpy $2 $1 5
      StrCpy $3 $1 7
      ${If} $2 == "file "
        StrCpy $1 $1 "" 5
        ClearErrors
        Delete $1
        ${If} ${Errors}
          StrCpy $4 "$4$\r$\n$1"
        ${EndIf}
      ${ElseIf} $3 == "folder "
        StrCpy $1 $1 "" 7
        Push $1
      ${EndIf}
    ${Loop}
    FileClose $0
    ${Do}
      Pop $1
      ${If} $1 == "|"
        ${Break}
      ${EndIf}
      RMDir $1
    ${Loop}
  ${EndIf}
  ${If} $4 != ""
    MessageBox MB_ICONEXCLAMATION|MB_OK "These files could not be removed; close the editors that use them and uninstall again:$4" /SD IDOK
    SetErrorLevel 2
    Return
  ${EndIf}
  Delete "$INSTDIR\${RECORD}"
  ; This is the uninstaller's copy of itself, which it starts from the temp
  ; folder and does not wait for: the uninstaller may not have ended yet (a
  ; silent uninstall gets here at once), and Windows deletes no running
  ; program. A few seconds at most.
  StrCpy $5 0
  ${Do}
    ClearErrors
    Delete "$INSTDIR\uninstall.exe"
    ${IfNot} ${Errors}
    ${OrIf} $5 >= 50
      ${Break}
    ${EndIf}
    Sleep 100
    IntOp $5 $5 + 1
  ${Loop}
  RMDir $INSTDIR
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  SetRegView default
SectionEnd
