#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (skips apt when all are present).
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache git
    juce-modules-source
    libfftw3-dev libsoxr-dev libflac-dev libvorbis-dev libogg-dev
    libsndfile1-dev libmpg123-dev
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev
    libxcursor-dev libxcomposite-dev libxext-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth
    fluidsynth fluid-soundfont-gm sound-theme-freedesktop
    # The stem model's song generator, which the stem tests run on a held-out soundfont.
    python3-numpy python3-scipy timgm6mb-soundfont espeak-ng
    libpugixml-dev clang-14 libclang-rt-14-dev lld
    # The instrumented sound libraries' sources (tools/sanitized-libs.sh).
    curl patch debian-archive-keyring
    # The look's embedded faces (copied when the build is configured) and the logo generator.
    fonts-inter fonts-league-spartan python3
)
# ---- Windows: the MinGW-w64 cross compilers (posix threads), zlib for them, Wine to run the Windows tests ----
packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine64 wine dpkg-dev patch)
# Wine's Media Foundation decodes through GStreamer: ASF from the "ugly" set, WMA from libav. ffmpeg encodes
# the test's .wma.
packages+=(gstreamer1.0-plugins-base gstreamer1.0-plugins-ugly gstreamer1.0-libav ffmpeg)
# The packages a Windows user downloads: the installer (makensis), the zip beside it, and 7-Zip, which lists
# what the installer holds.
packages+=(nsis zip unzip 7zip)
# ---- end of Windows ----
# npm fetches ONNX Runtime; a machine whose Node.js already brings npm (and conflicts with Debian's) keeps it.
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
