#!/usr/bin/env bash
# Installs Debian packages (skips apt when all are present) and prints the list and its installed size.
# Usage: tools/deps.sh [plugin|test|stem-model]
#   plugin (tools/install.sh): what building the plug-in and running it need, nothing more.
#   stem-model: what the scripts in tools/stem-model need to render songs, train, export and check a model.
#   test (tools/test.sh): those, and what the tests, the sanitizer builds, the fuzz targets and the Windows
#   cross-build and its checks under Wine need.
set -euo pipefail

set_name="${1:-plugin}"
case "$set_name" in
    plugin | test | stem-model) ;;
    *) echo "usage: $0 [plugin|test|stem-model]" >&2; exit 2 ;;
esac

# ---- the plug-in: its build and what its library opens when a host loads it ----
plugin=(
    build-essential cmake ninja-build pkg-config ccache
    juce-modules-source
    libfftw3-dev libsoxr-dev libflac-dev libvorbis-dev libogg-dev
    libsndfile1-dev libmpg123-dev libpugixml-dev
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev
    libxcursor-dev libxcomposite-dev libxext-dev
    # The look's embedded faces (copied when the build is configured) and the logo generator.
    fonts-inter fonts-league-spartan python3
    # ONNX Runtime's package is downloaded from the npm registry (tools/fetch-onnxruntime.sh).
    curl ca-certificates
)
# ---- end of the plug-in ----

# ---- the tests ----
tests=(
    git
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth
    fluidsynth fluid-soundfont-gm sound-theme-freedesktop
    # The stem model's song generator, which the stem tests run on a held-out soundfont, its singer of speech
    # (rubberband), its MIDI parts (mido) and the parts fluidsynth renders (soundfile).
    python3-numpy python3-scipy python3-mido python3-soundfile timgm6mb-soundfont espeak-ng rubberband-cli
    # Band recordings without known stems that the stem benchmark separates (vt_bench_stem_heldout: game
    # music in Ogg Vorbis).
    extremetuxracer-data xmoto-data
    # The AddressSanitizer build and the fuzz targets (clang), and the faster linker.
    clang-14 libclang-rt-14-dev lld
    # The instrumented sound libraries' sources (tools/sanitized-libs.sh), fetched with curl.
    patch debian-archive-keyring
)
# ---- end of the tests ----
# ---- Windows: the MinGW-w64 cross compilers (posix threads), zlib for them, Wine to run the Windows tests ----
tests+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine64 wine dpkg-dev patch)
# Wine's Media Foundation decodes through GStreamer: ASF from the "ugly" set, WMA from libav. ffmpeg encodes
# the test's .wma.
tests+=(gstreamer1.0-plugins-base gstreamer1.0-plugins-ugly gstreamer1.0-libav ffmpeg)
# The packages a Windows user downloads: the installer (makensis), the zip beside it, and 7-Zip, which lists
# what the installer holds.
tests+=(nsis zip unzip 7zip)
# ---- end of Windows ----

# ---- the stem model's scripts (tools/stem-model) ----
stem_model=(
    python3 python3-numpy python3-scipy python3-soundfile python3-matplotlib
    # Training and export (OpenBLAS's threaded build and jemalloc make a step several times faster).
    python3-torch python3-onnx libopenblas0-pthread libjemalloc2
    # The song generator (dataset.py): synthesizer, soundfonts, drum kits, voices and their sung melodies.
    fluidsynth fluid-soundfont-gm musescore-general-soundfont musescore-general-soundfont-small timgm6mb-soundfont
    hydrogen-drumkits avldrums.lv2 festival festvox-us-slt-hts festvox-kallpc16k espeak-ng
    festvox-kdlpc16k festvox-czech-dita festvox-suopuhe-lj festvox-italp16k festvox-itapc16k ktuberling-data
    asterisk-core-sounds-en-wav asterisk-core-sounds-es-wav asterisk-core-sounds-fr-wav asterisk-core-sounds-ru-wav
    sonic-pi-samples lmms-common rubberband-cli
    # Songs by other composers (composed.py): Freedoom's MIDI music, MMA's grooves, more soundfonts, and the OPL3
    # soundfont that is kept out of training to choose by.
    freedoom mma python3-mido fluidr3mono-gm-soundfont opl3-soundfont
    # The check on outside music (outside.py) only: never used for training or for choosing a setting.
    timidity python3-mido freepats openttd-openmsx simutrans-data planetblupi-music-midi
    fretsonfire-songs-muldjord fretsonfire-songs-sectoid
)
# ---- end of the stem model's scripts ----

