#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, runs CTest, then the 64-bit ARM cross build
# under qemu (scripts/cross-test.sh) and the sanitizer and fuzzing runs (scripts/sanitize.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TESSEL_BUILD_DIR:-$root/build}"

# The base packages and the web page's (its tests are part of the build's test list).
"$root/scripts/setup.sh" web
# Only what the tests run is built: no benchmark programs.
"$root/scripts/build.sh" -DTESSEL_BUILD_BENCHMARKS=OFF
# The web page and the pinned browser driver its tests use (tests/web/package-lock.json).
"$root/scripts/web.sh"
npm ci --prefix "$root/tests/web" --no-audit --no-fund --loglevel=error
ctest --test-dir "$build" --output-on-failure -j2

# The parts without JUCE cross-built for 64-bit ARM and run under qemu, their bits compared with
# this machine's (scripts/cross-test.sh). TESSEL_SKIP_CROSS=1 leaves it out of a quick local run.
if [ "${TESSEL_SKIP_CROSS:-0}" != 1 ]; then
    "$root/scripts/cross-test.sh" aarch64
fi

# Sanitizer builds and fuzzing, each in a build directory of its own. TESSEL_SKIP_SANITIZERS=1
# leaves them out of a quick local run; CI always runs them.
if [ "${TESSEL_SKIP_SANITIZERS:-0}" != 1 ]; then
    "$root/scripts/sanitize.sh"
fi
