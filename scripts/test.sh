#!/usr/bin/env bash
# Runs every test: installs the packages its stages need (the build, test and web groups of
# scripts/packages.txt, plus cross and sanitizers unless skipped; nothing else on the system
# changes), builds with the tests, runs CTest, then the 64-bit ARM cross build under qemu
# (scripts/cross-test.sh), the Windows build under Wine (scripts/windows-test.sh) and the
# sanitizer and fuzzing runs (scripts/sanitize.sh).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
build="${TESSEL_BUILD_DIR:-$root/build}"

# TESSEL_SKIP_CROSS=1, TESSEL_SKIP_WINDOWS=1 and TESSEL_SKIP_SANITIZERS=1 leave those stages (and
# their packages) out of a quick local run; CI always runs them.
groups=(build test web)
[ "${TESSEL_SKIP_CROSS:-0}" = 1 ] || groups+=(cross)
[ "${TESSEL_SKIP_WINDOWS:-0}" = 1 ] || groups+=(windows)
[ "${TESSEL_SKIP_SANITIZERS:-0}" = 1 ] || groups+=(sanitizers)
"$root/scripts/setup.sh" "${groups[@]}"

# Only what the tests run is built: no benchmark programs.
"$root/scripts/build.sh" -DTESSEL_BUILD_BENCHMARKS=OFF
# The web page and the pinned browser driver its tests use (tests/web/package-lock.json).
"$root/scripts/web.sh"
npm ci --prefix "$root/tests/web" --no-audit --no-fund --loglevel=error
ctest --test-dir "$build" --output-on-failure -j2

# The parts without JUCE cross-built for 64-bit ARM and run under qemu, their bits compared with
# this machine's; the arm64 libraries go into the cross build's own folder, not the system.
if [ "${TESSEL_SKIP_CROSS:-0}" != 1 ]; then
    "$root/scripts/cross-test.sh" aarch64
fi

# The VST3, the Standalone and tessel-render cross-built for 64-bit Windows and run under Wine in a
# private prefix, their bits compared with this build's; the installer installed and removed there.
if [ "${TESSEL_SKIP_WINDOWS:-0}" != 1 ]; then
    TESSEL_BUILD_DIR="$build" "$root/scripts/windows-test.sh"
fi

# Sanitizer builds and fuzzing, each in a build directory of its own.
if [ "${TESSEL_SKIP_SANITIZERS:-0}" != 1 ]; then
    "$root/scripts/sanitize.sh"
fi