case "$set_name" in
    plugin) packages=("${plugin[@]}") ;;
    test) packages=("${plugin[@]}" "${tests[@]}") ;;
    stem-model) packages=("${stem_model[@]}") ;;
esac

describe() {
    case "$set_name" in
        plugin) echo "Debian packages for building and running the plug-in" ;;
        test) echo "Debian packages for the tests and the Windows stages (with the plug-in's own)" ;;
        stem-model) echo "Debian packages for the stem model's scripts" ;;
    esac
}
echo "$(describe) (${#packages[@]}):"
echo "${packages[*]}" | fold -s -w 100 | sed 's/^/    /'

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Another package manager (a background update, a second terminal) may hold apt's locks for a while: apt-get
# waits for them, at most this long in all, instead of failing at once.
lockWaitSeconds="${VT_APT_LOCK_WAIT_SECONDS:-900}"
lockPollSeconds="${VT_APT_LOCK_POLL_SECONDS:-5}"
lockDeadline=$((SECONDS + lockWaitSeconds))

# apt-get with the time left to wait for dpkg's lock. The package lists' lock, which that setting does not
# cover, is waited for by running the command again while its error names a lock.
aptGet() {
    local log status left
    log="$(mktemp)"
    while :; do
        left=$((lockDeadline - SECONDS))
        ((left > 0)) || left=0
        # The errors are shown as they come and kept to be read; with pipefail the status is apt-get's.
        status=0
        { $sudo apt-get -o DPkg::Lock::Timeout="$left" "$@" 2>&1 1>&3 3>&- | tee "$log" >&2; } 3>&1 || status=$?
        if [ "$status" -eq 0 ] || ! grep -qE 'Could not get lock|Unable to (acquire|lock)' "$log"; then
            rm -f "$log"
            return "$status"
        fi
        if ((SECONDS >= lockDeadline)); then
            rm -f "$log"
            echo "Another package manager still held apt's lock after ${lockWaitSeconds} s: let it finish, then run $0 again." >&2
            return "$status"
        fi
        echo "Another package manager holds apt's lock: waiting for it (at most $((lockDeadline - SECONDS)) s more)." >&2
        sleep "$lockPollSeconds"
    done
}

if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    aptGet update
    DEBIAN_FRONTEND=noninteractive aptGet install -y --no-install-recommends "${missing[@]}"
fi

# The installed size of the named packages with everything they depend on, leaving out Debian's required base
# that every system has. Alternatives count only where installed, so the figure is this machine's.
closure() {
    apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
        --no-enhances "$@" 2>/dev/null | grep -v '^[ <]' | sort -u
}
installedKb() {
    [ $# -eq 0 ] && { echo 0; return; }
    dpkg-query -W -f='${Installed-Size} ${Priority} ${db:Status-Status}\n' "$@" 2>/dev/null |
        awk '$3 == "installed" && $2 != "required" { s += $1 } END { printf "%d", s }'
}
mb() { awk -v k="$1" 'BEGIN { printf "%.0f MB", k / 1024 }'; }

if [ "$set_name" = stem-model ]; then
    mapfile -t stemClosure < <(closure "${packages[@]}")
    echo "The stem model's packages with what they depend on take $(mb "$(installedKb "${stemClosure[@]}")") installed."
    exit 0
fi
mapfile -t pluginClosure < <(closure "${plugin[@]}")
echo "The plug-in's packages with what they depend on take $(mb "$(installedKb "${pluginClosure[@]}")") installed."
if [ "$set_name" = test ]; then
    mapfile -t extra < <(comm -13 <(printf '%s\n' "${pluginClosure[@]}") <(closure "${packages[@]}"))
    echo "The tests' and the Windows stages' packages add $(mb "$(installedKb "${extra[@]}")") to those."
fi
