#!/usr/bin/env bash
# Builds the libFuzzer targets in build-address/ (clang with AddressSanitizer and UndefinedBehaviorSanitizer
# over the system's code and the JUCE modules it compiles, the same build that runs the tests under them),
# writes each target's seeds and runs it for a bounded time on them. Fails when a target finds a crash,
# undefined behaviour, a broken rule, a hang, a leak or a memory blow-up; prints the
# executions per target. VT_FUZZ_SECONDS sets the time per target.
# Usage: tools/fuzz.sh [TARGET...]   or   tools/fuzz.sh --build (configures and builds the whole folder,
# tests included)   or   tools/fuzz.sh --no-build [TARGET...] (runs what is built).
set -euo pipefail
cd "$(dirname "$0")/.."

export CCACHE_BASEDIR="$PWD" CCACHE_SLOPPINESS=time_macros
seconds="${VT_FUZZ_SECONDS:-12}"
built=(project_state modulation_routes snippet_readers file_name_hints recording_import)
step=all
case "${1:-}" in --build | --no-build) step="$1" && shift ;; esac
targets=("${built[@]}")
[ "$#" -gt 0 ] && targets=("$@")

if [ "$step" != --no-build ]; then
    # libsndfile and its codecs built instrumented (tools/sanitized-libs.sh), so that fuzzing sees inside the
    # parsers: the first run builds them into the cache (minutes), later runs take them at once.
    # VT_SANITIZED_LIBS=0 links the system's uninstrumented copies instead.
    libs=""
    [ "${VT_SANITIZED_LIBS:-1}" = 1 ] && libs="$(tools/sanitized-libs.sh)"
    # pkg-config is asked again on every configure, so that a folder made before the libraries changed
    # links the current ones.
    cmake -S . -B build-address -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_SANITIZE=address -DVT_FUZZ=ON \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_PREFIX_PATH="$libs" \
        -DVT_BUILD_BENCHMARKS=OFF -DVT_BUILD_HOST_TEST=OFF -U "__pkg_config_checked_*" -U "pkgcfg_lib_*"
    if [ "$step" = --build ]; then
        cmake --build build-address -j "$(nproc)"
        exit 0
    fi
    cmake --build build-address -j "$(nproc)" --target "${built[@]/#/vt_fuzz_}"
fi

# The targets write temporary files and read settings: both stay in a folder of their own.
scratch="$(mktemp -d /tmp/vt-fuzz-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" TMPDIR="$scratch"
mkdir -p "$HOME"

failed=()
for target in "${targets[@]}"; do
    binary="$PWD/build-address/tests/fuzz/vt_fuzz_${target}"
    corpus="$PWD/build-address/corpus/${target}"
    findings="$PWD/build-address/findings/${target}"
    log="$PWD/build-address/findings/${target}.log"
    rm -rf "$corpus" "$findings"
    mkdir -p "$findings"
    VT_FUZZ_SEEDS="$corpus" "$binary"

    status=0
    ASAN_OPTIONS="detect_leaks=1" LSAN_OPTIONS="suppressions=$PWD/tests/fuzz/LeakSuppressions.txt" \
        UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 suppressions=$PWD/tests/UndefinedBehaviorSuppressions.txt" \
        "$binary" "$corpus" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$findings/" >"$log" 2>&1 || status=$?
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
    edges="$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)"
    echo "fuzz ${target}: executions=${runs:-0} edges=${edges:-0} exit=${status}"
    if [ "$status" -ne 0 ]; then
        failed+=("$target")
        grep -E "ERROR|runtime error|broken rule|Test unit written|SUMMARY" "$log" | head -20 || true
    fi
done

if ((${#failed[@]})); then
    echo "fuzz targets that found faults: ${failed[*]} (inputs and logs in build-address/findings/)"
    exit 1
fi
