#!/usr/bin/env bash
# Fetches ONNX Runtime's Linux x64 library from the npm package onnxruntime-node into a cache folder and
# prints the library's absolute path. The plug-in opens it at run time; nothing of it enters the repository.
# Usage: tools/fetch-onnxruntime.sh CACHE_FOLDER   (VT_ORT_VERSION picks the release line, 1.24 by default)
set -euo pipefail

cache="${1:?usage: $0 CACHE_FOLDER}"
version="${VT_ORT_VERSION:-1.24}"
mkdir -p "$cache"
cache="$(cd "$cache" && pwd)"
library="$cache/onnxruntime-node-$version/libonnxruntime.so.1"

if [ ! -f "$library" ]; then
    work="$(mktemp -d "$cache/fetch-XXXXXX")"
    trap 'rm -rf "$work"' EXIT
    # npm keeps its own cache under HOME unless told otherwise; this one goes with the work folder.
    (cd "$work" && npm pack --silent --cache "$work/npm-cache" "onnxruntime-node@$version" >/dev/null)
    tar -xzf "$work"/onnxruntime-node-*.tgz -C "$work" package/bin/napi-v6/linux/x64/libonnxruntime.so.1
    mkdir -p "$(dirname "$library")"
    mv "$work/package/bin/napi-v6/linux/x64/libonnxruntime.so.1" "$library.part"
    mv "$library.part" "$library"
fi
echo "$library"
