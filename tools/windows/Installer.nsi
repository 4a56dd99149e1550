; The Windows installer that tools/package-windows.sh makes with Debian's makensis:
;   makensis -DSTAGE=<folder holding Vizidazozi.vst3 and VizidazoziStems.onnx> -DVERSION=x.y.z -DOUTFILE=<exe>
;            -DICON=<.ico> -DVC_RUNTIME_MINOR=<nn> Installer.nsi
; It puts the bundle into the system's VST3 folder and the stem model into the Models folder the plug-in reads,
; and registers an uninstaller that takes away only those. /S installs silently: the model in use stays the one
; in use. /MODEL=included answers the question about a model of the user's own beforehand with the model that
; comes with the plug-in, /MODEL=keep with the user's (for administrators, also with /S).
; Exit codes: 0 installed; 1 cancelled by the user; 2 failed (a mistyped /MODEL=, or the stem model could not be
; put in place: the plug-in itself is then installed); 3 the plug-in is in use by a program and nothing was
; changed; 4 another installer or uninstaller of the plug-in is running; 5 installed, but SEPARATE needs Microsoft's
; Visual C++ runtime, which is missing or too old (the finish page says what to install and where from).
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include MUI2.nsh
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
!define VC_RUNTIME_KEY "SOFTWARE\Microsoft\VisualStudio\14.0\VC\Runtimes\x64"
!define VC_RUNTIME_URL "https://aka.ms/vs/17/release/vc_redist.x64.exe"
!define MUTEX "${COMPANY}.${PRODUCT}.Setup"
!define IN_USE_EXIT 3
!define RUNNING_EXIT 4
!define RUNTIME_EXIT 5

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$COMMONFILES64\VST3"
BrandingText "${COMPANY} ${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${COMPANY}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${COMPANY}"

; The answer /MODEL= gave: "included", "keep", or empty when the user is asked.
Var ModelAnswer
; What the finish page says besides where the plug-in went: empty, or what SEPARATE still needs.
Var RuntimeNote

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TITLE "${PRODUCT} ${VERSION}"
!define MUI_WELCOMEPAGE_TEXT "This installs ${PRODUCT} ${VERSION}, a VST3 instrument for 64-bit music programs, and its stem model.$\r$\n$\r$\nClose your music program before you continue: a plug-in that a program has loaded cannot be replaced.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
; The folder every music program searches for VST3 plug-ins; another one would not be found, so it is shown, not asked.
!define MUI_DIRECTORYPAGE_TEXT_TOP "${PRODUCT} goes into the folder where every music program looks for VST3 plug-ins, as ${PRODUCT}.vst3. Its stem model goes into your own Models folder, $APPDATA\${COMPANY}\${PRODUCT}\Models."
!define MUI_PAGE_HEADER_TEXT "Where ${PRODUCT} goes"
!define MUI_PAGE_HEADER_SUBTEXT "The folder your music programs search for VST3 plug-ins."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "VST3 plug-in folder"
!define MUI_PAGE_CUSTOMFUNCTION_SHOW ShowFolderOnly
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "${PRODUCT} ${VERSION} is installed"
!define MUI_FINISHPAGE_TEXT_LARGE
!define MUI_FINISHPAGE_TEXT "${PRODUCT} is in ${BUNDLE}.$\r$\n$\r$\nOpen your music program and let it scan for plug-ins again (rescan its plug-in folders, or restart it) to find ${PRODUCT} among its instruments.$RuntimeNote"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; One installer or uninstaller at a time: a second would find the first one's files half written.
!macro SingleInstance
    System::Call 'kernel32::CreateMutexW(p 0, i 0, w "${MUTEX}") p .r0 ?e'
    Pop $1
    ${If} $1 = 183 ; ERROR_ALREADY_EXISTS
        MessageBox MB_OK|MB_ICONSTOP "Another ${PRODUCT} installer or uninstaller is running. Let it finish, then try again." /SD IDOK
        SetErrorLevel ${RUNNING_EXIT}
        Quit
    ${EndIf}
