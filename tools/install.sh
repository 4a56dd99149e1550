#!/usr/bin/env bash
# Installs the dependencies, builds the plug-in in Release and installs the bundle into ~/.vst3.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/deps.sh
# The runtime first: a plug-in installed without it could never separate stems.
if ! ortLibrary="$(tools/fetch-onnxruntime.sh "$PWD/build-cache/onnxruntime")"; then
    echo "Vizidazozi was not installed: ONNX Runtime, which stem separation needs, could not be fetched (see above)." >&2
    exit 1
fi
export CCACHE_BASEDIR="$PWD" CCACHE_SLOPPINESS=time_macros
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_BUILD_TESTS=OFF
cmake --build build-release --target Vizidazozi_VST3 -j "$(nproc)"

bundle=$(find build-release -maxdepth 4 -type d -name Vizidazozi.vst3 | head -n 1)
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Vizidazozi.vst3"
cp -R "$bundle" "$HOME/.vst3/"
# Stem separation opens ONNX Runtime from beside the plug-in's own library.
cp "$ortLibrary" "$HOME/.vst3/Vizidazozi.vst3/Contents/x86_64-linux/libonnxruntime.so.1"
# The four-stem model SEPARATE uses, into this user's Models folder (the newest .onnx there is the one in use).
models="${XDG_CONFIG_HOME:-$HOME/.config}"
[[ "$models" == /* ]] || models="$HOME/.config"
models="$models/Ravedavev/Vizidazozi/Models"
mkdir -p "$models"
cp resources/VizidazoziStems.onnx "$models/VizidazoziStems.onnx.part"
mv -f "$models/VizidazoziStems.onnx.part" "$models/VizidazoziStems.onnx"
touch "$models/VizidazoziStems.onnx"
echo "Installed $HOME/.vst3/Vizidazozi.vst3 and the stem model in $models"
