; The Windows installer, made by scripts/package.sh --windows:
;   makensis -DVERSION=1.1.0 -DFILES=<staged folder> -DPRESET_LIST=<file> -DOUTFILE=<setup.exe> installer.nsi
; PRESET_LIST holds the uninstaller's Delete line for each preset file.
; FILES holds the same tree as the .zip: "VST3", "CLAP", "Tessel Lead Compressor" (the Standalone
; and the renderer) and "VST3 Presets". Each set of files is one section, installed and removed by
; name only, so another plug-in format is one more section here and its lines in the uninstaller.
; Silent for administrators: setup.exe /S (every section but PATH; /S /ADDTOPATH with it);
; uninstall.exe /S.

Unicode true
; A 64-bit installer: the plug-in is 64-bit, and Program Files is the 64-bit one.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "StrFunc.nsh"
!include "WinMessages.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"
${StrStr}
${UnStrRep}

!define PRODUCT "Tessel Lead Compressor"
!define COMPANY "Tessel Audio"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TesselLeadCompressor"
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${COMPANY}\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION} (unsigned)"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${COMPANY}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "GPL-3.0-or-later"

!define MUI_WELCOMEPAGE_TITLE "${PRODUCT} ${VERSION}"
!define MUI_WELCOMEPAGE_TEXT "This installs the ${PRODUCT} VST3 and CLAP plug-ins, its Standalone application, the tessel-render command-line renderer and the factory presets.$\r$\n$\r$\nThis installer is not signed with a code-signing certificate. Windows SmartScreen may say it is from an unknown publisher; choose More info, then Run anyway, only if you downloaded it from the project's own page.$\r$\n$\r$\nThe VST3 goes to Common Files\VST3 and the CLAP to Common Files\CLAP, where every VST3 and CLAP host looks."
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${FILES}\COPYING.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

; Always installed: the uninstaller and its entry in Apps & features.
Section "-Uninstaller"
    SetOutPath "$INSTDIR"
    File "${FILES}\COPYING.txt"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; One section per plug-in format, each with its lines in the uninstaller and its folder staged by
; scripts/make-windows-installer.sh.
Section "VST3 plug-in" SecVst3
    SectionIn RO
    SetOutPath "$COMMONFILES64\VST3\${PRODUCT}.vst3\Contents\x86_64-win"
    File "${FILES}\VST3\${PRODUCT}.vst3\Contents\x86_64-win\${PRODUCT}.vst3"
SectionEnd

; The CLAP file holds its factory presets itself.
Section "CLAP plug-in" SecClap
    SetOutPath "$COMMONFILES64\CLAP"
    File "${FILES}\CLAP\${PRODUCT}.clap"
SectionEnd

; Where VST3 hosts list presets for every user.
Section "Factory presets" SecPresets
    SetOutPath "$APPDATA\VST3 Presets\${COMPANY}\${PRODUCT}"
    File "${FILES}\VST3 Presets\${COMPANY}\${PRODUCT}\*.vstpreset"
SectionEnd

Section "Standalone application" SecStandalone
    SetOutPath "$INSTDIR"
    File "${FILES}\${PRODUCT}\${PRODUCT}.exe"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PRODUCT}.exe"
SectionEnd

Section "Command-line renderer (tessel-render)" SecRender
    SetOutPath "$INSTDIR"
    File "${FILES}\${PRODUCT}\tessel-render.exe"
SectionEnd

; Off unless chosen. NSIS strings hold 1024 characters: a longer PATH is left alone, with a note.
Section /o "Add the renderer's folder to PATH" SecPath
    ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
    ${StrStr} $1 "$0" "$INSTDIR"
    StrLen $2 "$0"
    ${If} $1 != ""
        DetailPrint "PATH already names $INSTDIR"
    ${ElseIf} $2 > 900
        DetailPrint "PATH is too long to change safely here; add $INSTDIR to it by hand"
    ${Else}
        WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$0;$INSTDIR"
        WriteRegDWORD HKLM "${UNINSTALL_KEY}" "AddedToPath" 1
        SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=2000
    ${EndIf}
SectionEnd

; After the sections, whose numbers it needs. setup.exe /S /ADDTOPATH adds the PATH entry too.
Function .onInit
    SetRegView 64
    SetShellVarContext all
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/ADDTOPATH" $1
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${SecPath}
    ${EndIf}
FunctionEnd

; Removes exactly what the sections install, by name; folders only when nothing else is in them.
Section "Uninstall"
    ; The folder as the installer wrote it into PATH, whatever name this uninstaller was started by
    ; (a short name, another drive letter for the same folder).
    ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "AddedToPath"
    ReadRegStr $2 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 == 1
    ${AndIf} $2 != ""
        ReadRegStr $1 HKLM "${ENVIRONMENT_KEY}" "Path"
        ${UnStrRep} $1 "$1" ";$2" ""
        WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$1"
        SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=2000
    ${EndIf}

    Delete "$COMMONFILES64\VST3\${PRODUCT}.vst3\Contents\x86_64-win\${PRODUCT}.vst3"
    RMDir "$COMMONFILES64\VST3\${PRODUCT}.vst3\Contents\x86_64-win"
    RMDir "$COMMONFILES64\VST3\${PRODUCT}.vst3\Contents"
    RMDir "$COMMONFILES64\VST3\${PRODUCT}.vst3"
    RMDir "$COMMONFILES64\VST3"

    Delete "$COMMONFILES64\CLAP\${PRODUCT}.clap"
    RMDir "$COMMONFILES64\CLAP"

    !include "${PRESET_LIST}"
    RMDir "$APPDATA\VST3 Presets\${COMPANY}\${PRODUCT}"
    RMDir "$APPDATA\VST3 Presets\${COMPANY}"
    RMDir "$APPDATA\VST3 Presets"

    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Delete "$INSTDIR\${PRODUCT}.exe"
    Delete "$INSTDIR\tessel-render.exe"
    Delete "$INSTDIR\COPYING.txt"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    RMDir "$INSTDIR\.."

    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
