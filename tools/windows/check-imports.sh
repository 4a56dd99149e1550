#!/usr/bin/env bash
# Fails when a Windows DLL or program imports a DLL that 64-bit Windows 10 and later do not provide themselves:
# a MinGW runtime DLL (libstdc++, libgcc, winpthread) or any other library's DLL would have to be installed
# beside it. The DLLs Windows provides are a fixed list (tools/windows/system-dlls.txt), so that the check
# says the same wherever it runs; API sets (api-ms-win-*, ext-ms-win-*) are names the Windows loader itself
# resolves. Microsoft's Visual C++ runtime comes with its redistributable, not with Windows: with
# --visual-cpp-runtime its DLLs are accepted and each one imported is printed on stdout (the installer then
# checks that the redistributable is installed); without it they are refused like any other.
# Usage: tools/windows/check-imports.sh [--visual-cpp-runtime] FILE...
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
allowRuntime=0
if [ "${1:-}" = --visual-cpp-runtime ]; then
    allowRuntime=1
    shift
fi
declare -A system
while read -r name _; do
    [ -n "$name" ] && [ "${name:0:1}" != "#" ] && system["${name,,}"]=1
done < "$here/system-dlls.txt"
runtime=" msvcp140.dll msvcp140_1.dll msvcp140_2.dll vcruntime140.dll vcruntime140_1.dll concrt140.dll "

bad=0
needed=""
for file in "$@"; do
    imports="$(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p' | sort -u)" \
        || { echo "$(basename "$file") is not a Windows program or DLL" >&2; bad=1; continue; }
    for name in $imports; do
        lower="${name,,}"
        [[ "$lower" == api-ms-win-*.dll || "$lower" == ext-ms-win-*.dll ]] && continue
        [ -n "${system[$lower]:-}" ] && continue
        if [[ "$runtime" == *" $lower "* ]]; then
            if [ $allowRuntime = 1 ]; then
                needed+="$name"$'\n'
                continue
            fi
            echo "$(basename "$file") imports $name, which comes with Microsoft's Visual C++ Redistributable, not with Windows" >&2
        else
            echo "$(basename "$file") imports $name, which Windows does not provide" >&2
        fi
        bad=1
    done
done
[ -z "$needed" ] || printf '%s' "$needed" | sort -fu
exit "$bad"
