#!/usr/bin/env bash
# Fetches ONNX Runtime's Linux x64 library from the npm package onnxruntime-node into a cache folder and
# prints the library's absolute path. The plug-in opens it at run time; nothing of it enters the repository.
# Usage: tools/fetch-onnxruntime.sh CACHE_FOLDER
# The release is pinned and the package checked against tools/onnxruntime.sha512. Offline, a copy of the
# package put in CACHE_FOLDER by hand is used when its checksum matches.
set -euo pipefail

cache="${1:?usage: $0 CACHE_FOLDER}"
version="1.24.3"
package="onnxruntime-node-$version.tgz"
member="package/bin/napi-v6/linux/x64/libonnxruntime.so.1"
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

[ -n "$(expected "$package")" ] || fail "$sums holds no checksum for $package."
mkdir -p "$cache"
cache="$(cd "$cache" && pwd)"
library="$cache/onnxruntime-node-$version/libonnxruntime.so.1"

if ! matches "$library" libonnxruntime.so.1; then
    work="$(mktemp -d "$cache/fetch-XXXXXX")"
    trap 'rm -rf "$work"' EXIT
    if [ -f "$cache/$package" ]; then
        cp "$cache/$package" "$work/$package"
    else
        command -v npm >/dev/null || fail "npm is needed to download ONNX Runtime $version (tools/deps.sh installs it)."
        # npm keeps its own cache under HOME unless told otherwise; this one goes with the work folder.
        # Short timeouts and one retry: offline, the default settings wait over a minute before failing.
        if ! (cd "$work" && npm pack --loglevel error --cache "$work/npm-cache" --fetch-retries 1 --fetch-timeout 20000 \
                  --fetch-retry-mintimeout 2000 --fetch-retry-maxtimeout 5000 "onnxruntime-node@$version" \
                  >/dev/null 2>"$work/npm.log"); then
            fail "ONNX Runtime $version could not be downloaded from the npm registry ($(grep -m1 -iE "code|error" "$work/npm.log" | sed "s/^npm [a-zA-Z]* *//" || echo 'no reason given')).
Connect to the internet and run this again, or put $package (from https://registry.npmjs.org/onnxruntime-node/-/$package) into $cache."
        fi
    fi
    matches "$work/$package" "$package" \
        || fail "the downloaded $package does not match its checksum in $sums; it was not used."
    tar -xzf "$work/$package" -C "$work" "$member" || fail "$package holds no $member."
    matches "$work/$member" libonnxruntime.so.1 || fail "the library inside $package does not match its checksum in $sums."
    mkdir -p "$(dirname "$library")"
    mv "$work/$member" "$library.part"
    mv "$library.part" "$library"
fi
echo "$library"
