#!/usr/bin/env bash
# Fetches ONNX Runtime's Windows x64 libraries (the runtime and DirectML with its shader compilers) from the
# same npm package and release as tools/fetch-onnxruntime.sh into a cache folder, and prints the folder that
# holds them. tools/test-windows.sh puts them beside the plug-in's DLL in the bundle.
# Usage: tools/fetch-onnxruntime-windows.sh CACHE_FOLDER   (VT_ORT_VERSION as for the Linux script)
set -euo pipefail

cache="${1:?usage: $0 CACHE_FOLDER}"
# One pin for both platforms: the Linux script's default release line.
pinned="$(sed -n 's/^version="\${VT_ORT_VERSION:-\([^}]*\)}"$/\1/p' "$(dirname "$0")/fetch-onnxruntime.sh")"
[ -n "$pinned" ] || { echo "fetch-onnxruntime-windows: no release pinned in fetch-onnxruntime.sh" >&2; exit 1; }
version="${VT_ORT_VERSION:-$pinned}"
mkdir -p "$cache"
cache="$(cd "$cache" && pwd)"
folder="$cache/onnxruntime-node-$version-win32-x64"
inside=package/bin/napi-v6/win32/x64

if [ ! -f "$folder/onnxruntime.dll" ]; then
    work="$(mktemp -d "$cache/fetch-XXXXXX")"
    trap 'rm -rf "$work"' EXIT
    (cd "$work" && npm pack --silent --cache "$work/npm-cache" "onnxruntime-node@$version" >/dev/null)
    tar -xzf "$work"/onnxruntime-node-*.tgz -C "$work" --wildcards "$inside/*.dll"
    rm -rf "$folder.part"
    mv "$work/$inside" "$folder.part"
    rm -rf "$folder"
    mv "$folder.part" "$folder"
fi
echo "$folder"