!macroend

; Windows does not replace or delete a DLL that a program has loaded: before anything is changed, every file of
; the bundle must open for writing, or the user is asked to close the program that holds it. With /S nothing is
; changed and the exit code says so.
!macro BundleFreeFunction un
; The first file in the bundle that cannot be opened for writing, in $R1 ("" when none).
Function ${un}FindFileInUse
    StrCpy $R1 ""
    ${ForEach} $R2 0 3 + 1
        ${Select} $R2
        ${Case} 0
            StrCpy $R3 "${BUNDLE}"
        ${Case} 1
            StrCpy $R3 "${BUNDLE}\Contents"
        ${Case} 2
            StrCpy $R3 "${BUNDLE}\Contents\x86_64-win"
        ${Case} 3
            StrCpy $R3 "${BUNDLE}\Contents\Resources"
        ${EndSelect}
        FindFirst $R4 $R5 "$R3\*.*"
        ${DoWhile} $R5 != ""
            ${If} $R5 != "."
            ${AndIf} $R5 != ".."
            ${AndIfNot} ${FileExists} "$R3\$R5\*.*"
                ; GENERIC_WRITE, shared with no one, OPEN_EXISTING.
                System::Call 'kernel32::CreateFileW(w "$R3\$R5", i 0x40000000, i 0, p 0, i 3, i 0x80, p 0) p .R6'
                ${If} $R6 P= -1
                    StrCpy $R1 "$R3\$R5"
                    ${Break}
                ${EndIf}
                System::Call 'kernel32::CloseHandle(p R6)'
            ${EndIf}
            FindNext $R4 $R5
        ${Loop}
        FindClose $R4
        ${If} $R1 != ""
            ${Break}
        ${EndIf}
    ${Next}
FunctionEnd

; Returns once no file of the bundle is in use; ends the run with the in-use exit code when the user cancels
; (or at once with /S), having changed nothing.
Function ${un}WaitUntilBundleIsFree
    ${Do}
        Call ${un}FindFileInUse
        ${If} $R1 == ""
            Return
        ${EndIf}
        DetailPrint "In use by another program: $R1"
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "A program has ${PRODUCT} loaded, so it cannot be replaced or removed:$\r$\n$R1$\r$\n$\r$\nClose your music program (and any other program that uses ${PRODUCT}), then click Retry. Cancel leaves ${PRODUCT} as it is." /SD IDCANCEL IDRETRY retry
        SetErrorLevel ${IN_USE_EXIT}
        Abort "${PRODUCT} is in use by another program; nothing was changed."
        retry:
    ${Loop}
FunctionEnd
!macroend
!insertmacro BundleFreeFunction ""
!insertmacro BundleFreeFunction "un."

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is a 64-bit plug-in: this Windows is 32-bit." /SD IDOK
        Abort
    ${EndIf}
    SetRegView 64
    !insertmacro SingleInstance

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
    StrCpy $INSTDIR "$COMMONFILES64\VST3"
FunctionEnd

Function ShowFolderOnly
    ; The folder field and its Browse button only show where the plug-in goes.
    FindWindow $0 "#32770" "" $HWNDPARENT
    GetDlgItem $1 $0 1019
    SendMessage $1 ${EM_SETREADONLY} 1 0
    GetDlgItem $1 $0 1001
    EnableWindow $1 0
FunctionEnd

