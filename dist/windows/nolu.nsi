; Installer of the receiver for 64-bit Windows, built by build-windows.sh:
;   makensis -DVERSION=3.2 -DSOURCE=<folder of the programs> -DOUTFILE=<setup.exe> nolu.nsi
;
; Per machine under Program Files; the uninstaller is registered under
; Add/Remove Programs. Silent: /S installs with the firewall rule; the
; uninstaller takes /S too, and /REMOVESETTINGS to remove the user's settings
; as well, which it otherwise keeps.

; 64-bit stubs: the installer runs where only 64-bit programs do.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "x64.nsh"

!define PRODUCT "Nolu"
!define PUBLISHER "Qel Software Development GmbH"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Nolu"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The per-user settings store of the program: organization, then application.
!define SETTINGS_KEY "Software\Qel Software Development GmbH\Nolu"
!define FIREWALL_RULE "Nolu receiver (UDP 12455)"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_ICONSTOP "${PRODUCT} needs 64-bit Windows." /SD IDOK
        Abort
    ${EndIf}
    SetRegView 64
FunctionEnd

Section "-Program" SecProgram
    SetShellVarContext all
    SetOutPath "$INSTDIR"
    File /r "${SOURCE}\*.*"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\nolu.exe"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\nolu.exe$\""
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\uninstall.exe$\""
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\uninstall.exe$\" /S"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Lets phones reach the receiver: incoming UDP on its port, for this program
; only and not on networks Windows calls public.
Section "Allow phones through the Windows firewall (UDP 12455)" SecFirewall
    nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${FIREWALL_RULE}"'
    Pop $0
    nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall add rule name="${FIREWALL_RULE}" dir=in action=allow protocol=UDP localport=12455 program="$INSTDIR\nolu.exe" profile=private,domain'
    Pop $0
    ${If} $0 != 0
        DetailPrint "The firewall rule could not be added ($0)."
    ${EndIf}
SectionEnd

Section "un.Program"
    SetShellVarContext all
    ; A running receiver holds its files, and a close only sends it to the
    ; tray.
    nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM nolu.exe'
    Pop $0

    nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${FIREWALL_RULE}"'
    Pop $0

    ; Start at logon belongs to this copy when it names it, quoted or, as
    ; older versions wrote it, bare.
    ReadRegStr $0 HKCU "${RUN_KEY}" "Nolu"
    ${If} $0 == "$\"$INSTDIR\nolu.exe$\""
    ${OrIf} $0 == "$INSTDIR\nolu.exe"
        DeleteRegValue HKCU "${RUN_KEY}" "Nolu"
    ${EndIf}

    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    RMDir /r "$INSTDIR\platforms"
    RMDir /r "$INSTDIR\imageformats"
    RMDir /r "$INSTDIR\styles"
    RMDir /r "$INSTDIR\tls"
    Delete "$INSTDIR\*.dll"
    Delete "$INSTDIR\nolu.exe"
    Delete "$INSTDIR\nolu-device.exe"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

; Unselected unless chosen: the paired phones and options stay for a later
; installation.
Section /o "un.Remove my settings and paired phones" SecUnSettings
    DeleteRegKey HKCU "${SETTINGS_KEY}"
    DeleteRegKey /ifempty HKCU "Software\Qel Software Development GmbH"
SectionEnd

!include "Sections.nsh"

; /REMOVESETTINGS chooses the settings section, for a silent uninstall too.
Function un.onInit
    SetRegView 64
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/REMOVESETTINGS" $1
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${SecUnSettings}
    ${EndIf}
FunctionEnd
