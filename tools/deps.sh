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
    libpugixml-dev clang-14 libclang-rt-14-dev
    # The look's embedded faces (copied when the build is configured) and the logo generator.
    fonts-inter fonts-league-spartan python3
)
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
