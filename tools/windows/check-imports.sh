#!/usr/bin/env bash
# Fails when a Windows DLL or program imports a DLL that Windows itself does not provide: a MinGW runtime DLL
# (libstdc++, libgcc, winpthread) or any other library's DLL would have to be installed beside it. Where Wine
# is installed its DLL folder is the list of system DLLs; the names MinGW's own runtime DLLs carry are refused
# everywhere. API sets (api-ms-win-*) are names the Windows loader itself resolves, with no file of their own.
# Usage: tools/windows/check-imports.sh FILE...
set -euo pipefail

wineDlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
bad=0
for file in "$@"; do
    for name in $(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p' | sort -u); do
        lower="${name,,}"
        [[ "$lower" == api-ms-win-*.dll ]] && continue
        if [[ "$lower" == lib*.dll ]] || { [ -d "$wineDlls" ] && [ ! -f "$wineDlls/$lower" ]; }; then
            echo "$(basename "$file") imports $name, which Windows does not provide" >&2
            bad=1
        fi
    done
done
exit "$bad"
