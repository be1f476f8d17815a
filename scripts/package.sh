#!/usr/bin/env bash
# Builds in Release what scripts/install.sh builds (no tests) and writes
# build/tessel-lead-compressor_<version>_amd64.deb (plug-ins in
# /usr/lib/vst3, /usr/lib/lv2 and /usr/lib/clap, the Standalone and tessel-render in /usr/bin), then checks it
# with lintian. Install it with: sudo apt install ./build/tessel-lead-compressor_*.deb
#
# package.sh --arch arm64 cross-builds the LV2 plug-in alone (no UI) for 64-bit ARM into
# build-aarch64/ (TESSEL_CROSS_BUILD_DIR) and writes
# build-aarch64/tessel-lead-compressor-lv2_<version>_arm64.deb there.
#
# package.sh --windows cross-builds for 64-bit Windows in Release into build-windows/
# (TESSEL_WINDOWS_BUILD_DIR) and writes there TesselLeadCompressor-<version>-win64-setup.exe (NSIS)
# and TesselLeadCompressor-<version>-win64.zip, of the same files: the VST3 bundle, the Standalone,
# tessel-render.exe and the factory presets as .vstpreset files.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

arch="" windows=0
while [ $# -gt 0 ]; do
    case "$1" in
        --arch) arch="${2:-}"; shift 2 || { echo "package.sh: --arch needs a value" >&2; exit 2; } ;;
        --arch=*) arch="${1#--arch=}"; shift ;;
        --windows) windows=1; shift ;;
        *) echo "usage: package.sh [--arch arm64 | --windows]" >&2; exit 2 ;;
    esac
done

if [ "$windows" = 1 ]; then
    build="${TESSEL_WINDOWS_BUILD_DIR:-$root/build-windows}"
    "$root/scripts/setup.sh" windows
    configure_windows "$build" > /dev/null
    cmake --build "$build" --target "${windows_product_targets[@]}"
    "$root/scripts/make-windows-installer.sh" "$build"
    exit 0
fi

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
