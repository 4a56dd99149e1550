#!/usr/bin/env bash
# Cross-builds the Windows x64 VST3 bundle with MinGW-w64 into build-windows (VT_WINDOWS_BUILD overrides) and
# checks that the plug-in's DLL imports only DLLs that Windows itself provides. Prints the bundle's path.
# Usage: tools/build-windows.sh [extra targets...]     (e.g. vt_tests_windows vt_vst3host for the Wine tests)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VT_WINDOWS_BUILD:-$root/build-windows}"
jobs="${VT_WINDOWS_JOBS:-$(nproc)}"
libs="$("$root/tools/windows-libs.sh")"

mkdir -p "$build"
withTests=OFF
[ $# -gt 0 ] && withTests=ON
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/tools/windows/MinGW.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DVT_WINDOWS_LIBS="$libs" -DVT_BUILD_TESTS=$withTests \
    -DVT_BUILD_BENCHMARKS=OFF -DVT_BUILD_HOST_TEST=OFF >"$build/configure-windows.log" 2>&1 \
    || { tail -30 "$build/configure-windows.log" >&2; exit 1; }
cmake --build "$build" -j "$jobs" --target Vizidazozi_VST3 "$@" >&2

bundle="$build/Vizidazozi_artefacts/Release/VST3/Vizidazozi.vst3"
dll="$bundle/Contents/x86_64-win/Vizidazozi.vst3"
[ -f "$dll" ] || { echo "build-windows: $dll was not made" >&2; exit 1; }

# Only system DLLs, so that nothing but the bundle's own files has to be installed.
"$root/tools/windows/check-imports.sh" "$dll" || { echo "build-windows: the plug-in imports a DLL Windows does not provide" >&2; exit 1; }
echo "$bundle"
