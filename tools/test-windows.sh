#!/usr/bin/env bash
# Cross-builds the Windows bundle, its test programs and its packages (tools/package-windows.sh), then runs
# them under Wine, for a user whose whole profile (application data, temporary files) lies in a folder whose
# name is not ASCII: the installer, silently; the platform
# layer and the workers' priorities, ONNX Runtime with DirectML from the installed bundle, Windows Media files;
# a separation with the installed model; the VST3 host test on the installed bundle, which separates and makes
# a sound through the plug-in's window, then plays it; the installer again beside a model of the user's, with
# its /MODEL= answers and an update after the user's choice; the installer's failures (the plug-in held loaded by
# another process, the model held open, a folder in the model's place, two installers, the Visual C++ runtime's
# DLLs hidden from the loader); the uninstaller; and a render probe whose samples must match the Linux build's. The
# Linux half of the comparison is built in VT_LINUX_BUILD (build by default, configured by the caller as
# tools/test.sh does).
# Usage: tools/test-windows.sh [--build | --no-build]   (the cross-build alone, or the Wine checks alone)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
linuxBuild="${VT_LINUX_BUILD:-$root/build}"
build="${VT_WINDOWS_BUILD:-$root/build-windows}"
bundle="$build/Vizidazozi_artefacts/Release/VST3/Vizidazozi.vst3"
package="$build/package"
mode="${1:-}"

