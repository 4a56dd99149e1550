#!/usr/bin/env bash
# Fails when the repository holds what must never be committed: profiler records, core dumps, build folders
# and build output, or a text file naming a path of the machine it was written on (a home folder, a
# temporary folder, or a folder beside this clone). Takes about a second; tools/test.sh runs it first.
# tools/check-tree.allowed lists made-up paths that tests and scripts use on purpose.
# Usage: tools/check-tree.sh [FOLDER]   (a git checkout; this repository by default)
set -euo pipefail

root="${1:-$(dirname "$0")/..}"
allowedFile="$(cd "$(dirname "$0")" && pwd)/check-tree.allowed"
cd "$root"
if ! top="$(git rev-parse --show-toplevel 2>/dev/null)"; then
    echo "check-tree: $PWD is not a git checkout, so nothing here is committed to check." >&2
    exit 0
fi
cd "$top"
failed=0

# ---- files that are never committed ----
# Profilers' and debuggers' records, compiled objects and libraries, and the folders a build or a Python run
# makes.
never='(^|/)(perf[^/]*\.data(\.old)?|callgrind\.out[^/]*|cachegrind\.out[^/]*|massif\.out[^/]*|gmon\.out'
never+='|[^/]*\.(gcda|gcno|profraw|profdata|o|obj|a|so(\.[0-9]+)*|dll|exe|pyc)|core(\.[0-9]+)?|vgcore\.[0-9]+'
never+='|CMakeCache\.txt|build\.ninja|\.ninja_(log|deps)|compile_commands\.json)$'
never+='|(^|/)(build|build-[^/]*|cmake-build-[^/]*|CMakeFiles|__pycache__|\.cache)/'
if bad="$(git ls-files | grep -E "$never")"; then
    echo "check-tree: these files are build output or a profiler's or debugger's record; remove them (git rm --cached) and leave them out:" >&2
    sed 's/^/    /' <<<"$bad" >&2
    failed=1
fi

# ---- absolute paths of one machine in committed text ----
# Home folders, temporary folders, the usual places of clones and scratch space on build machines, and (as a
# fixed string) the folder that holds this clone, where other checkouts of the same machine live. A path starts after a character that cannot be part
# of a longer path, so "$scratch/home" is not taken for /home.
start='(^|[^A-Za-z0-9_.$}~/-])'
paths="$start(/home/[^/[:space:]\"']+|/root(/|\$|[^A-Za-z0-9_.-])|/Users/[^/[:space:]\"']+|/tmp/[^[:space:]]"
paths+="|/var/tmp/|/dev/shm/|/run/user/[0-9]"
# Where build machines keep clones and scratch space: mounted disks, extra disks and shared homes.
paths+="|/(mnt|media|srv|work|workspace|builds|scratch|opt|data[0-9]*|nvme[0-9a-z]*|ssd[0-9]*|hdd[0-9]*|disk[0-9]*"
paths+="|storage|space|local|nfs|export/home|usr/local/home)/[^[:space:]])|[A-Za-z]:\\\\+Users\\\\"
beside="$(dirname "$top")"
[ "$beside" = / ] && beside=""

allowed=()
if [ -f "$allowedFile" ]; then
    while IFS= read -r line; do
        [[ -z "$line" || "$line" == \#* ]] || allowed+=("$line")
    done <"$allowedFile"
fi
# A hit stands unless every path in it is an allowed one or a mktemp template (a name ending in XXXXXX).
stillBad() {
    local text="$1" a
    for a in "${allowed[@]}"; do text="${text//"$a"/}"; done
    text="$(sed -E 's#/(tmp|var/tmp)/[A-Za-z0-9._-]*XXXXXX##g' <<<"$text")"
    grep -qE "$paths" <<<"$text" && return 0
    [ -n "$beside" ] && grep -qF "$beside/" <<<"$text"
}
# The check, its list and its test hold such paths on purpose.
self=(':!tools/check-tree.sh' ':!tools/check-tree.allowed' ':!tests/tools/check-tree-test.sh')
hits=()
while IFS= read -r hit; do
    stillBad "${hit#*:*:}" && hits+=("$hit")
done < <({
    git grep -nIE "$paths" -- . "${self[@]}" || true
    [ -z "$beside" ] || git grep -nIF "$beside/" -- . "${self[@]}" || true
} | sort -u)
if ((${#hits[@]})); then
    echo "check-tree: these lines name a path of one machine (a home, temporary or neighbouring folder); write" \
        "paths relative to the repository or to \$HOME, or add a made-up path to tools/check-tree.allowed:" >&2
    printf '    %s\n' "${hits[@]}" >&2
    failed=1
fi

[ "$failed" -eq 0 ] && echo "check-tree: no build output, profiler records or machine paths are committed."
exit "$failed"