; Sets $RuntimeNote to what to install when Microsoft's Visual C++ runtime cannot serve ONNX Runtime: one of its
; DLLs does not load from the system's folder, or the redistributable that put them there records a version older
; than the one ONNX Runtime was built with. (Where no redistributable is recorded but every DLL loads, as under
; Wine, the runtime is taken as present.)
Function FindVisualCppRuntime
    StrCpy $RuntimeNote ""
    StrCpy $3 ""
    ${ForEach} $0 0 3 + 1
        ${Select} $0
        ${Case} 0
            StrCpy $1 "MSVCP140.dll"
        ${Case} 1
            StrCpy $1 "MSVCP140_1.dll"
        ${Case} 2
            StrCpy $1 "VCRUNTIME140.dll"
        ${Case} 3
            StrCpy $1 "VCRUNTIME140_1.dll"
        ${EndSelect}
        ; LOAD_LIBRARY_SEARCH_SYSTEM32
        System::Call 'kernel32::LoadLibraryExW(w r1, p 0, i 0x800) p .r2'
        ${If} $2 P= 0
            StrCpy $3 "$1 is missing"
            ${Break}
        ${EndIf}
        System::Call 'kernel32::FreeLibrary(p r2)'
    ${Next}
    ${If} $3 == ""
        ClearErrors
        ReadRegDWORD $0 HKLM "${VC_RUNTIME_KEY}" "Installed"
        ReadRegDWORD $1 HKLM "${VC_RUNTIME_KEY}" "Major"
        ReadRegDWORD $2 HKLM "${VC_RUNTIME_KEY}" "Minor"
        ${If} ${Errors}
        ${OrIf} $0 <> 1
            Return
        ${EndIf}
        ${If} $1 > 14
            Return
        ${ElseIf} $1 = 14
        ${AndIf} $2 >= ${VC_RUNTIME_MINOR}
            Return
        ${EndIf}
        StrCpy $3 "version $1.$2 is installed"
    ${EndIf}
    StrCpy $RuntimeNote "SEPARATE needs Microsoft's Visual C++ Redistributable for Visual Studio 2015-2022 (x64), version 14.${VC_RUNTIME_MINOR} or later, which is not installed on this computer ($3): download it from ${VC_RUNTIME_URL}, install it, then restart your music program."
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

; The model the plug-in uses, as it chooses it: of the .onnx files in Models that are files, the one written
; last (the first found of equals). Its name in $5, "" when there is none; $9 counts them.
Function FindModelInUse
    StrCpy $5 ""
    StrCpy $9 0
    StrCpy $R7 0
    FindFirst $6 $7 "${MODELS}\*.onnx"
    ${DoWhile} $7 != ""
        ; Attributes only (no sharing asked), with no flag that would open a folder.
        System::Call 'kernel32::CreateFileW(w "${MODELS}\$7", i 0, i 7, p 0, i 3, i 0, p 0) p .r3'
        ${If} $3 P<> -1
            System::Call 'kernel32::GetFileTime(p r3, p 0, p 0, *l .r4)'
            System::Call 'kernel32::CloseHandle(p r3)'
            IntOp $9 $9 + 1
            System::Int64Op $4 > $R7
            Pop $R8
            ${If} $5 == ""
            ${OrIf} $R8 = 1
                StrCpy $5 $7
                StrCpy $R7 $4
            ${EndIf}
        ${EndIf}
        FindNext $6 $7
    ${Loop}
    FindClose $6
FunctionEnd

; Ends the install as failed, the plug-in itself installed, saying why on the page (and in a box unless /S).
!macro ModelFailure reason
    DetailPrint "${reason}"
    MessageBox MB_OK|MB_ICONSTOP "${reason}$\r$\n$\r$\n${PRODUCT} itself is installed; SEPARATE uses the stem model that was there before, if any. Close any program that has the stem model open, make sure the Models folder is a folder you can write to, and run this installer again." /SD IDOK
    SetErrorLevel 2
    Abort "The stem model was not installed."
!macroend

