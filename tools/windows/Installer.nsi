; The Windows installer that tools/package-windows.sh makes with Debian's makensis:
;   makensis -DSTAGE=<folder holding Vizidazozi.vst3 and VizidazoziStems.onnx> -DVERSION=x.y.z -DOUTFILE=<exe> Installer.nsi
; It puts the bundle into the system's VST3 folder and the stem model into the Models folder the plug-in reads,
; and registers an uninstaller that takes away only those. /S installs silently: a stem model the user
; installed earlier then stays in use. /MODEL=included answers the question about such a model beforehand
; with the model that comes with the plug-in, /MODEL=keep with the user's (for administrators, also with /S).
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include FileFunc.nsh
!include LogicLib.nsh
!include x64.nsh

!define PRODUCT "Vizidazozi"
!define COMPANY "Ravedavev"
!define MODEL "VizidazoziStems.onnx"
!define BUNDLE "$COMMONFILES64\VST3\${PRODUCT}.vst3"
!define MODELS "$APPDATA\${COMPANY}\${PRODUCT}\Models"
!define PROGRAM_FOLDER "$PROGRAMFILES64\${COMPANY}\${PRODUCT}"
!define UNINSTALLER "Uninstall ${PRODUCT}.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "${BUNDLE}"
BrandingText "${COMPANY} ${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${COMPANY}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${COMPANY}"

Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The answer /MODEL= gave: "included", "keep", or empty when the user is asked.
Var ModelAnswer

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is a 64-bit plug-in: this Windows is 32-bit." /SD IDOK
        Abort
    ${EndIf}
    SetRegView 64

    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/MODEL=" $ModelAnswer
    ${If} ${Errors}
        StrCpy $ModelAnswer ""
    ${ElseIf} $ModelAnswer != "included"
    ${AndIf} $ModelAnswer != "keep"
        ; A mistyped answer must not install with the other model in use unnoticed.
        MessageBox MB_OK|MB_ICONSTOP "/MODEL= takes included or keep, not $\"$ModelAnswer$\"." /SD IDOK
        SetErrorLevel 2
        Quit
    ${EndIf}
FunctionEnd

; Moves $0 onto $1 in one step, replacing $1; $2 is non-zero on success.
Function ReplaceFile
    System::Call 'kernel32::MoveFileExW(w r0, w r1, i 1) i .r2'
FunctionEnd

; Sets the last-write time of the file $0 to now: the newest .onnx in Models is the model in use.
Function MakeNewest
    System::Call 'kernel32::CreateFileW(w r0, i 0x100, i 7, p 0, i 3, i 0, p 0) p .r3'
    ${If} $3 P<> -1
        System::Call 'kernel32::GetSystemTimeAsFileTime(*l .r4)'
        System::Call 'kernel32::SetFileTime(p r3, p 0, p 0, *l r4)'
        System::Call 'kernel32::CloseHandle(p r3)'
    ${EndIf}
FunctionEnd

Section "Install"
    SetShellVarContext current

    ; The bundle is replaced whole, so no file of an earlier version stays beside the new one.
    RMDir /r "${BUNDLE}"
    SetOutPath "${BUNDLE}"
    File /r "${STAGE}\${PRODUCT}.vst3\*.*"
    ; Explorer shows the folder's own icon only when the folder is marked so and its desktop.ini is hidden.
    SetFileAttributes "${BUNDLE}" SYSTEM
    SetFileAttributes "${BUNDLE}\desktop.ini" HIDDEN|SYSTEM
    SetFileAttributes "${BUNDLE}\Plugin.ico" HIDDEN|SYSTEM

    ; The stem model. Its stored time lies in the past, so a model the user installed (which the plug-in
    ; dates at its install) stays the newest, and so the one in use, unless the user chooses this one.
    CreateDirectory "${MODELS}"
    StrCpy $5 ""
    FindFirst $6 $7 "${MODELS}\*.onnx"
    ${DoWhile} $7 != ""
        ${If} $7 != "${MODEL}"
        ${AndIf} $5 == ""
            StrCpy $5 $7
        ${EndIf}
        FindNext $6 $7
    ${Loop}
    FindClose $6
    StrCpy $8 0
    ${If} $5 != ""
    ${AndIf} $ModelAnswer == "included"
        StrCpy $8 1
    ${ElseIf} $5 != ""
    ${AndIf} $ModelAnswer == ""
        MessageBox MB_YESNO|MB_ICONQUESTION "${PRODUCT} is using the stem model $5 that you installed.$\r$\n$\r$\nUse the stem model that comes with ${PRODUCT} (${MODEL}) instead?$\r$\n$\r$\nYour model stays in the Models folder either way." /SD IDNO IDNO keepTheirs
        StrCpy $8 1
        keepTheirs:
    ${EndIf}
    SetOutPath "${MODELS}"
    Delete "${MODELS}\${MODEL}.part"
    File "/oname=${MODEL}.part" "${STAGE}\${MODEL}"
    StrCpy $0 "${MODELS}\${MODEL}.part"
    StrCpy $1 "${MODELS}\${MODEL}"
    Call ReplaceFile
    ${If} $2 == 0
        Delete "${MODELS}\${MODEL}.part"
        DetailPrint "The stem model could not be put in place in ${MODELS}."
        SetErrors
    ${ElseIf} $8 == 1
        StrCpy $0 "${MODELS}\${MODEL}"
        Call MakeNewest
    ${EndIf}

    SetOutPath "${PROGRAM_FOLDER}"
    WriteUninstaller "${PROGRAM_FOLDER}\${UNINSTALLER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "${BUNDLE}\Plugin.ico"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "${BUNDLE}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"${PROGRAM_FOLDER}\${UNINSTALLER}"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"${PROGRAM_FOLDER}\${UNINSTALLER}" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
    SetRegView 64
FunctionEnd

; Takes away what the installer put there. The user's presets, settings and measured times live beside the
; Models folder and stay; a folder is removed only when nothing else is left in it.
Section "Uninstall"
    SetShellVarContext current
    SetFileAttributes "${BUNDLE}" NORMAL
    RMDir /r "${BUNDLE}"
    RMDir "$COMMONFILES64\VST3"
    Delete "${MODELS}\${MODEL}"
    Delete "${MODELS}\${MODEL}.part"
    RMDir "${MODELS}"
    RMDir "$APPDATA\${COMPANY}\${PRODUCT}"
    RMDir "$APPDATA\${COMPANY}"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    Delete "${PROGRAM_FOLDER}\${UNINSTALLER}"
    RMDir "${PROGRAM_FOLDER}"
    RMDir "$PROGRAMFILES64\${COMPANY}"
SectionEnd
