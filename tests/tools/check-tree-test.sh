#!/usr/bin/env bash
# tools/check-tree.sh on small repositories that each commit one file beside the check itself: build output,
# profiler records and machine paths fail it; made-up, relative and system paths pass.
# Usage: tests/tools/check-tree-test.sh [SCRATCH_PARENT]   (ctest passes its build folder, so that a path into
# a folder beside a clone is not also a temporary path)
set -uo pipefail

source="$(cd "$(dirname "$0")/../.." && pwd)"
scratch="$(mktemp -d "${1:-${TMPDIR:-/tmp}}/vt-check-tree-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
scratch="$(cd "$scratch" && pwd -P)"
besideClone="$scratch/clones"

# expected result | committed file | its text
cases=(
    "pass|README.md|Installs into ~/.vst3 and reads /usr/share/fonts/opentype."
    "pass|tools/run.sh|scratch=\"\$(mktemp -d /tmp/vt-home-XXXXXX)\"; export HOME=\"\$scratch/home\""
    "pass|tests/PathTest.cpp|auto file = juce::File (\"/home/someone/takes/take.wav\");"
    "pass|data/record.json|{ \"data\": \"build-stem-model\", \"model\": \"tools/stem-model/stems.onnx\" }"
    "fail|perf_final.data|PERFILE2"
    "fail|tools/perf.data.old|PERFILE2"
    "fail|callgrind.out.1234|events: Ir"
    "fail|build/CMakeCache.txt|CMAKE_BUILD_TYPE:STRING=Release"
    "fail|build-release/core/Voice.cpp.o|object"
    "fail|tools/stem-model/__pycache__/train.cpython-311.pyc|bytes"
    "fail|core|a core dump"
    "fail|notes.md|Measured on /home/alice/src/vizidazozi."
    "fail|notes.md|config in /root/.config/Ravedavev"
    "fail|tools/stem-model/record.json|{ \"data\": \"/tmp/build-stem-model\" }"
    "fail|tools/stem-model/record.json|{ \"model\": \"$besideClone/other/tools/stem-model/stems.onnx\" }"
    "fail|notes.md|Rendered C:\\Users\\bob\\take.wav"
    "fail|tools/stem-model/record.json|{ \"data\": \"/work/wt/model/build-stem-model\" }"
    "fail|tests/PathTest.cpp|auto file = juce::File (\"/home/someone/a.wav\"), other (\"/tmp/left-over.wav\");"
    "pass|README.md|Debian puts it in /usr/local/bin and /usr/local/share; see https://example.org/data/opt/ and ./data/opt/."
    "fail|notes.md|Built in /opt/ci/vizidazozi/build-release."
    "fail|tools/stem-model/record.json|{ \"data\": \"/data/stems/build-stem-model\" }"
    "fail|tools/stem-model/record.json|{ \"data\": \"/data2/stems/songs\" }"
    "fail|notes.md|Trained from /nvme0n1/alice/songs."
    "fail|notes.md|Trained from /nvme/songs."
    "fail|notes.md|Cloned into /usr/local/home/alice/src."
    "fail|notes.md|Cloned into /export/home/alice/src."
    "fail|notes.md|Rendered on /ssd/renders and /storage/renders."
)

failures=0
for row in "${cases[@]}"; do
    IFS='|' read -r expected file text <<<"$row"
    repo="$besideClone/repo"
    rm -rf "$besideClone"
    mkdir -p "$repo/tools" "$repo/$(dirname "$file")"
    cp "$source/tools/check-tree.sh" "$source/tools/check-tree.allowed" "$repo/tools/"
    printf '%s\n' "$text" >"$repo/$file"
    git -C "$repo" init -q && git -C "$repo" add -A
    if "$repo/tools/check-tree.sh" >"$scratch/out" 2>&1; then result=pass; else result=fail; fi
    if [ "$result" != "$expected" ]; then
        echo "FAILED: $file holding '$text': the check should $expected, it did $result:"
        sed 's/^/    /' "$scratch/out"
        failures=$((failures + 1))
    fi
done

echo "${#cases[@]} planted cases, $failures failed"
[ "$failures" -eq 0 ]