Section "Install"
    SetShellVarContext current
    Call WaitUntilBundleIsFree

    ; The uninstaller and its entry come first, so that whatever happens next can be undone.
    CreateDirectory "${PROGRAM_FOLDER}"
    WriteUninstaller "${PROGRAM_FOLDER}\${UNINSTALLER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "${PROGRAM_FOLDER}\${UNINSTALLER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "${BUNDLE}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"${PROGRAM_FOLDER}\${UNINSTALLER}"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"${PROGRAM_FOLDER}\${UNINSTALLER}" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

    ; The bundle is replaced whole, so no file of an earlier version stays beside the new one.
    RMDir /r "${BUNDLE}"
    SetOutPath "${BUNDLE}"
    File /r "${STAGE}\${PRODUCT}.vst3\*.*"
    ; Explorer shows the folder's own icon only when the folder is marked so and its desktop.ini is hidden.
    SetFileAttributes "${BUNDLE}" SYSTEM
    SetFileAttributes "${BUNDLE}\desktop.ini" HIDDEN|SYSTEM
    SetFileAttributes "${BUNDLE}\Plugin.ico" HIDDEN|SYSTEM

    ; The stem model. Its stored time lies in the past, so that a model the user installed (which the plug-in
    ; dates at its install) stays the newest, and so the one in use; the one that comes with the plug-in stays
    ; in use when it was, and becomes so when the user chooses it.
    Call FindModelInUse
    StrCpy $8 0
    ${If} $5 == "${MODEL}"
    ${AndIf} $9 > 1
        StrCpy $8 1
    ${ElseIf} $5 != ""
    ${AndIf} $5 != "${MODEL}"
        ${If} $ModelAnswer == "included"
            StrCpy $8 1
        ${ElseIf} $ModelAnswer == ""
            MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "${PRODUCT} is using the stem model $5 that you installed.$\r$\n$\r$\nUse the stem model that comes with ${PRODUCT} (${MODEL}) instead?$\r$\n$\r$\nYour model stays in the Models folder either way." /SD IDNO IDNO keepTheirs
            StrCpy $8 1
            keepTheirs:
        ${EndIf}
    ${EndIf}

    ClearErrors
    CreateDirectory "${MODELS}"
    ${IfNot} ${FileExists} "${MODELS}\*.*"
        !insertmacro ModelFailure "The Models folder ${MODELS} could not be made."
    ${EndIf}
    SetOutPath "${MODELS}"
    Delete "${MODELS}\${MODEL}.part"
    ; A file that cannot be written is skipped with the error flag set, not asked about.
    SetOverwrite try
    ClearErrors
    File "/oname=${MODEL}.part" "${STAGE}\${MODEL}"
    SetOverwrite on
    ${If} ${Errors}
        !insertmacro ModelFailure "The stem model could not be written into ${MODELS}."
    ${EndIf}
    StrCpy $0 "${MODELS}\${MODEL}.part"
    StrCpy $1 "${MODELS}\${MODEL}"
    Call ReplaceFile
    ${If} $2 = 0
        Delete "${MODELS}\${MODEL}.part"
        !insertmacro ModelFailure "The stem model could not replace ${MODELS}\${MODEL}: another program has it open, or it is not a file."
    ${EndIf}
    ${If} $8 = 1
        StrCpy $0 "${MODELS}\${MODEL}"
        Call MakeNewest
    ${EndIf}
    SetOutPath "${PROGRAM_FOLDER}"

    ; What SEPARATE still needs is said on the finish page; the exit code tells an administrator's deployment.
    Call FindVisualCppRuntime
    ${If} $RuntimeNote != ""
        DetailPrint "$RuntimeNote"
        SetErrorLevel ${RUNTIME_EXIT}
        StrCpy $RuntimeNote "$\r$\n$\r$\n$RuntimeNote"
    ${EndIf}
SectionEnd

Function un.onInit
    SetRegView 64
    !insertmacro SingleInstance
FunctionEnd

; Takes away what the installer put there. The user's presets, settings and measured times live beside the
; Models folder and stay; a folder is removed only when nothing else is left in it.
Section "Uninstall"
    SetShellVarContext current
    Call un.WaitUntilBundleIsFree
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
