#!/usr/bin/env bash
# Builds in Release what scripts/install.sh builds (no tests) and writes
# build/tessel-lead-compressor_<version>_amd64.deb (plug-ins in
# /usr/lib/vst3, /usr/lib/lv2 and /usr/lib/clap, the Standalone and tessel-render in /usr/bin), then checks it
# with lintian. Install it with: sudo apt install ./build/tessel-lead-compressor_*.deb
#
# package.sh --arch arm64 cross-builds the LV2 plug-in alone (no UI) for 64-bit ARM into
# build-aarch64/ (TESSEL_CROSS_BUILD_DIR) and writes
# build-aarch64/tessel-lead-compressor-lv2_<version>_arm64.deb there.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

arch=""
while [ $# -gt 0 ]; do
    case "$1" in
        --arch) arch="${2:-}"; shift 2 || { echo "package.sh: --arch needs a value" >&2; exit 2; } ;;
        --arch=*) arch="${1#--arch=}"; shift ;;
        *) echo "usage: package.sh [--arch arm64]" >&2; exit 2 ;;
    esac
done

if [ -n "$arch" ]; then
    case "$arch" in
        arm64) triplet=aarch64-linux-gnu ;;
        *) echo "package.sh: no cross build for '$arch' (arm64 only)" >&2; exit 2 ;;
    esac
    build="${TESSEL_CROSS_BUILD_DIR:-$root/build-${triplet%%-*}}"
    "$root/scripts/setup.sh" cross
    configure_cross "$arch" "$triplet" "$build"
    cmake --build "$build" --target TesselLeadCompressor_LV2
    deb="$("$root/scripts/make-lv2-deb.sh" "$build" "$build" "$arch")"
    lintian --fail-on error "$deb"
    echo "Wrote $deb"
    exit 0
fi

build="${TESSEL_BUILD_DIR:-$root/build}"

# Where the packages cannot be installed, setup.sh says which and how.
"$root/scripts/setup.sh" build package
# The package holds what scripts/install.sh installs, built the same way.
configure "$build" -DTESSEL_BUILD_TESTS=OFF -DTESSEL_BUILD_BENCHMARKS=OFF
cmake --build "$build" --target "${product_targets[@]}"
deb="$("$root/scripts/make-deb.sh" "$build" "$build")"
lintian --fail-on error "$deb"
echo "Wrote $deb"
