#!/usr/bin/env bash
# Cross-builds the Windows bundle, its test programs and its packages (tools/package-windows.sh), then runs
# them under Wine, for a user whose profile folder's name is not ASCII: the installer, silently; the platform
# layer and the workers' priorities, ONNX Runtime with DirectML from the installed bundle, Windows Media files;
# a separation with the installed model; the VST3 host test on the installed bundle, which separates and makes
# a sound through the plug-in's window, then plays it; the installer again beside a model of the user's, with
# its /MODEL= answers; the uninstaller; and a render probe whose samples must match the Linux build's. The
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
    VT_WINDOWS_BUILD="$build" "$root/tools/build-windows.sh" vt_tests_windows vt_vst3host vt_render_probe >/dev/null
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
wineboot --init >/dev/null 2>&1
windowsPath() { winepath -w "$1" 2>/dev/null; }

# The user's application-data folder lies in a profile named with letters outside ASCII, as many users'
# profiles are; Wine takes the arguments as UTF-8 and keeps its ANSI code page (1252) for narrow calls.
export LC_ALL=C.UTF-8
appData="$WINEPREFIX/drive_c/users/Zoë/AppData/Roaming"
mkdir -p "$appData"
wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders' /v AppData \
    /t REG_EXPAND_SZ /d 'C:\users\Zoë\AppData\Roaming' /f >/dev/null 2>&1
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

# Installed again beside a model the user installed: /S alone and /MODEL=keep leave the user's model in use,
# /MODEL=included the one that comes with the plug-in; the user's model stays in the folder either way. A
# mistyped answer installs nothing.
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
    for answer in "" /MODEL=included /MODEL=keep; do
        expected=Mine.onnx
        [ "$answer" != /MODEL=included ] || expected=VizidazoziStems.onnx
        echo "install /S $answer: $expected in use"
        wine "$installer" /S $answer && wineserver -w || return 1
        [ -f "$mine" ] || { echo "the user's model was removed"; return 1; }
        modelInUse="$expected" windowsTests --gtest_filter=WindowsSeparation.TheModelInUse* || return 1
    done
    rm "$mine"
}
run "the installer's answer about the user's model (Wine)" modelAnswer

# The uninstaller takes away what the installer put there and nothing the user made: a saved preset stays.
uninstall() {
    local preset="$appData/Ravedavev/Vizidazozi/My Sound.vtpreset"
    mkdir -p "$(dirname "$preset")" && echo preset > "$preset"
    wine "$uninstaller" /S && wineserver -w || return 1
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
