#!/usr/bin/env bash
# Checks the tree, installs the dependencies, builds everything and runs all tests: the Release build with the
# headless VST3 host, the tests again under ThreadSanitizer, then under AddressSanitizer and
# UndefinedBehaviorSanitizer in the clang build that also holds the fuzz targets, and a short run of every
# fuzz target.
# Compiled objects (ccache), ONNX Runtime and the instrumented sound libraries are kept in the user's cache
# folder, outside the clone, so that the next run (a fresh clone too) reuses them.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every stage's wall time and processor time (user and system, of all its processes: on a quiet machine
# with N cores a build's wall time is about its processor time / N), printed as one table when the run
# ends, also when a stage fails.
stageNames=() stageSeconds=() stageCpu=() stageResults=() runningStage=""
timesFile="$(mktemp /tmp/vt-times-XXXXXX)"
# Sets cpu to the finished children's user and system seconds: the second line of `times` (as 1m2.345s).
# The builtin runs in this shell and writes to a file: in a pipe or a substitution it would run in a new
# process, which has no children yet.
cpuNow() {
    times >"$timesFile"
    cpu="$(awk 'NR == 2 { t = 0; for (i = 1; i <= 2; ++i) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] } printf "%d", t }' "$timesFile")"
}
stage() {
    local name="$1" start=$SECONDS cpu startCpu status=0
    cpuNow
    startCpu=$cpu
    runningStage="$name" runningSince=$start
    shift
    "$@" || status=$?
    runningStage=""
    cpuNow
    stageNames+=("$name") stageSeconds+=($((SECONDS - start))) stageCpu+=($((cpu - startCpu)))
    stageResults+=("$([ "$status" -eq 0 ] && echo ok || echo "failed ($status)")")
    return "$status"
}
printStages() {
    local i
    echo
    printf '%-22s %8s %8s  %s\n' stage wall-s cpu-s result
    for i in "${!stageNames[@]}"; do
        printf '%-22s %8d %8d  %s\n' "${stageNames[$i]}" "${stageSeconds[$i]}" "${stageCpu[$i]}" "${stageResults[$i]}"
    done
    [ -z "$runningStage" ] || printf '%-22s %8d %8s  stopped\n' "$runningStage" $((SECONDS - runningSince)) -
    local cpu
    cpuNow
    printf '%-22s %8d %8d  (%s cores, load at the end %s)\n' total "$SECONDS" "$cpu" "$(nproc)" \
        "$(cut -d' ' -f1-3 /proc/loadavg)"
    rm -f "$timesFile"
}
trap printStages EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# What must never be committed (profiler records, build output, one machine's paths) fails the run first.
stage "check tree" tools/check-tree.sh
# The plug-in's packages and those of the tests and the Windows stages.
stage deps tools/deps.sh test

# The caches are found before the tests' own HOME replaces the real one: ccache's folder and, when that
# folder is not named by CCACHE_DIR, its user configuration (which holds e.g. the cache's size).
if [ -z "${CCACHE_DIR:-}" ]; then
    ccacheConfig="${XDG_CONFIG_HOME:-$HOME/.config}/ccache/ccache.conf"
    [ -f "$ccacheConfig" ] && export CCACHE_CONFIGPATH="${CCACHE_CONFIGPATH:-$ccacheConfig}"
    CCACHE_DIR="$(ccache -k cache_dir)"
fi
export CCACHE_DIR CCACHE_BASEDIR="$PWD" CCACHE_SLOPPINESS=time_macros
export VT_CACHE="${VT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vizidazozi}"
# The stem tests open the real ONNX Runtime library, fetched once into the cache.
fetchOrt() { VIZIDAZOZI_ORT_LIBRARY="$(tools/fetch-onnxruntime.sh "$VT_CACHE/onnxruntime")"; }
stage onnxruntime fetchOrt
export VIZIDAZOZI_ORT_LIBRARY

# Tests never see the real home folder.
export HOME="$(mktemp -d /tmp/vt-home-XXXXXX)"
export XDG_CONFIG_HOME="$HOME/.config"
jobs=$(nproc)

build() {
    local dir="$1"
    shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" && cmake --build "$dir" -j "$jobs"
}
runTests() (
    cd "$1"
    shift
    xvfb-run -a ctest --output-on-failure -j "$jobs" "$@"
)

