#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs all tests: the Release build with the headless
# VST3 host, a short run of every fuzz target, then the tests again under ThreadSanitizer and AddressSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every stage's wall time, printed as one table when the run ends (also when a stage fails).
stageNames=() stageSeconds=() stageResults=()
stage() {
    local name="$1" start=$SECONDS status=0
    shift
    "$@" || status=$?
    stageNames+=("$name") stageSeconds+=($((SECONDS - start)))
    stageResults+=("$([ "$status" -eq 0 ] && echo ok || echo "failed ($status)")")
    return "$status"
}
printStages() {
    local i total=0
    echo
    printf '%-28s %8s  %s\n' stage seconds result
    for i in "${!stageNames[@]}"; do
        printf '%-28s %8d  %s\n' "${stageNames[$i]}" "${stageSeconds[$i]}" "${stageResults[$i]}"
        total=$((total + stageSeconds[i]))
    done
    printf '%-28s %8d  (%s cores, load %s)\n' total "$SECONDS" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
}
trap printStages EXIT

stage deps tools/deps.sh
export CCACHE_BASEDIR="$PWD" CCACHE_SLOPPINESS=time_macros
# Tests never see the real home folder.
export HOME="$(mktemp -d /tmp/vt-home-XXXXXX)"
export XDG_CONFIG_HOME="$HOME/.config"
jobs=$(nproc)

# The stem tests open the real ONNX Runtime library, fetched once into the build folder's cache.
fetchOrt() { VIZIDAZOZI_ORT_LIBRARY="$(tools/fetch-onnxruntime.sh "$PWD/build-cache/onnxruntime")"; }
stage onnxruntime fetchOrt
export VIZIDAZOZI_ORT_LIBRARY

stage "build release" bash -c 'cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build -j "$0"' "$jobs"
stage "ctest release" bash -c 'cd build && xvfb-run -a ctest --output-on-failure -j "$0"' "$jobs"

stage fuzz tools/fuzz.sh

# Under ThreadSanitizer the single-threaded MAKE cases cost minutes and prove nothing about threads;
# the multi-threaded MAKE and rebuild cases still run there, and everything runs under AddressSanitizer.
threadFilter="-RenderedNotes*:MakeMethods.*:MakeLoops.MeasuringBuffer*:MakeLoops.HandSetAttackEnd:MakeLoops.Shortest*"
threadFilter+=":MakeLoops.Progress*:MakeLoops.AttackBefore*:MakeLoops.Cancel*:MakeLoops.NumbersOutOfRange*"
threadFilter+=":MakeLoops.RandomStream*:OnsetModel.*"
# Rebuilding a whole made sound is single-threaded work per band; the restore cases that race other jobs
# (overtaken restores, MAKE during a restore, removal) still run here.
threadFilter+=":SoundRestore.TempoAndRootNote*:SoundRestore.RebuildThreads*:SoundRestore.WhatRestores*"
threadFilter+=":SoundRestore.RebuildsMakesOwnLoops*:MakeProvenance.*:ProjectState.MadeSoundTravels*"
threadFilter+=":ProjectState.RestoredMadeSound*:SoundXml.MadeSoundReadsBack*"
# Single-threaded signal work (SHAPE cards, recipes, pitch and stereo measurement) and preset file round trips.
threadFilter+=":ShapeProcesses.*:ShapeChain.*:Recipes.*:StereoImage.*:SettledAttack.*:PitchDetection.*"
threadFilter+=":PitchLagSearch.*:CharacterMeasurement.*:RebuildLoopSet.DamagedOrCrafted*:ShapeMake.MakeShapesFromThePreRoll*"
threadFilter+=":PresetFiles.LoadRestoresTheRecordingChoices:PresetFiles.SaveListLoadRoundTrip"

for sanitizer in thread address; do
    dir="build-${sanitizer}"
    stage "build $sanitizer" bash -c 'cmake -S . -B "$0" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_SANITIZE="$1" \
        -DVT_BUILD_BENCHMARKS=OFF -DVT_BUILD_HOST_TEST=OFF && cmake --build "$0" -j "$2"' "$dir" "$sanitizer" "$jobs"
    runSanitized() (
        cd "$dir"
        exclude="^$"
        if [ "$sanitizer" = thread ]; then
            export GTEST_FILTER="$threadFilter"
            # The widgets and views paint on the message thread alone; the panels, which race a host's
            # restore, still run here.
            exclude="^ui$"
        fi
        TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/../tests/ThreadSanitizerSuppressions.txt" ASAN_OPTIONS="detect_leaks=0" \
            xvfb-run -a ctest --output-on-failure -j "$jobs" -E "$exclude"
    )
    stage "ctest $sanitizer" runSanitized
done

# Every string and status the stem code takes from ONNX Runtime must be released: those tests run once more
# with leak checking.
stage "stems leak check" bash -c 'cd build-address && ASAN_OPTIONS=detect_leaks=1 tests/vt_tests_stems' 