if [ "$mode" != --no-build ]; then
    started=$SECONDS
    VT_WINDOWS_BUILD="$build" "$root/tools/build-windows.sh" vt_tests_windows vt_vst3host vt_render_probe \
        vt_installer_probe >/dev/null
    VT_WINDOWS_BUILD="$build" VT_PACKAGE_DIR="$package" "$root/tools/package-windows.sh" "$bundle" >/dev/null
    ls -l "$package"/*.exe "$package"/*.zip | awk '{ print "package " $NF " bytes=" $5 }'
    echo "windows_build seconds=$((SECONDS - started))"
    [ "$mode" != --build ] || exit 0
fi

# One X server for the whole Wine session, there before Wine's desktop process starts. That process draws
# every window of the session on the display it started with; started without one, or on one an earlier
# xvfb-run has since closed, it makes no window at all ("no driver could be loaded"), so JUCE's hidden
# message window is missing too and what other threads post to the message thread is lost: a program
# started by another (the host test's project maker) then waited for its MAKE for ever.
if [ -z "${VT_WINE_DISPLAY:-}" ]; then
    VT_WINE_DISPLAY=1 exec xvfb-run -a "$0" --no-build
fi
started=$SECONDS

# The runtime and DirectML lie beside the plug-in's DLL, where the plug-in looks first.
ortFolder="$("$root/tools/fetch-onnxruntime.sh" "${VT_ORT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vizidazozi/onnxruntime}" windows)"
cp -f "$ortFolder"/*.dll "$bundle/Contents/x86_64-win/"

scratch="$(mktemp -d /tmp/vt-wine-XXXXXX)"
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEARCH=win64
# No browser or .NET runtime is needed; without this Wine offers to download them.
export WINEDLLOVERRIDES="mscoree=;mshtml="
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" XDG_CACHE_HOME="$scratch/home/.cache"
mkdir -p "$HOME"
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap cleanup EXIT
# The user's whole profile (application data, %TEMP%, the rest) lies in a folder named with letters outside
# ASCII, as many users' profiles are: Wine names it after the user. Wine takes the arguments as UTF-8 and keeps
# its ANSI code page (1252) for narrow calls.
export LC_ALL=C.UTF-8 USER="Zoë Müller"
wineboot --init >/dev/null 2>&1
windowsPath() { winepath -w "$1" 2>/dev/null; }
appData="$WINEPREFIX/drive_c/users/$USER/AppData/Roaming"
[ -d "$appData" ] || { echo "Wine made no profile for $USER"; exit 1; }

models="$appData/Ravedavev/Vizidazozi/Models"
installed="$WINEPREFIX/drive_c/Program Files/Common Files/VST3/Vizidazozi.vst3"
uninstaller="$WINEPREFIX/drive_c/Program Files/Ravedavev/Vizidazozi/Uninstall Vizidazozi.exe"
installer="$(ls "$package"/Vizidazozi-*-Setup.exe)"
zipFile="$(ls "$package"/Vizidazozi-*-Windows-x64.zip)"

status=0
run() {
    local name="$1"; shift
    echo "== $name"
    if ! "$@"; then
        echo "== $name FAILED"
        status=1
    fi
}

# The installer puts the zip's bundle into the system's VST3 folder and its model into the Models folder.
installSilently() {
    wine "$installer" /S && wineserver -w || return 1
    mkdir -p "$scratch/zip" && unzip -q "$zipFile" -d "$scratch/zip" || return 1
    diff -r "$scratch/zip/Vizidazozi.vst3" "$installed" || { echo "the installed bundle differs from the zip's"; return 1; }
    cmp "$scratch/zip/VizidazoziStems.onnx" "$models/VizidazoziStems.onnx" || return 1
    [ -z "$(ls "$models" | grep -v '^VizidazoziStems.onnx$')" ] || { echo "left in Models: $(ls "$models")"; return 1; }
    [ -f "$uninstaller" ] || { echo "no uninstaller"; return 1; }
}
run "silent install into the scratch prefix (Wine)" installSilently

# Windows Media tones for the Media Foundation reader (tests/windows/WindowsMediaTest.cpp knows the formula).
wma=""
if command -v ffmpeg >/dev/null; then
    ffmpeg -loglevel error -f lavfi \
        -i "aevalsrc=0.3*sin(2*PI*440*t)+0.2*sin(2*PI*1237*t)|0.3*sin(2*PI*661*t)+0.15*sin(2*PI*3100*t):s=44100:d=2" \
        -c:a wmav2 -b:a 128k "$scratch/tones.wma" && wma="$(windowsPath "$scratch/tones.wma")"
fi

# The Windows tests on the installed bundle's runtime; modelInUse names the model file the plug-in must take.
modelInUse=VizidazoziStems.onnx
windowsTests() {
    env VT_WMA_FILE="$wma" VT_MODEL_IN_USE="$modelInUse" \
        VIZIDAZOZI_ORT_LIBRARY="$(windowsPath "$installed/Contents/x86_64-win/onnxruntime.dll")" \
        VT_BUNDLE="$(windowsPath "$installed")" timeout 600 wine "$build/tests/windows/vt_tests_windows.exe" "$@"
}
run "platform, priorities, ONNX Runtime and Windows Media (Wine)" windowsTests
run "VST3 host on the installed bundle (Wine)" env VT_BUNDLE="$(windowsPath "$installed")" \
    VT_PROJECT_MAKER="$(windowsPath "$build/vst3host/vt_host_project_maker.exe")" \
    timeout 600 wine "$build/vst3host/vt_vst3host_artefacts/Release/vt_vst3host.exe"

# Installed again beside a model the user installed: /S alone and /MODEL=keep leave the model in use as it is,
# /MODEL=included makes it the one that comes with the plug-in, and an update after that keeps it so; the user's
# model stays in the folder either way. A mistyped answer installs nothing.
modelAnswer() {
    local mine="$models/Mine.onnx" answer expected code
    # The plug-in dates a model it installs at that moment.
    cp "$models/VizidazoziStems.onnx" "$mine" && touch "$mine" || return 1
    rm "$models/VizidazoziStems.onnx"
    code=0
    wine "$installer" /S /MODEL=yours || code=$?
    wineserver -w
    [ "$code" = 2 ] || { echo "a mistyped /MODEL= answer ended with $code, not 2"; return 1; }
    [ ! -e "$models/VizidazoziStems.onnx" ] || { echo "a mistyped /MODEL= answer installed"; return 1; }
    expected=Mine.onnx
    for answer in "" /MODEL=keep /MODEL=included "" /MODEL=keep; do
        [ "$answer" != /MODEL=included ] || expected=VizidazoziStems.onnx
        echo "install /S $answer: $expected in use"
        wine "$installer" /S $answer && wineserver -w || return 1
        [ -f "$mine" ] || { echo "the user's model was removed"; return 1; }
        modelInUse="$expected" windowsTests --gtest_filter=WindowsSeparation.TheModelInUse* || return 1
    done
    rm "$mine"
}
run "the installer's answer about the user's model (Wine)" modelAnswer

# Polls until the command succeeds, up to the given seconds; says what was awaited when it does not.
waitFor() {
    local what="$1" seconds="$2" end=$((SECONDS + $2))
    shift 2
    until "$@"; do
        [ $SECONDS -lt $end ] || { echo "$what: not within $seconds s"; return 1; }
        sleep 0.2
    done
}
probe="$build/tests/windows/vt_installer_probe.exe"
# Another process holds a file ("load" as a host holds the plug-in, or "open" unshared) until releaseFile.
holdFile() {
    rm -f "$scratch/hold.in" "$scratch/hold.out" && mkfifo "$scratch/hold.in" || return 1
    wine "$probe" "$1" "$(windowsPath "$2")" < "$scratch/hold.in" > "$scratch/hold.out" 2>&1 &
    holder=$!
    exec {holdInput}> "$scratch/hold.in"
    waitFor "the probe holding $2" 60 grep -q '^held' "$scratch/hold.out" || { cat "$scratch/hold.out"; releaseFile; return 1; }
}
releaseFile() {
    exec {holdInput}>&-
    wait "$holder"
}
# The installer's exit code with the given arguments.
installerCode() {
    local code=0
    wine "$installer" "$@" || code=$?
    echo "$code"
}
uninstallKey='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vizidazozi'
# After a refusal or failure: the bundle whole as the zip holds it, the uninstaller and its entry in place.
bundleWhole() {
    diff -rq "$scratch/zip/Vizidazozi.vst3" "$installed" >/dev/null || { echo "the bundle is no longer whole"; return 1; }
    [ -f "$uninstaller" ] || { echo "no uninstaller"; return 1; }
    wine reg query "$uninstallKey" /reg:64 >/dev/null 2>&1 || { echo "no entry in the installed programs"; return 1; }
}
expectCode() { # what expected actual
    [ "$3" = "$2" ] || { echo "$1 ended with $3, not $2"; return 1; }
}
modelFile="$models/VizidazoziStems.onnx"

# The plug-in held loaded by a host: neither the installer nor the uninstaller changes anything, and with /S each
# ends with 3. (A copy of the uninstaller runs in place, _?=, so that its own exit code is the one seen; _?=
# takes no quoted folder, so the copy lies in one whose path has no spaces.)
whileLoaded() {
    touch -d '2020-02-02 12:00 UTC' "$modelFile" || return 1
    holdFile load "$installed/Contents/x86_64-win/Vizidazozi.vst3" || return 1
    local result=0
    expectCode "an install while the plug-in is loaded" 3 "$(installerCode /S)" || result=1
    bundleWhole || result=1
    [ "$(stat -c %Y "$modelFile")" = "$(date -d '2020-02-02 12:00 UTC' +%s)" ] || { echo "the model was replaced"; result=1; }
    local code=0
    mkdir -p "$scratch/uninstall" && cp "$uninstaller" "$scratch/uninstall/Uninstall.exe" || result=1
    wine "$scratch/uninstall/Uninstall.exe" /S "_?=$(windowsPath "$scratch/uninstall")" || code=$?
    expectCode "an uninstall while the plug-in is loaded" 3 "$code" || result=1
    bundleWhole || result=1
    [ -f "$modelFile" ] || { echo "the uninstaller removed the model"; result=1; }
    releaseFile
    expectCode "the install once the plug-in is free" 0 "$(installerCode /S)" || result=1
    return $result
}
run "install and uninstall while a host has the plug-in loaded (Wine)" whileLoaded

# The model cannot be put in place: the install fails with 2 and says so, the plug-in itself installed, with its
# uninstaller and entry; whatever stood in the model's place stays as it was.
modelHeldOpen() {
    touch -d '2020-02-02 12:00 UTC' "$modelFile" && holdFile open "$modelFile" || return 1
    local code
    code="$(installerCode /S)"
    releaseFile
    expectCode "an install with the model held open" 2 "$code" && bundleWhole || return 1
    [ "$(stat -c %Y "$modelFile")" = "$(date -d '2020-02-02 12:00 UTC' +%s)" ] || { echo "the held model was replaced"; return 1; }
}
folderInTheModelsPlace() {
    mv "$modelFile" "$scratch/model" && mkdir "$modelFile" && touch "$modelFile/inside" || return 1
    local code
    code="$(installerCode /S)"
    local result=0
    expectCode "an install with a folder in the model's place" 2 "$code" && bundleWhole || result=1
    [ -f "$modelFile/inside" ] || { echo "the folder in the model's place was changed"; result=1; }
    rm -r "$modelFile" && mv "$scratch/model" "$modelFile"
    return $result
}
modelsNotAFolder() {
    mv "$models" "$scratch/models" && echo "not a folder" > "$models" || return 1
    local code
    code="$(installerCode /S)"
    local result=0
    expectCode "an install with a file in the Models folder's place" 2 "$code" && bundleWhole || result=1
    rm "$models" && mv "$scratch/models" "$models"
    return $result
}
run "the model held open by another program (Wine)" modelHeldOpen
run "a folder in the model's place (Wine)" folderInTheModelsPlace
run "a file in the Models folder's place (Wine)" modelsNotAFolder

# A second installer while one is open ends at once with 4 and changes nothing.
twoInstallers() {
    wine "$installer" &
    local first=$! result=0
    waitFor "the first installer's start" 60 wine "$probe" mutex Ravedavev.Vizidazozi.Setup || result=1
    touch -d '2020-02-02 12:00 UTC' "$modelFile"
    [ $result = 1 ] || expectCode "a second installer" 4 "$(installerCode /S)" || result=1
    kill "$first"
    wait "$first" 2>/dev/null
    bundleWhole || result=1
    [ "$(stat -c %Y "$modelFile")" = "$(date -d '2020-02-02 12:00 UTC' +%s)" ] || { echo "the second installer replaced the model"; result=1; }
    return $result
}
run "two installers at once (Wine)" twoInstallers

# Microsoft's Visual C++ runtime hidden from the loader, as on a Windows that never installed it: the installer
# installs and ends with 5 (its finish page says what to install), and SEPARATE names the missing DLL in the same
# sentence; so does the installer beside an older runtime. With every DLL there the installer ends with 0.
runtimeHidden() {
    local hidden missing result=0
    for hidden in "msvcp140_1:MSVCP140_1.dll" "msvcp140,msvcp140_1,vcruntime140,vcruntime140_1:MSVCP140.dll"; do
        missing="${hidden#*:}"
        echo "hidden: ${hidden%%:*}"
        local code=0
        WINEDLLOVERRIDES="$WINEDLLOVERRIDES;${hidden%%:*}=d" wine "$installer" /S || code=$?
        expectCode "an install without $missing" 5 "$code" || result=1
        WINEDLLOVERRIDES="$WINEDLLOVERRIDES;${hidden%%:*}=d" VT_MISSING_RUNTIME_DLL="$missing" \
            windowsTests --gtest_filter='WindowsSeparation.WithoutTheVisualCpp*' || result=1
    done
    # The redistributable's own record of an older version than ONNX Runtime was built with.
    local key='HKLM\SOFTWARE\Microsoft\VisualStudio\14.0\VC\Runtimes\x64' value
    for value in Installed:1 Major:14 Minor:29; do
        wine reg add "$key" /v "${value%%:*}" /t REG_DWORD /d "${value#*:}" /reg:64 /f >/dev/null 2>&1 || result=1
    done
    expectCode "an install beside the runtime 14.29" 5 "$(installerCode /S)" || result=1
    wine reg delete "$key" /reg:64 /f >/dev/null 2>&1 || result=1
    expectCode "an install with the runtime there" 0 "$(installerCode /S)" || result=1
    return $result
}
run "the Visual C++ runtime hidden from the loader (Wine)" runtimeHidden

# The uninstaller takes away what the installer put there and nothing the user made: a saved preset stays.
uninstall() {
    local preset="$appData/Ravedavev/Vizidazozi/My Sound.vtpreset"
    mkdir -p "$(dirname "$preset")" && echo preset > "$preset"
    # The uninstaller hands over to a copy of itself and ends; wineserver -w waits for the copy.
    local code=0
    wine "$uninstaller" /S || code=$?
    expectCode "the uninstaller's start" 0 "$code" || return 1
    wineserver -w || { echo "wineserver -w failed while the uninstaller's copy ran"; return 1; }
    local left=0 f
    while read -r f; do
        case "$f" in
            Vizidazozi.vst3/*) [ ! -e "$installed/${f#Vizidazozi.vst3/}" ] || { echo "left behind: $f"; left=1; } ;;
        esac
    done < <(unzip -Z1 "$zipFile")
    for f in "$installed" "$models/VizidazoziStems.onnx" "$models" "$uninstaller" "$(dirname "$uninstaller")"; do
        [ ! -e "$f" ] || { echo "left behind: $f"; left=1; }
    done
    [ "$(cat "$preset" 2>/dev/null)" = preset ] || { echo "the user's preset was removed"; left=1; }
    return $left
}
run "uninstall (Wine)" uninstall

# The same recordings made and played by both builds.
cmake --build "$linuxBuild" --target vt_render_probe >/dev/null
"$linuxBuild/tools/renderprobe/vt_render_probe" "$scratch/linux.f32" | sed 's/^/linux /'
run "render compared with Linux (Wine)" bash -o pipefail -c "timeout 600 wine '$build/renderprobe/vt_render_probe.exe' \
    '$(windowsPath "$scratch/windows.f32")' '$(windowsPath "$scratch/linux.f32")' | sed 's/^/windows /'"

echo "windows_tests seconds=$((SECONDS - started))"
exit $status
