#!/usr/bin/env bash
# Configures and builds in Release into build/: the plug-ins, the renderer and the tests (and the
# benchmarks when configured with -DTESSEL_BUILD_BENCHMARKS=ON). Arguments go to CMake.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TESSEL_BUILD_DIR:-$root/build}"

# Lets ccache reuse objects between clones of the repository.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$build"
