#!/usr/bin/env bash
# Configures and builds in Release into build/ (TESSEL_BUILD_DIR overrides it): the plug-ins, the
# renderer and the tests (and the benchmarks when given -DTESSEL_BUILD_BENCHMARKS=ON). Arguments
# go to CMake. Installs no package: scripts/setup.sh build test does.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
build="${TESSEL_BUILD_DIR:-$root/build}"

# Tests on whatever the folder held before (scripts/install.sh configures it without them).
configure "$build" -DTESSEL_BUILD_TESTS=ON "$@"
cmake --build "$build"