stage "build release" build build
stage "ctest release" runTests build
# The message thread's stalls in a real window, as figures to read (it never fails on slowness): a screen large
# enough for the window at scale 1.5.
windowBench() { xvfb-run -a -s "-screen 0 2048x1800x24" build/benchmarks/vt_bench_editor_window; }
stage "window benchmark" windowBench

# ---- Windows: the cross-built bundle and its checks under Wine; the libraries are built only when their key changes ----
export VT_WINDOWS_LIBS_CACHE="$VT_CACHE/windows-libs" VT_ORT_CACHE="$VT_CACHE/onnxruntime" VT_WINDOWS_JOBS="$jobs"
stage "windows libraries" tools/windows-libs.sh
stage "build windows" tools/test-windows.sh --build
# About 3 minutes: the platform layer, priorities, ONNX Runtime, the host test (which separates through the
# plug-in's window), the installer's model answers and the render compared with Linux.
stage "wine checks" tools/test-windows.sh --no-build
# ---- end of Windows ----

# Under ThreadSanitizer the single-threaded MAKE cases cost minutes and prove nothing about threads;
# the multi-threaded MAKE and rebuild cases still run there, and everything runs under AddressSanitizer.
# A test not named here runs under ThreadSanitizer too.
threadFilter="-RenderedNotes*:DecayingNotes.*:MakeMethods.*:MakeLoops.MeasuringBuffer*:MakeLoops.HandSetAttackEnd:MakeLoops.Shortest*"
threadFilter+=":MakeLoops.Progress*:MakeLoops.AttackBefore*:MakeLoops.Cancel*:MakeLoops.NumbersOutOfRange*"
threadFilter+=":MakeLoops.RandomStream*:OnsetModel.*"
# Rebuilding a whole made sound is single-threaded work per band; the restore cases that race other jobs
# (overtaken restores, MAKE during a restore, removal) still run here.
threadFilter+=":SoundRestore.TempoAndRootNote*:SoundRestore.RebuildThreads*:SoundRestore.WhatRestores*"
threadFilter+=":SoundRestore.RebuildsMakesOwnLoops*:MakeProvenance.*:ProjectState.MadeSoundTravels*"
threadFilter+=":ProjectState.RestoredMadeSound*:SoundXml.MadeSoundReadsBack*:SoundRestore.ASaveAsTheSoundIsInstalled*"
# Single-threaded signal work (SHAPE cards, recipes, pitch and stereo measurement) and preset file round trips.
threadFilter+=":ShapeProcesses.*:ShapeChain.*:Recipes.*:StereoImage.*:SettledAttack.*:PitchDetection.*"
threadFilter+=":PitchLagSearch.*:CharacterMeasurement.*:RebuildLoopSet.DamagedOrCrafted*:ShapeMake.MakeShapesFromThePreRoll*"
threadFilter+=":PresetFiles.LoadRestoresTheRecordingChoices:PresetFiles.SaveListLoadRoundTrip"
# Counting the rebuild's threads from outside, and whole songs through stem models (the shipped one, two
# exports of one network): the rebuild and separation cases that race other jobs still run here.
threadFilter+=":SoundRestore.RebuildStartsThreads*:ShippedStemModelTest.*:StemModelExport.*"

stage "build thread" build build-thread -DVT_SANITIZE=thread -DVT_BUILD_BENCHMARKS=OFF -DVT_BUILD_HOST_TEST=OFF
# The widgets and views paint on the message thread alone; the panels, which race a host's restore, still
# run here.
GTEST_FILTER="$threadFilter" \
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/ThreadSanitizerSuppressions.txt" \
    stage "ctest thread" runTests build-thread -E "^ui$"

# Every suite runs with leak checking: what the system allocates it releases. The sound libraries' own
# leaks that fuzzing met apply to the tests too, which load the same instrumented libraries.
# The instrumented sound libraries get a stage of their own: built once per machine, then taken from the cache.
soundLibraries() { tools/sanitized-libs.sh >/dev/null; }
stage "sound libraries" soundLibraries
stage "build address+fuzz" tools/fuzz.sh --build
cat tests/LeakSuppressions.txt tests/fuzz/LeakSuppressions.txt >"$HOME/LeakSuppressions.txt"
# Undefined behaviour, in the system's code or in the JUCE modules it compiles, fails the test that meets it.
ASAN_OPTIONS="detect_leaks=1" LSAN_OPTIONS="suppressions=$HOME/LeakSuppressions.txt" \
    UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 suppressions=$PWD/tests/UndefinedBehaviorSuppressions.txt" \
    stage "ctest address" runTests build-address
stage fuzz tools/fuzz.sh --no-build
