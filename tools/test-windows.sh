#!/usr/bin/env bash
# Cross-builds the Windows bundle and its test programs, then runs them under Wine: the platform layer and
# the workers' priorities, ONNX Runtime with DirectML from the bundle, Windows Media files, the VST3 host
# test, and a render probe whose samples must match the Linux build's. The Linux half of the comparison is
# built in VT_LINUX_BUILD (build by default, configured by the caller as tools/test.sh does).
# Usage: tools/test-windows.sh [--build | --no-build]   (the cross-build alone, or the Wine checks alone)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
linuxBuild="${VT_LINUX_BUILD:-$root/build}"
build="${VT_WINDOWS_BUILD:-$root/build-windows}"
bundle="$build/Vizidazozi_artefacts/Release/VST3/Vizidazozi.vst3"
mode="${1:-}"

if [ "$mode" != --no-build ]; then
    started=$SECONDS
    VT_WINDOWS_BUILD="$build" "$root/tools/build-windows.sh" vt_tests_windows vt_vst3host vt_render_probe >/dev/null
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

# Windows Media tones for the Media Foundation reader (tests/windows/WindowsMediaTest.cpp knows the formula).
wma=""
if command -v ffmpeg >/dev/null; then
    ffmpeg -loglevel error -f lavfi \
        -i "aevalsrc=0.3*sin(2*PI*440*t)+0.2*sin(2*PI*1237*t)|0.3*sin(2*PI*661*t)+0.15*sin(2*PI*3100*t):s=44100:d=2" \
        -c:a wmav2 -b:a 128k "$scratch/tones.wma" && wma="$(windowsPath "$scratch/tones.wma")"
fi

status=0
run() {
    local name="$1"; shift
    echo "== $name"
    if ! "$@"; then
        echo "== $name FAILED"
        status=1
    fi
}


run "platform, priorities, ONNX Runtime and Windows Media (Wine)" env VT_WMA_FILE="$wma" VIZIDAZOZI_ORT_LIBRARY="$(windowsPath "$bundle/Contents/x86_64-win/onnxruntime.dll")" \
    timeout 600 wine "$build/tests/windows/vt_tests_windows.exe"
run "VST3 host (Wine)" env VT_BUNDLE="$(windowsPath "$bundle")" \
    VT_PROJECT_MAKER="$(windowsPath "$build/vst3host/vt_host_project_maker.exe")" \
    timeout 600 wine "$build/vst3host/vt_vst3host_artefacts/Release/vt_vst3host.exe"

# The same recordings made and played by both builds.
cmake --build "$linuxBuild" --target vt_render_probe >/dev/null
"$linuxBuild/tools/renderprobe/vt_render_probe" "$scratch/linux.f32" | sed 's/^/linux /'
run "render compared with Linux (Wine)" bash -o pipefail -c "timeout 600 wine '$build/renderprobe/vt_render_probe.exe' \
    '$(windowsPath "$scratch/windows.f32")' '$(windowsPath "$scratch/linux.f32")' | sed 's/^/windows /'"

echo "windows_tests seconds=$((SECONDS - started))"
exit $status
