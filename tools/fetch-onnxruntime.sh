#!/usr/bin/env bash
# Fetches ONNX Runtime's Linux x64 library from the npm package onnxruntime-node into a cache folder and
# prints the library's absolute path. The plug-in opens it at run time; nothing of it enters the repository.
# With "windows", fetches the Windows x64 libraries of the same release instead (the runtime, DirectML and
# the shader compilers DirectML loads, which go beside the plug-in's DLL) and prints the folder holding them.
# Usage: tools/fetch-onnxruntime.sh CACHE_FOLDER [linux|windows]
# The release is pinned and the package and every library checked against tools/onnxruntime.sha512.
# Offline, a copy of the package put in CACHE_FOLDER by hand is used when its checksum matches.
set -euo pipefail

cache="${1:?usage: $0 CACHE_FOLDER [linux|windows]}"
platform="${2:-linux}"
version="1.24.3"
package="onnxruntime-node-$version.tgz"
url="https://registry.npmjs.org/onnxruntime-node/-/$package"
sums="$(cd "$(dirname "$0")" && pwd)/onnxruntime.sha512"

fail() {
    echo "fetch-onnxruntime: $*" >&2
    exit 1
}

expected() {
    awk -v name="$1" '$2 == name { print $1 }' "$sums"
}

matches() {
    [ -f "$1" ] && [ "$(sha512sum "$1" | cut -d' ' -f1)" = "$(expected "$2")" ]
}

case "$platform" in
    linux) inside=package/bin/napi-v6/linux/x64 files=(libonnxruntime.so.1) folderName="onnxruntime-node-$version" ;;
    windows) inside=package/bin/napi-v6/win32/x64 files=(onnxruntime.dll DirectML.dll dxcompiler.dll dxil.dll)
        folderName="onnxruntime-node-$version-win32-x64" ;;
    *) fail "the platform is linux or windows, not $platform." ;;
esac
[ -n "$(expected "$package")" ] || fail "$sums holds no checksum for $package."
mkdir -p "$cache"
cache="$(cd "$cache" && pwd)"
folder="$cache/$folderName"

allMatch() {
    local f
    for f in "${files[@]}"; do matches "$1/$f" "$f" || return 1; done
}

if ! allMatch "$folder"; then
    work="$(mktemp -d "$cache/fetch-XXXXXX")"
    trap 'rm -rf "$work"' EXIT
    if [ -f "$cache/$package" ]; then
        cp "$cache/$package" "$work/$package"
    else
        # The package file straight from the npm registry with curl: npm would bring Node.js and some 360
        # Debian packages (about 150 MB) for one download, and the checksum below vouches for the file.
        command -v curl >/dev/null || fail "curl is needed to download ONNX Runtime $version (tools/deps.sh installs it)."
        # A short connection time-out and one retry: offline, the defaults wait minutes before failing.
        if ! curl --fail --silent --show-error --location --connect-timeout 20 --retry 1 --retry-delay 2 \
                 --output "$work/$package" "$url" 2>"$work/curl.log"; then
            fail "ONNX Runtime $version could not be downloaded from the npm registry ($(sed -n 's/^curl: ([0-9]*) *//p' "$work/curl.log" | head -n 1 || true)).
Connect to the internet and run this again, or put $package (from $url) into $cache."
        fi
    fi
    matches "$work/$package" "$package" \
        || fail "the downloaded $package does not match its checksum in $sums; it was not used."
    for f in "${files[@]}"; do
        tar -xzf "$work/$package" -C "$work" "$inside/$f" || fail "$package holds no $inside/$f."
        matches "$work/$inside/$f" "$f" || fail "$f inside $package does not match its checksum in $sums."
    done
    mkdir -p "$folder"
    for f in "${files[@]}"; do
        mv "$work/$inside/$f" "$folder/$f.part"
        mv "$folder/$f.part" "$folder/$f"
    done
fi
if [ "$platform" = linux ]; then
    echo "$folder/${files[0]}"
else
    echo "$folder"
fi
