#!/usr/bin/env bash
# Redraws resources/background.png with the generator in tools/artwork, after installing its fonts
# (the [artwork] group of scripts/packages.txt).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TESSEL_BUILD_DIR:-$root/build}"

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

"$root/scripts/setup.sh" artwork
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target artwork
