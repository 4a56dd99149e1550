#!/usr/bin/env bash
# Makes what a Windows musician downloads, from the cross-build, with Debian's own tools: an installer
# (makensis) and a zip beside it, both holding the complete VST3 bundle (the stripped plug-in DLL with its
# version resource, ONNX Runtime, DirectML and its shader compilers checked against tools/onnxruntime.sha512,
# every DLL checked against the DLLs Windows provides, Contents/Resources/moduleinfo.json, the folder icon) and
# the stem model. Prints the two files' paths.
# Usage: tools/package-windows.sh [BUNDLE]   (the bundle tools/build-windows.sh made; built when not given)
# VT_PACKAGE_DIR names the output folder (build-windows/package by default).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VT_WINDOWS_BUILD:-$root/build-windows}"
out="${VT_PACKAGE_DIR:-$build/package}"
fail() { echo "package-windows: $*" >&2; exit 1; }
command -v makensis >/dev/null || fail "makensis is missing: apt-get install nsis (tools/deps.sh)"
command -v zip >/dev/null || fail "zip is missing: apt-get install zip (tools/deps.sh)"

bundle="${1:-$("$root/tools/build-windows.sh")}"
[ -f "$bundle/Contents/x86_64-win/Vizidazozi.vst3" ] || fail "$bundle is not a built Windows bundle"
version="$(sed -n 's/^project(Vizidazozi VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
[ -n "$version" ] || fail "the version was not found in CMakeLists.txt"
model="$root/resources/VizidazoziStems.onnx"
[ -f "$model" ] || fail "$model is missing"
ortFolder="$("$root/tools/fetch-onnxruntime.sh" "${VT_ORT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vizidazozi/onnxruntime}" windows)"

mkdir -p "$out"
out="$(cd "$out" && pwd)"
stage="$(mktemp -d "$out/stage-XXXXXX")"
trap 'rm -rf "$stage"' EXIT
staged="$stage/Vizidazozi.vst3"
binaries="$staged/Contents/x86_64-win"
mkdir -p "$binaries" "$staged/Contents/Resources"
x86_64-w64-mingw32-strip -o "$binaries/Vizidazozi.vst3" "$bundle/Contents/x86_64-win/Vizidazozi.vst3"
"$root/tools/windows/check-imports.sh" "$binaries/Vizidazozi.vst3" || fail "the plug-in imports a DLL Windows does not provide"
# The version resource names the product, its maker and its version, in the UTF-16 text resources hold.
for text in Vizidazozi Ravedavev "$version"; do
    strings -e l "$binaries/Vizidazozi.vst3" | grep -qx "$text" || fail "the plug-in's version resource lacks \"$text\""
done
# Explorer's Details tab and installers compare the fixed numbers, not the texts: file and product version both.
fixed="$(python3 - "$binaries/Vizidazozi.vst3" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
info = data.find("VS_VERSION_INFO".encode("utf-16-le"))
at = data.find(struct.pack("<I", 0xFEEF04BD), info) if info >= 0 else -1
if at < 0:
    sys.exit("no fixed version information")
fileMs, fileLs, productMs, productLs = struct.unpack_from("<4I", data, at + 8)
print(*(f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}" for ms, ls in ((fileMs, fileLs), (productMs, productLs))))
PY
)" || fail "the plug-in's version resource has no fixed version"
[ "$fixed" = "$version.0 $version.0" ] || fail "the plug-in's fixed file and product versions read $fixed, not $version.0"

# The runtime DLLs lie beside the plug-in's DLL, each as the pinned release has it. They may need Microsoft's
# Visual C++ runtime, which the installer looks for: at least the version of the newest linker that built one.
vcRuntimeMinor=0
for dll in onnxruntime.dll DirectML.dll dxcompiler.dll dxil.dll; do
    cp "$ortFolder/$dll" "$binaries/$dll"
    expected="$(awk -v name="$dll" '$2 == name { print $1 }' "$root/tools/onnxruntime.sha512")"
    [ "$(sha512sum "$binaries/$dll" | cut -d' ' -f1)" = "$expected" ] || fail "$dll does not match its checksum"
    needs="$("$root/tools/windows/check-imports.sh" --visual-cpp-runtime "$binaries/$dll")" \
        || fail "$dll imports a DLL that neither Windows nor the Visual C++ runtime provides"
    if [ -n "$needs" ]; then
        linker="$(x86_64-w64-mingw32-objdump -p "$binaries/$dll" | awk '$1 == "MajorLinkerVersion" { major = $2 } $1 == "MinorLinkerVersion" { minor = $2 } END { print major "." minor }')"
        [ "${linker%%.*}" = 14 ] || fail "$dll was linked by Visual C++ $linker; the installer knows only the 14.x runtime"
        [ "${linker#*.}" -le "$vcRuntimeMinor" ] || vcRuntimeMinor="${linker#*.}"
    fi
