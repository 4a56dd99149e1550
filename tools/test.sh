#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs all tests.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/deps.sh
export CCACHE_BASEDIR="$PWD" CCACHE_SLOPPINESS=time_macros
# Tests never see the real home folder.
export HOME="$(mktemp -d /tmp/vt-home-XXXXXX)" XDG_CONFIG_HOME=""
export XDG_CONFIG_HOME="$HOME/.config"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"
cd build
xvfb-run -a ctest --output-on-failure -j "$(nproc)"