done
[ "$vcRuntimeMinor" -gt 0 ] || fail "no runtime DLL needs the Visual C++ runtime: the installer's check would say what is not so"

# What a host reads of the module without loading it. The class IDs are the ones the plug-in's factory gives
# (its manufacturer and plug-in codes after the two words the VST3 wrapper puts first; an instrument supports
# the simple mode, flag 2); the Wine test checks
# them against the loaded factory.
hexCode() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n' | tr 'a-f' 'A-F'; }
codes="$(hexCode Dozu)$(hexCode Ziri)"
classEntry() { # CID category
    cat <<JSON
    {
      "CID": "$1",
      "Category": "$2",
      "Name": "Vizidazozi",
      "Vendor": "Ravedavev",
      "Version": "$version",
      "SDKVersion": "VST 3.7.2",
      "Sub Categories": [ "Instrument", "Sampler" ],
      "Class Flags": 2,
      "Cardinality": 2147483647,
      "Snapshots": [ ]
    }
JSON
}
cat > "$staged/Contents/Resources/moduleinfo.json" <<JSON
{
  "Name": "Vizidazozi",
  "Version": "$version",
  "Factory Info": {
    "Vendor": "Ravedavev",
    "URL": "",
    "E-Mail": "",
    "Flags": {
      "Unicode": true,
      "Classes Discardable": false,
      "Component Non Discardable": false
    }
  },
  "Compatibility": [ ],
  "Classes": [
$(classEntry "ABCDEF019182FAEB$codes" "Audio Module Class"),
$(classEntry "ABCDEF011234ABCD$codes" "Component Controller Class")
  ]
}
JSON
python3 -m json.tool "$staged/Contents/Resources/moduleinfo.json" >/dev/null || fail "moduleinfo.json is not JSON"

# The bundle folder's icon, as Windows' Explorer reads it (the installer marks the folder and the files).
python3 "$root/tools/windows/make_icon.py" "$staged/Plugin.ico"
printf '[.ShellClassInfo]\r\nIconResource=Plugin.ico,0\r\n' > "$staged/desktop.ini"

# The model is dated in the past, so that a model the user installed stays the one in use (the newest).
cp "$model" "$stage/VizidazoziStems.onnx"
touch -d '2001-01-01 00:00:00 UTC' "$stage/VizidazoziStems.onnx"

name="Vizidazozi-$version-Windows-x64"
installer="$out/$name-Setup.exe"
rm -f "$installer"
makensis -V2 -DSTAGE="$stage" -DVERSION="$version" -DOUTFILE="$installer" -DICON="$staged/Plugin.ico" \
    -DVC_RUNTIME_MINOR="$vcRuntimeMinor" "$root/tools/windows/Installer.nsi" >&2 \
    || fail "makensis failed"

sed "s/@VERSION@/$version/" "$root/tools/windows/WhereEachFileGoes.txt" | sed 's/$/\r/' > "$stage/Where each file goes.txt"
zipFile="$out/$name.zip"
rm -f "$zipFile"
(cd "$stage" && zip -qrX "$zipFile" Vizidazozi.vst3 VizidazoziStems.onnx "Where each file goes.txt")

# Both packages hold exactly the staged files: the zip as listed, the installer as 7-Zip reads it.
(cd "$stage" && find Vizidazozi.vst3 VizidazoziStems.onnx "Where each file goes.txt" -type f | sort) > "$stage/files"
unzip -Z1 "$zipFile" | grep -v '/$' | sort | diff -u "$stage/files" - >&2 || fail "the zip does not hold the bundle as staged"
if command -v 7zz >/dev/null; then
    7zz l -ba -slt "$installer" | sed -n 's/^Path = //p' | tr '\\' / | grep -v '^\$PLUGINSDIR\|Uninstall Vizidazozi.exe$' \
        | sed -E 's|^\$COMMONFILES(64)?/VST3/||; s|^\$APPDATA/Ravedavev/Vizidazozi/Models/VizidazoziStems.onnx.part$|VizidazoziStems.onnx|' \
        | sort > "$stage/installer-files"
    grep -v "^Where each file goes.txt$" "$stage/files" | diff -u - "$stage/installer-files" >&2 \
        || fail "the installer does not hold the bundle as staged"
fi
echo "$installer"
echo "$zipFile"
